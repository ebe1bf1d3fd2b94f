import type { ReactNode } from "react";
import { mergeClasses } from "../utils/mergeClasses";

export function Code({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <code
      className={mergeClasses(
        "rounded-small bg-slate-200/60 px-2 py-0.5 font-mono text-sm text-slate-800 dark:bg-slate-800 dark:text-slate-200",
        className,
      )}
    >
      {children}
    </code>
  );
}
