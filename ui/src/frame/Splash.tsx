import { useEffect, useState } from "react";
import { ImageWithFallback } from "./controls";
import { mergeClasses } from "./utils/mergeClasses";

export const SPLASH_STEP = 2;
export const SPLASH_TICK_MS = 20;
export const SPLASH_FINISH_MS = 300;

// Shown at every start: fills up in about a second, then reports completion.
// It waits for nothing else.
export function Splash({ onComplete, fading = false }: { onComplete: () => void; fading?: boolean }) {
  const [progress, setProgress] = useState(0);

  useEffect(() => {
    let value = 0;
    let finish: ReturnType<typeof setTimeout> | undefined;
    const timer = setInterval(() => {
      if (value >= 100) {
        clearInterval(timer);
        value = 100;
        setProgress(100);
        finish = setTimeout(onComplete, SPLASH_FINISH_MS);
        return;
      }
      value = Math.min(100, value + SPLASH_STEP);
      setProgress(value);
    }, SPLASH_TICK_MS);
    return () => {
      clearInterval(timer);
      if (finish) clearTimeout(finish);
    };
    // The splash runs once per page load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div
      data-splash
      className={mergeClasses(
        "fixed inset-0 z-[9999] flex flex-col items-center justify-center bg-gradient-to-br from-slate-950 via-slate-900 to-slate-800 text-white",
        "animate-fade-in transition-opacity duration-400",
        fading && "pointer-events-none opacity-0",
      )}
    >
      <div className="flex flex-col items-center animate-[splash-scale-in_500ms_ease-out_both]">
        <div className="relative mb-8 flex size-32 items-center justify-center">
          <div className="absolute -inset-3 animate-[spin_2s_linear_infinite] rounded-full bg-gradient-to-tr from-blue-500 via-purple-500 to-pink-500 opacity-60 blur-xl" />
          <div className="relative flex size-32 items-center justify-center rounded-3xl bg-slate-900 shadow-2xl ring-1 ring-white/10">
            <ImageWithFallback src="/logo.png" alt="Vorlintashmer Logo" width={96} height={96} className="size-24" />
          </div>
        </div>
        <h1 className="animate-[splash-rise-in_400ms_ease-out_200ms_both] text-4xl font-bold tracking-tight">
          Vorlintashmer
        </h1>
        <p className="mt-2 animate-[splash-fade-in_400ms_ease-out_300ms_both] text-sm tracking-wide text-slate-400">
          Enterprise Video Compression
        </p>
        <div className="mt-10 h-1 w-64 overflow-hidden rounded-full bg-slate-800">
          <div
            data-splash-bar
            className="h-full rounded-full bg-gradient-to-r from-blue-500 via-purple-500 to-pink-500 transition-[width] duration-300"
            style={{ width: `${progress}%` }}
          />
        </div>
        <p
          data-splash-progress
          className="mt-3 animate-[splash-fade-in_300ms_ease-out_400ms_both] text-xs tabular-nums text-slate-400"
        >
          {`Loading... ${progress}%`}
        </p>
      </div>
      <p className="absolute bottom-8 animate-[splash-fade-in_300ms_ease-out_600ms_both] text-xs text-slate-500">
        {`v${window.__appVersion ?? ""}`}
      </p>
    </div>
  );
}
