import { Bell, Search } from "lucide-react";
import { ThemeToggle } from "./ThemeToggle";
import { Divider } from "./controls";

// The search field and the bell are laid out for what is to come; neither
// does anything yet, and the bell has nothing to announce.
export function Header() {
  return (
    <header className="sticky top-0 z-20 flex h-16 shrink-0 items-center justify-between gap-4 border-b border-slate-200 bg-white/70 px-6 backdrop-blur-md dark:border-slate-800 dark:bg-slate-900/70">
      <label className="relative flex w-full max-w-md items-center">
        <Search size={16} className="pointer-events-none absolute left-3 text-slate-400" />
        <input
          type="search"
          placeholder="Search files, jobs, or settings..."
          className="h-10 w-full rounded-medium border border-slate-200 bg-slate-100/80 pr-14 pl-9 text-sm text-slate-800 placeholder:text-slate-400 outline-none focus:border-primary dark:border-slate-700 dark:bg-slate-800/80 dark:text-slate-100"
        />
        <kbd className="pointer-events-none absolute right-3 hidden items-center gap-0.5 rounded-small border border-slate-200 bg-white px-1.5 text-[11px] font-medium text-slate-500 md:flex dark:border-slate-700 dark:bg-slate-900 dark:text-slate-400">
          <span>⌘</span>
          <span>K</span>
        </kbd>
      </label>
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-label="Notifications"
          className="flex size-9 items-center justify-center rounded-medium text-slate-500 transition-colors hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
        >
          <Bell size={18} />
        </button>
        <Divider orientation="vertical" className="h-6" />
        <ThemeToggle />
      </div>
    </header>
  );
}
