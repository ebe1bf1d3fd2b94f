import type { LucideIcon } from "lucide-react";
import { mergeClasses } from "@/frame/utils";

export type StatColor = "green" | "blue" | "purple";

export const STAT_GRADIENTS: Record<StatColor, string> = {
  green: "from-green-500 to-green-600",
  blue: "from-blue-500 to-blue-600",
  purple: "from-purple-500 to-purple-600",
};

export interface StatCardProps {
  title: string;
  value: string;
  change?: string;
  icon: LucideIcon;
  color: StatColor;
}

export function StatCard({ title, value, change, icon: CardIcon, color }: StatCardProps) {
  const gradient = STAT_GRADIENTS[color];
  return (
    <div
      data-stat-card={title}
      className="group relative overflow-hidden rounded-2xl border border-slate-200/70 bg-white/70 p-5 shadow-sm xl:p-6 backdrop-blur-md transition-all duration-300 hover:-translate-y-1 hover:shadow-lg dark:border-slate-800 dark:bg-slate-900/60"
    >
      <div
        className={mergeClasses("pointer-events-none absolute inset-0 bg-gradient-to-br opacity-[0.03]", gradient)}
      />
      <div
        className={mergeClasses(
          "pointer-events-none absolute inset-0 bg-gradient-to-br opacity-0 transition-opacity duration-300 group-hover:opacity-[0.06]",
          gradient,
        )}
      />
      {/* On the smallest window three cards share the row: the tile and the
          padding give way a little so every title keeps to one line and the
          figures stand level. */}
      <div className="relative flex items-start justify-between gap-3 xl:gap-4">
        <div className="min-w-0">
          <p className="truncate text-sm font-medium text-slate-500 dark:text-slate-400">{title}</p>
          <p data-stat-value className="mt-2 min-h-8 break-words text-2xl font-bold text-slate-900 dark:text-white">
            {value}
          </p>
          {change ? <p className="mt-1 text-xs font-medium text-green-600 dark:text-green-400">{change}</p> : null}
        </div>
        <div
          className={mergeClasses(
            "flex size-11 shrink-0 items-center xl:size-12 justify-center rounded-xl bg-gradient-to-br text-white shadow-md",
            gradient,
          )}
        >
          <CardIcon size={22} className="text-white" />
        </div>
      </div>
    </div>
  );
}
