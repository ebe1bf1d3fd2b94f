import {
  CircleAlert,
  CircleCheck,
  FolderOpen,
  LoaderCircle,
  RefreshCw,
  SkipForward,
  Sparkles,
  Upload,
} from "lucide-react";
import { memo } from "react";
import { useSnapshot } from "valtio";
import { canStartBatch, chooseBatchFolder, runBatch } from "@/batch/engine";
import type { ImageBatchSettings } from "@/batch/kinds";
import {
  BatchHeader,
  ConflictSelect,
  ListPanel,
  PANEL_CLASSES,
  PauseButton,
  QualitySlider,
  RowControls,
  SettingsPanel,
  useBatchCounts,
  useBatchList,
  useBatchPage,
  useBatchRow,
  useVirtualRows,
} from "@/batch/page";
import { batchDeps, imageBatchState, imageKind } from "@/batch/store";
import { doneFraction, summaryOf } from "@/batch/summary";
import { filesText, imageSavingsText } from "@/batch/texts";
import type { BatchItem } from "@/batch/types";
import { IMAGE_FORMAT_LABELS, IMAGE_OUTPUT_CHOICES } from "@/commands";
import { PageLayout } from "@/frame/PageLayout";
import { Button, Select } from "@/frame/controls";
import { formatSize, mergeClasses } from "@/frame/utils";

const FORMAT_ITEMS = IMAGE_OUTPUT_CHOICES.map((c) => ({ value: c.key, label: c.listLabel }));
const initialSettings = (): ImageBatchSettings => ({ outputFormat: "webp", quality: 75, conflictPolicy: "rename" });

const choose = () => void chooseBatchFolder(imageBatchState, imageKind, batchDeps);

function StatusMark({ status }: { status: BatchItem["status"] }) {
  switch (status) {
    case "pending":
      return <span className="block size-2.5 rounded-full bg-slate-300 dark:bg-slate-600" aria-label="pending" />;
    case "processing":
      return <LoaderCircle size={18} className="animate-spin text-emerald-500" aria-label="processing" />;
    case "completed":
      return <CircleCheck size={18} className="text-emerald-500" aria-label="completed" />;
    case "skipped":
      return <SkipForward size={18} className="text-amber-500" aria-label="skipped" />;
    case "error":
      return <CircleAlert size={18} className="text-red-500" aria-label="error" />;
  }
}

function SummaryCard({ label, value, tone }: { label: string; value: string | number; tone?: "danger" | "good" }) {
  return (
    <div className={mergeClasses("min-w-0 px-3.5 py-3", PANEL_CLASSES)}>
      <div className="truncate whitespace-nowrap text-[11px] font-medium uppercase tracking-wide text-slate-500 dark:text-slate-400">
        {label}
      </div>
      <div
        className={mergeClasses(
          // The cards are narrow below xl: a value such as "52.6%" must stay inside.
          "mt-1 text-xl font-bold tabular-nums xl:text-2xl text-slate-900 dark:text-white",
          tone === "danger" && "text-red-500 dark:text-red-400",
          tone === "good" && "text-emerald-600 dark:text-emerald-400",
        )}
        data-summary={label}
      >
        {value}
      </div>
    </div>
  );
}

// A row's height in the list before it is measured.
const ROW_HEIGHT = 61;

const Row = memo(function Row({
  row,
  index,
  running,
  measure,
}: {
  row: BatchItem;
  index: number;
  running: boolean;
  measure: (e: HTMLElement | null) => void;
}) {
  const item = useBatchRow(row);
  const saving = imageSavingsText(item.savingsPercentage);
  return (
    <li
      ref={measure}
      data-index={index}
      data-path={item.path}
      data-status={item.status}
      className={mergeClasses(
        "flex items-center gap-3 px-4 py-3",
        item.status === "processing" && "bg-emerald-50/70 dark:bg-emerald-500/5",
      )}
    >
      <span className="flex size-5 shrink-0 items-center justify-center">
        <StatusMark status={item.status} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium text-slate-800 dark:text-slate-100" title={item.name}>
          {item.name}
        </div>
        <div className="flex min-w-0 gap-1.5 text-xs text-slate-500 dark:text-slate-400">
          <span className="shrink-0 tabular-nums">{item.originalSizeFormatted || "—"}</span>
          {item.status === "completed" && item.compressedSizeFormatted ? (
            <span className="shrink-0 tabular-nums">→ {item.compressedSizeFormatted}</span>
          ) : null}
          {item.status === "error" && item.error ? (
            <span className="truncate text-red-500 dark:text-red-400" data-error>
              {item.error}
            </span>
          ) : null}
        </div>
      </div>
      {item.status === "completed" ? (
        <span
          className={mergeClasses(
            "text-sm font-semibold tabular-nums",
            saving.saved ? "text-emerald-600 dark:text-emerald-400" : "text-amber-600 dark:text-amber-400",
          )}
          data-saving
        >
          {saving.text}
        </span>
      ) : null}
      {item.status === "processing" ? <span className="text-sm text-slate-400">...</span> : null}
      <RowControls state={imageBatchState} item={item} running={running} look="icons" />
    </li>
  );
});

function Rows() {
  const { items, running } = useBatchList(imageBatchState);
  const { listRef, virtualizer, rows, before, after } = useVirtualRows<HTMLUListElement>(items.length, ROW_HEIGHT);
  return (
    <ul
      ref={listRef}
      className="divide-y divide-slate-100 dark:divide-slate-800"
      style={{ paddingTop: before, paddingBottom: after }}
      data-rows={items.length}
    >
      {rows.map((r) => (
        <Row
          key={items[r.index].path}
          row={items[r.index]}
          index={r.index}
          running={running}
          measure={virtualizer.measureElement}
        />
      ))}
    </ul>
  );
}

function SummaryCards() {
  const summary = summaryOf(useBatchCounts(imageBatchState));
  return (
    <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
      <SummaryCard label="Total" value={summary.total} />
      <SummaryCard label="Completed" value={summary.completed} tone={summary.completed > 0 ? "good" : undefined} />
      <SummaryCard label="Errors" value={summary.errors} tone={summary.errors > 0 ? "danger" : undefined} />
      <SummaryCard
        label="Avg. Saved"
        value={summary.averageSaving > 0 ? `${summary.averageSaving.toFixed(1)}%` : "-"}
      />
    </div>
  );
}

// Only while a run is in progress.
function ProgressBar() {
  const { running } = useSnapshot(imageBatchState);
  const summary = summaryOf(useBatchCounts(imageBatchState));
  if (!running || summary.total === 0) return null;
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-slate-200 dark:bg-slate-800" data-progress>
      <div
        className="h-full rounded-full bg-emerald-500 transition-[width] duration-500"
        style={{ width: `${doneFraction(summary) * 100}%` }}
      />
    </div>
  );
}

function Footer() {
  const summary = summaryOf(useBatchCounts(imageBatchState));
  return (
    <div
      className="flex flex-wrap items-center gap-x-4 gap-y-1 border-t border-slate-100 px-4 py-3 text-sm text-slate-500 dark:border-slate-800 dark:text-slate-400"
      data-footer
    >
      <span>{filesText(summary.total)}</span>
      {summary.completed > 0 ? <span>{summary.completed} done</span> : null}
      {summary.pending > 0 ? <span>{summary.pending} pending</span> : null}
      {summary.totalSaved > 0 ? (
        <span className="ml-auto font-medium text-emerald-600 dark:text-emerald-400">
          Saved {formatSize(summary.totalSaved)} total
        </span>
      ) : null}
    </div>
  );
}

function StartButton({ settings }: { settings: ImageBatchSettings }) {
  const batch = useSnapshot(imageBatchState);
  return (
    <Button
      variant="solid"
      className="bg-emerald-600 text-white dark:bg-emerald-600"
      startContent={batch.running ? <RefreshCw size={18} className="animate-spin" /> : <Sparkles size={18} />}
      isDisabled={!canStartBatch(batch)}
      onClick={() => void runBatch(imageBatchState, imageKind, settings, batchDeps)}
    >
      {batch.running ? "Processing..." : "Start Batch"}
    </Button>
  );
}

export default function BatchImagesPage() {
  const { batch, settings, set } = useBatchPage(imageBatchState, initialSettings);
  const hasRows = batch.items.length > 0;

  return (
    <PageLayout>
      <div className="flex flex-col gap-6" data-page="batch-images">
        <BatchHeader title="Batch Compress" subtitle="Compress multiple images at once">
          <PauseButton state={imageBatchState} />
          <StartButton settings={settings} />
        </BatchHeader>

        <div className="grid gap-6 lg:grid-cols-[18rem_minmax(0,1fr)] xl:grid-cols-[20rem_minmax(0,1fr)]">
          <SettingsPanel as="aside" className="flex h-fit flex-col gap-5">
            <Select
              label="Output Format"
              items={FORMAT_ITEMS}
              value={settings.outputFormat}
              onChange={(v) => set("outputFormat", v)}
            />
            <QualitySlider min={10} value={settings.quality} onChange={(v) => set("quality", v)} />
            <ConflictSelect value={settings.conflictPolicy} onChange={(v) => set("conflictPolicy", v)} />
            <button
              type="button"
              disabled={batch.running || batch.scanning}
              onClick={choose}
              className="flex h-11 items-center justify-center gap-2 rounded-medium border-2 border-dashed border-slate-300 text-sm font-medium text-slate-600 transition-colors hover:border-emerald-500 hover:text-emerald-600 disabled:pointer-events-none disabled:opacity-50 dark:border-slate-700 dark:text-slate-300 dark:hover:border-emerald-500 dark:hover:text-emerald-400"
            >
              <FolderOpen size={18} />
              {batch.folder ? "Change Folder" : "Select Folder"}
            </button>
          </SettingsPanel>

          <div className="flex min-w-0 flex-col gap-4">
            {hasRows ? <SummaryCards /> : null}
            <ProgressBar />

            {!hasRows ? (
              <button
                type="button"
                onClick={choose}
                disabled={batch.scanning}
                className="flex min-h-72 flex-col items-center justify-center gap-3 rounded-large border-2 border-dashed border-slate-300 bg-white text-slate-500 transition-colors hover:border-emerald-500 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-400"
              >
                <span className="flex size-14 items-center justify-center rounded-large bg-emerald-100 text-emerald-600 dark:bg-emerald-500/15 dark:text-emerald-400">
                  <Upload size={28} />
                </span>
                <span className="text-base font-semibold text-slate-800 dark:text-slate-100">
                  Select a folder to get started
                </span>
                <span className="text-sm">{`Supports ${IMAGE_FORMAT_LABELS.join(", ")}`}</span>
              </button>
            ) : (
              <ListPanel>
                <Rows />
                <Footer />
              </ListPanel>
            )}
          </div>
        </div>
      </div>
    </PageLayout>
  );
}
