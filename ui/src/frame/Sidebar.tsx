import { Link, useLocation } from "@tanstack/react-router";
import { FileVideo, Image, Images, Layers, LayoutGrid, Settings, type LucideIcon } from "lucide-react";
import { ImageWithFallback } from "./controls";
import { mergeClasses } from "./utils/mergeClasses";

interface NavLink {
  label: string;
  to: string;
  icon: LucideIcon;
}

const GROUPS: { heading: string; links: NavLink[] }[] = [
  {
    heading: "Main",
    links: [
      { label: "Dashboard", to: "/", icon: LayoutGrid },
      { label: "Compress Video", to: "/compress", icon: FileVideo },
      { label: "Batch Videos", to: "/batch", icon: Layers },
      { label: "Compress Image", to: "/image-compress", icon: Image },
      { label: "Batch Images", to: "/image-batch", icon: Images },
    ],
  },
  { heading: "System", links: [{ label: "Settings", to: "/settings", icon: Settings }] },
];

// "/" is active only on the dashboard itself; every other link also for the
// paths beneath it.
export function isLinkActive(pathname: string, to: string): boolean {
  return to === "/" ? pathname === "/" : pathname.startsWith(to);
}

export function Sidebar() {
  const pathname = useLocation({ select: (l) => l.pathname });
  return (
    <aside className="flex h-full w-64 shrink-0 flex-col border-r border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-900">
      <div className="flex items-center gap-3 px-5 pt-6 pb-8">
        <ImageWithFallback
          src="/logo.png"
          alt="Vorlintashmer Logo"
          width={32}
          height={32}
          className="size-8 rounded-small"
        />
        <div className="min-w-0">
          <div className="truncate text-base font-bold text-slate-900 dark:text-white">Vorlintashmer</div>
          <div className="truncate text-xs text-slate-500 dark:text-slate-400">Small Size. Same Quality.</div>
        </div>
      </div>
      <nav className="flex flex-1 flex-col gap-6 overflow-y-auto px-3 pb-6">
        {GROUPS.map((group) => (
          <div key={group.heading} className="flex flex-col gap-1">
            <div className="px-3 pb-1 text-[11px] font-semibold tracking-wider text-slate-400 uppercase dark:text-slate-500">
              {group.heading}
            </div>
            {group.links.map(({ label, to, icon: LinkIcon }) => {
              const active = isLinkActive(pathname, to);
              return (
                <Link
                  key={to}
                  to={to}
                  data-active={active || undefined}
                  aria-current={active ? "page" : undefined}
                  className={mergeClasses(
                    "group flex items-center gap-3 rounded-medium px-3 py-2.5 text-sm font-medium transition-colors",
                    active
                      ? "bg-primary text-white shadow-md shadow-blue-500/25"
                      : "text-slate-600 hover:bg-slate-100 hover:text-slate-900 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-white",
                  )}
                >
                  <LinkIcon
                    size={18}
                    className={mergeClasses(
                      active ? "text-white" : "text-slate-400 group-hover:text-primary dark:text-slate-500",
                    )}
                  />
                  {label}
                </Link>
              );
            })}
          </div>
        ))}
      </nav>
    </aside>
  );
}
