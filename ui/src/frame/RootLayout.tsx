import { LocaleProvider } from "@ark-ui/react/locale";
import { Outlet } from "@tanstack/react-router";
import { AnimatePresence, LazyMotion, MotionConfig } from "motion/react";
import * as m from "motion/react-m";
import { useState } from "react";
import { NoticeArea } from "./notices";
import { Splash } from "./Splash";

// The animation features load on demand, so they stay out of the first chunk.
const loadMotionFeatures = () => import("./motionFeatures").then((mod) => mod.default);

export function RootLayout() {
  const [splashDone, setSplashDone] = useState(false);
  return (
    <LazyMotion features={loadMotionFeatures}>
      <MotionConfig reducedMotion="never">
        <AnimatePresence mode="wait">
          {splashDone ? (
            <m.div key="app" initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ duration: 0.3 }}>
              <LocaleProvider locale="en-US">
                <div id="main" className="h-screen w-screen overflow-hidden">
                  <Outlet />
                </div>
              </LocaleProvider>
            </m.div>
          ) : (
            <Splash key="splash" onComplete={() => setSplashDone(true)} />
          )}
        </AnimatePresence>
        <NoticeArea />
      </MotionConfig>
    </LazyMotion>
  );
}
