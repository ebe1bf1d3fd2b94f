import { LocaleProvider } from "@ark-ui/react/locale";
import { Outlet } from "@tanstack/react-router";
import { LazyMotion, MotionConfig } from "motion/react";
import { useEffect, useState } from "react";
import { NoticeArea } from "./notices";
import { Splash } from "./Splash";

// The animation features load on demand, so they stay out of the first chunk.
const loadMotionFeatures = () => import("./motionFeatures").then((mod) => mod.default);

// How long the splash takes to fade out once it is complete.
export const SPLASH_FADE_MS = 400;

type Phase = "splash" | "fading" | "app";

export function RootLayout() {
  const [phase, setPhase] = useState<Phase>("splash");
  useEffect(() => {
    // Hidden overflow still lets scrollIntoView move the document; put it back.
    const keepFrameInPlace = () => {
      if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
    };
    window.addEventListener("scroll", keepFrameInPlace, { passive: true });
    return () => window.removeEventListener("scroll", keepFrameInPlace);
  }, []);
  useEffect(() => {
    if (phase !== "fading") return;
    const timer = setTimeout(() => setPhase("app"), SPLASH_FADE_MS);
    return () => clearTimeout(timer);
  }, [phase]);
  return (
    <LazyMotion features={loadMotionFeatures}>
      <MotionConfig reducedMotion="never">
        {/* The fade-out is a plain transition on a timer: an exit animation
            would keep the splash up until the engine reports it finished. */}
        {phase === "app" ? (
          <LocaleProvider locale="en-US">
            <div id="main" className="h-screen w-screen animate-fade-in overflow-hidden [animation-duration:300ms]">
              <Outlet />
            </div>
          </LocaleProvider>
        ) : (
          <Splash fading={phase === "fading"} onComplete={() => setPhase("fading")} />
        )}
        <NoticeArea />
      </MotionConfig>
    </LazyMotion>
  );
}
