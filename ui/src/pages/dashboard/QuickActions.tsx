import { Link } from "@tanstack/react-router";
import { ArrowRight, FileVideo, Image, Layers, Settings, type LucideIcon } from "lucide-react";
import { mergeClasses } from "@/frame/utils";

interface QuickAction {
  to: "/compress" | "/batch" | "/image-compress" | "/settings";
  heading: string;
  text: string;
  action: string;
  icon: LucideIcon;
  tile: string;
  accent: string;
  shadow: string;
  tilt: string;
}

const ACTIONS: QuickAction[] = [
  {
    to: "/compress",
    heading: "New Compression",
    text: "Optimize video size without sacrificing visual quality.",
    action: "Start Now",
    icon: FileVideo,
    tile: "bg-blue-500/10 text-blue-600 dark:bg-blue-500/15 dark:text-blue-400",
    accent: "text-blue-600 dark:text-blue-400",
    shadow: "hover:shadow-blue-500/15",
    tilt: "group-hover:-rotate-12",
  },
  {
    to: "/batch",
    heading: "Batch Processing",
    text: "Queue and process multiple media files simultaneously.",
    action: "Open Batch",
    icon: Layers,
    tile: "bg-purple-500/10 text-purple-600 dark:bg-purple-500/15 dark:text-purple-400",
    accent: "text-purple-600 dark:text-purple-400",
    shadow: "hover:shadow-purple-500/15",
    tilt: "group-hover:rotate-12",
  },
  {
    to: "/image-compress",
    heading: "Image Compress",
    text: "Shrink image dimensions and file sizes smartly.",
    action: "Compress Now",
    icon: Image,
    tile: "bg-emerald-500/10 text-emerald-600 dark:bg-emerald-500/15 dark:text-emerald-400",
    accent: "text-emerald-600 dark:text-emerald-400",
    shadow: "hover:shadow-emerald-500/15",
    tilt: "group-hover:-rotate-12",
  },
  {
    to: "/settings",
    heading: "Configure Settings",
    text: "Tune defaults, hardware encoders, and system cache.",
    action: "Settings",
    icon: Settings,
    tile: "bg-slate-500/10 text-slate-600 dark:bg-slate-500/20 dark:text-slate-300",
    accent: "text-slate-600 dark:text-slate-300",
    shadow: "hover:shadow-slate-500/15",
    tilt: "group-hover:rotate-12",
  },
];

export function QuickActions() {
  return (
    <div className="grid grid-cols-1 gap-6 md:grid-cols-4">
      {ACTIONS.map(({ to, heading, text, action, icon: ActionIcon, tile, accent, shadow, tilt }) => (
        <Link
          key={to}
          to={to}
          data-quick-action={to}
          className={mergeClasses(
            "group relative flex flex-col overflow-hidden rounded-2xl border border-slate-200/70 bg-white p-5 shadow-sm transition-all duration-300 hover:-translate-y-1 hover:shadow-xl dark:border-slate-800 dark:bg-slate-900",
            shadow,
          )}
        >
          <ActionIcon
            size={96}
            strokeWidth={1.2}
            className={mergeClasses(
              "pointer-events-none absolute -top-4 -right-4 opacity-[0.05] transition-transform duration-500 group-hover:scale-125 dark:opacity-[0.07]",
              accent,
              tilt,
            )}
          />
          <div
            className={mergeClasses(
              "mb-4 flex size-11 items-center justify-center rounded-xl transition-transform duration-300 group-hover:scale-110",
              tile,
            )}
          >
            <ActionIcon size={22} />
          </div>
          <h3 className="text-base font-semibold text-slate-900 dark:text-white">{heading}</h3>
          <p className="mt-1 flex-1 text-sm leading-relaxed text-slate-500 dark:text-slate-400">{text}</p>
          <span
            className={mergeClasses(
              "mt-4 flex items-center gap-1 whitespace-nowrap text-xs font-bold tracking-wide uppercase",
              accent,
            )}
          >
            {action}
            <ArrowRight size={14} className="transition-transform duration-300 group-hover:translate-x-1" />
          </span>
        </Link>
      ))}
    </div>
  );
}
