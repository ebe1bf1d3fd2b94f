// What the two batch pages have in common on screen: the page's settings and
// its list, the heading with its buttons, the panels, the fields both
// settings panels hold and the row controls. Each page keeps its own list
// (rows or a table), its own status marks and its own texts.

import { useVirtualizer } from "@tanstack/react-virtual";
import { Pause, Play, RotateCcw, SkipForward, Trash2, type LucideIcon } from "lucide-react";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useSnapshot } from "valtio";
import { Button, Select, Slider, type ButtonColor } from "@/frame/controls";
import { mergeClasses } from "@/frame/utils";
import { removeBatchRow, retryBatchRow, skipBatchRow, togglePause } from "./engine";
import { openBatchPage } from "./store";
import type { BatchItem, BatchState, BatchStatus, ConflictPolicy } from "./types";

// The page's list, and its settings (which stay with the page, not with the
// list: a run that goes on while the page is away keeps what it started with).
export function useBatchPage<S>(state: BatchState, initial: () => S) {
  const [settings, setSettings] = useState<S>(() => {
    openBatchPage(state);
    return initial();
  });
  const batch = useSnapshot(state);
  const set = <K extends keyof S>(key: K, value: S[K]) => setSettings((s) => ({ ...s, [key]: value }));
  return { batch, settings, set };
}

// What the list as a whole shows: its rows (the live row objects, each
// watched by its own row component) and whether a run is in progress. Row
// changes do not reach this; a new list or a run's start and end do.
export function useBatchList(state: BatchState) {
  const { items, running } = useSnapshot(state);
  return { items: items as BatchItem[], running };
}

// One row as it stands now; its component re-renders when this row changes
// and for nothing else.
export function useBatchRow(row: BatchItem): BatchItem {
  return useSnapshot(row) as BatchItem;
}

// The figures kept over the whole list.
export function useBatchCounts(state: BatchState) {
  return useSnapshot(state).counts;
}

// Only the rows in view (and a few around them) are in the document. The
// page's content column scrolls, not the list, so the list keeps its place
// and look in the page and is measured from where it starts in that column.
export function useVirtualRows<E extends HTMLElement>(count: number, estimateSize: number) {
  const listRef = useRef<E | null>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  // The list element comes and goes with its first row.
  const hasRows = count > 0;
  useLayoutEffect(() => {
    const list = listRef.current;
    const main = list?.closest("main");
    const content = main?.firstElementChild;
    if (!list || !main || !(content instanceof HTMLElement)) return;
    setScroller(main);
    // Against the content column, which the page's entrance moves as a
    // whole: the list's place in it does not change while it slides in.
    const measure = () =>
      setScrollMargin(
        list.getBoundingClientRect().top -
          content.getBoundingClientRect().top +
          parseFloat(getComputedStyle(main).paddingTop || "0"),
      );
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(content);
    return () => observer.disconnect();
  }, [hasRows]);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller,
    estimateSize: () => estimateSize,
    overscan: 6,
    scrollMargin,
  });
  const rows = virtualizer.getVirtualItems();
  const total = virtualizer.getTotalSize();
  const before = rows.length > 0 ? rows[0].start - scrollMargin : 0;
  const after = rows.length > 0 ? total - (rows[rows.length - 1].end - scrollMargin) : 0;
  return { listRef, virtualizer, rows, before, after };
}

export function BatchHeader({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-end justify-between gap-4">
      <div>
        <h1 className="text-3xl font-bold text-slate-900 dark:text-white">{title}</h1>
        <p className="mt-1 text-slate-500 dark:text-slate-400">{subtitle}</p>
      </div>
      <div className="flex flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}

// Only while a run is in progress.
export function PauseButton({ state }: { state: BatchState }) {
  const { running, paused } = useSnapshot(state);
  if (!running) return null;
  return (
    <Button
      color="warning"
      startContent={paused ? <Play size={18} /> : <Pause size={18} />}
      onClick={() => togglePause(state)}
    >
      {paused ? "Resume" : "Pause"}
    </Button>
  );
}

export const PANEL_CLASSES =
  "rounded-large border border-slate-200 bg-white shadow-sm dark:border-slate-800 dark:bg-slate-900";

// `className` lays the fields out (a column beside the list, or a grid above it).
export function SettingsPanel({
  as: Tag = "section",
  className,
  children,
}: {
  as?: "aside" | "section";
  className: string;
  children: ReactNode;
}) {
  return <Tag className={mergeClasses(PANEL_CLASSES, "p-5", className)}>{children}</Tag>;
}

export function ListPanel({ children }: { children: ReactNode }) {
  return <section className={mergeClasses("overflow-hidden", PANEL_CLASSES)}>{children}</section>;
}

const percent = (v: number) => `${v}%`;

export function QualitySlider({
  min,
  value,
  onChange,
}: {
  min: number;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <Slider
      label="Quality"
      aria-label="Quality"
      min={min}
      max={100}
      step={1}
      value={value}
      formatValue={percent}
      onChange={onChange}
    />
  );
}

const conflictItems = (renameLabel: string) => [
  { value: "rename", label: renameLabel },
  { value: "overwrite", label: "Overwrite" },
  { value: "skip", label: "Skip" },
];
const CONFLICT_ITEMS = conflictItems("Rename");
const CONFLICT_ITEMS_RECOMMENDED = conflictItems("Rename (Recommended)");

export function ConflictSelect({
  value,
  onChange,
  recommendRename = false,
}: {
  value: ConflictPolicy;
  onChange: (value: ConflictPolicy) => void;
  recommendRename?: boolean;
}) {
  return (
    <Select
      label="If Output Exists"
      items={recommendRename ? CONFLICT_ITEMS_RECOMMENDED : CONFLICT_ITEMS}
      value={value}
      onChange={(v) => onChange(v as ConflictPolicy)}
    />
  );
}

// Which control a row offers in which state, and what it does. The engine
// refuses them all while a run is in progress.
const ROW_CONTROLS: {
  label: string;
  Icon: LucideIcon;
  offered: (status: BatchStatus) => boolean;
  run: (state: BatchState, path: string) => void;
  wordColor?: ButtonColor;
}[] = [
  { label: "Skip", Icon: SkipForward, offered: (s) => s === "pending", run: skipBatchRow },
  {
    label: "Retry",
    Icon: RotateCcw,
    offered: (s) => s === "error" || s === "skipped",
    run: retryBatchRow,
    wordColor: "primary",
  },
  { label: "Remove", Icon: Trash2, offered: () => true, run: removeBatchRow },
];

// "icons": small icon buttons, gone while a run is in progress (the image
// rows). "words": Skip and Retry named in words, all of them kept but
// disabled while a run is in progress (the video table).
export function RowControls({
  state,
  item,
  running,
  look,
}: {
  state: BatchState;
  item: Pick<BatchItem, "path" | "status">;
  running: boolean;
  look: "icons" | "words";
}) {
  if (look === "icons" && running) return null;
  return (
    <div className={look === "icons" ? "flex items-center gap-0.5" : "flex items-center justify-end gap-1"}>
      {ROW_CONTROLS.filter((c) => c.offered(item.status)).map(({ label, Icon, run, wordColor }) => {
        const remove = label === "Remove";
        const iconOnly = look === "icons" || remove;
        return (
          <Button
            key={label}
            size="sm"
            variant="light"
            color={remove ? "danger" : look === "words" ? wordColor : undefined}
            isIconOnly={iconOnly}
            title={iconOnly ? label : undefined}
            aria-label={iconOnly ? label : undefined}
            isDisabled={running}
            // The table's narrow panel (below xl) has no room for the wide minimum.
            className={iconOnly ? undefined : "min-w-0 px-2 xl:min-w-16 xl:px-3"}
            onClick={() => run(state, item.path)}
          >
            {iconOnly ? <Icon size={look === "icons" ? 15 : 16} /> : label}
          </Button>
        );
      })}
    </div>
  );
}
