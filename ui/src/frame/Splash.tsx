import * as m from "motion/react-m";
import { useEffect, useState } from "react";
import { ImageWithFallback } from "./controls";

export const SPLASH_STEP = 2;
export const SPLASH_TICK_MS = 20;
export const SPLASH_FINISH_MS = 300;

// Shown at every start: fills up in about a second, then reports completion.
// It waits for nothing else.
export function Splash({ onComplete }: { onComplete: () => void }) {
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
    <m.div
      data-splash
      className="fixed inset-0 z-[9999] flex flex-col items-center justify-center bg-gradient-to-br from-slate-950 via-slate-900 to-slate-800 text-white"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.4 }}
    >
      <m.div
        className="flex flex-col items-center"
        initial={{ scale: 0.8 }}
        animate={{ scale: 1 }}
        transition={{ duration: 0.5 }}
      >
        <div className="relative mb-8 flex size-32 items-center justify-center">
          <m.div
            className="absolute -inset-3 rounded-full bg-gradient-to-tr from-blue-500 via-purple-500 to-pink-500 opacity-60 blur-xl"
            animate={{ rotate: 360 }}
            transition={{ duration: 2, repeat: Infinity, ease: "linear" }}
          />
          <div className="relative flex size-32 items-center justify-center rounded-3xl bg-slate-900 shadow-2xl ring-1 ring-white/10">
            <ImageWithFallback src="/logo.png" alt="Vorlintashmer Logo" width={96} height={96} className="size-24" />
          </div>
        </div>
        <m.h1
          className="text-4xl font-bold tracking-tight"
          initial={{ opacity: 0, y: 10 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ delay: 0.2 }}
        >
          Vorlintashmer
        </m.h1>
        <m.p
          className="mt-2 text-sm tracking-wide text-slate-400"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          transition={{ delay: 0.3 }}
        >
          Enterprise Video Compression
        </m.p>
        <div className="mt-10 h-1 w-64 overflow-hidden rounded-full bg-slate-800">
          <div
            data-splash-bar
            className="h-full rounded-full bg-gradient-to-r from-blue-500 via-purple-500 to-pink-500 transition-[width] duration-300"
            style={{ width: `${progress}%` }}
          />
        </div>
        <m.p
          data-splash-progress
          className="mt-3 text-xs tabular-nums text-slate-400"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          transition={{ delay: 0.4 }}
        >
          {`Loading... ${progress}%`}
        </m.p>
      </m.div>
      <m.p
        className="absolute bottom-8 text-xs text-slate-500"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        transition={{ delay: 0.6 }}
      >
        {`v${window.__appVersion ?? ""}`}
      </m.p>
    </m.div>
  );
}
