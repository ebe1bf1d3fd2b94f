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
          {/* A style-sheet animation: it starts with the first paint, whenever
              the animation library's features arrive. */}
          <div className="mx-auto w-full max-w-[80rem] animate-page-in">{children}</div>
        </main>
      </div>
    </div>
  );
}
