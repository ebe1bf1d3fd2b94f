import * as m from "motion/react-m";
import type { ReactNode } from "react";
import { Header } from "./Header";
import { Sidebar } from "./Sidebar";

// The frame every page renders around itself: sidebar, header, and a
// scrolling content column at most 80 rem wide.
export function PageLayout({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-screen w-full overflow-hidden bg-slate-50 dark:bg-slate-950">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header />
        <main className="min-h-0 flex-1 overflow-y-auto scroll-smooth p-6">
          <m.div
            className="mx-auto w-full max-w-[80rem]"
            initial={{ opacity: 0, y: 20 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ duration: 0.5 }}
          >
            {children}
          </m.div>
        </main>
      </div>
    </div>
  );
}
