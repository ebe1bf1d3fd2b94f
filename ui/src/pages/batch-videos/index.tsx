import { CircleAlert, CircleCheck, Clock, FileVideo, FolderOpen, LoaderCircle, Play } from "lucide-react";
import { memo } from "react";
import { useSnapshot } from "valtio";
import { SUPPORTED_EXTENSIONS } from "@/commands";
import { canStartBatch, chooseBatchFolder, runBatch } from "@/batch/engine";
import type { VideoBatchSettings } from "@/batch/kinds";
import {
  BatchHeader,
  ConflictSelect,
  ListPanel,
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
import { batchDeps, videoBatchState, videoKind } from "@/batch/store";
import { encoderText, videoSavingsText } from "@/batch/texts";
import type { BatchItem, ConflictPolicy } from "@/batch/types";
import { PageLayout } from "@/frame/PageLayout";
import { Button, Select, Switch } from "@/frame/controls";
import { mergeClasses } from "@/frame/utils";
import { readCompressionDefaults } from "@/stores/compressionDefaults";
import { useVideoEncoders } from "@/stores/encoders";

const PRESET_ITEMS = [
  { value: "ironclad", label: "Ironclad (High)" },
  { value: "thunderbolt", label: "Thunderbolt (Fast)" },
];
const FORMAT_ITEMS = SUPPORTED_EXTENSIONS.video.map((ext) => ({ value: ext, label: ext.toUpperCase() }));
// The table fits its panel down to the window's minimum width: every column
// but the name's is as wide as its content, and the name takes what is left
// (long names are cut, the whole name in their title). Below xl the panel is
// narrow, so cells are tighter and the two size headings take two lines.
const CELL = "px-2.5 py-3 first:pl-4 last:pr-4 xl:px-4";
const COLUMNS: { title: string; className: string }[] = [
  { title: "Status", className: "whitespace-nowrap" },
  { title: "File Name", className: "w-full whitespace-nowrap" },
  { title: "Original Size", className: "xl:whitespace-nowrap" },
  { title: "Compressed Size", className: "xl:whitespace-nowrap" },
  { title: "Encoder", className: "whitespace-nowrap" },
  { title: "Savings", className: "whitespace-nowrap" },
  { title: "Actions", className: "whitespace-nowrap text-right" },
];

function settingsFromDefaults(): VideoBatchSettings {
  const d = readCompressionDefaults();
  return {
    preset: d.presetName ?? "ironclad",
    quality: d.quality ?? 50,
    outputFormat: d.outputFormat ?? "mp4",
    muteAudio: d.shouldMuteVideo ?? false,
    preferredEncoder: d.preferredEncoder ?? "auto",
    conflictPolicy: (d.conflictPolicy as ConflictPolicy) ?? "rename",
  };
}

function StatusIcon({ status }: { status: BatchItem["status"] }) {
  switch (status) {
    case "pending":
      return <Clock size={18} className="text-slate-400" aria-label="pending" />;
    case "processing":
      return <LoaderCircle size={18} className="animate-spin text-primary" aria-label="processing" />;
    case "completed":
      return <CircleCheck size={18} className="text-emerald-500" aria-label="completed" />;
    case "skipped":
      return <Clock size={18} className="text-amber-500" aria-label="skipped" />;
    case "error":
      return <CircleAlert size={18} className="text-red-500" aria-label="error" />;
  }
}

function Savings({ value }: { value?: number }) {
  const { text, tone } = videoSavingsText(value);
  if (tone === "none") return <span className="text-slate-400">-</span>;
  return (
    <span className="inline-flex rounded-full bg-emerald-100 px-2 py-0.5 text-xs font-semibold tabular-nums text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-400">
      {text}
    </span>
  );
}

// A row's height in the table before it is measured.
const ROW_HEIGHT = 57;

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
  return (
    <tr
      ref={measure}
      data-index={index}
      data-path={item.path}
      data-status={item.status}
      className={mergeClasses(item.status === "processing" && "bg-primary/5")}
    >
      <td className={CELL}>
        <StatusIcon status={item.status} />
      </td>
      {/* No width of its own: the column's share is all it gets. */}
      <td className={mergeClasses(CELL, "max-w-0")}>
        <div className="flex min-w-0 items-center gap-2">
          <FileVideo size={16} className="shrink-0 text-slate-400" />
          <span className="truncate font-medium text-slate-800 dark:text-slate-100" title={item.name}>
            {item.name}
          </span>
        </div>
      </td>
      <td className={mergeClasses(CELL, "whitespace-nowrap tabular-nums text-slate-600 dark:text-slate-300")}>
        {item.originalSizeFormatted}
      </td>
      <td className={mergeClasses(CELL, "whitespace-nowrap tabular-nums text-slate-600 dark:text-slate-300")}>
        {item.compressedSizeFormatted || "-"}
      </td>
      <td className={mergeClasses(CELL, "text-slate-600 dark:text-slate-300")}>
        {/* A label such as "CPU (libx264)" stays on one line; a fallback note wraps. */}
        <div className="min-w-[6.5rem] wrap-anywhere">{encoderText(item)}</div>
      </td>
      <td className={mergeClasses(CELL, "whitespace-nowrap")}>
        <Savings value={item.savingsPercentage} />
      </td>
      <td className={CELL}>
        {/* Room for a word control beside the trash icon, so the
            column stays put while the rows' controls change. */}
        <div className="min-w-[5.25rem] xl:min-w-[6.25rem]">
          <RowControls state={videoBatchState} item={item} running={running} look="words" />
        </div>
      </td>
    </tr>
  );
});

// The rows out of view are stood for by two empty rows of their height.
function Spacer({ height }: { height: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true">
      <td colSpan={COLUMNS.length} className="p-0" style={{ height }} />
    </tr>
  );
}

function Rows() {
  const { items, running } = useBatchList(videoBatchState);
  const { listRef, virtualizer, rows, before, after } = useVirtualRows<HTMLTableSectionElement>(
    items.length,
    ROW_HEIGHT,
  );
  return (
    <tbody ref={listRef} className="divide-y divide-slate-100 dark:divide-slate-800" data-rows={items.length}>
      {items.length === 0 ? (
        <tr>
          <td colSpan={COLUMNS.length} className="px-4 py-16 text-center text-slate-500 dark:text-slate-400">
            <FolderOpen size={48} className="mx-auto mb-3 text-slate-300 dark:text-slate-600" />
            No videos selected. Choose a folder to begin.
          </td>
        </tr>
      ) : (
        <>
          <Spacer height={before} />
          {rows.map((r) => (
            <Row
              key={items[r.index].path}
              row={items[r.index]}
              index={r.index}
              running={running}
              measure={virtualizer.measureElement}
            />
          ))}
          <Spacer height={after} />
        </>
      )}
    </tbody>
  );
}

function Footer() {
  const { total, completed } = useBatchCounts(videoBatchState);
  if (total === 0) return null;
  return (
    <div className="flex justify-between border-t border-slate-100 px-4 py-3 text-sm text-slate-500 dark:border-slate-800 dark:text-slate-400">
      <span>Total Items: {total}</span>
      <span>Completed: {completed}</span>
    </div>
  );
}

function StartButton({ settings }: { settings: VideoBatchSettings }) {
  const batch = useSnapshot(videoBatchState);
  return (
    <Button
      color="primary"
      variant="solid"
      startContent={<Play size={18} />}
      // Half-faded blue still reads as a live button on the dark ground.
      className="dark:disabled:bg-slate-700 dark:disabled:text-slate-300"
      isDisabled={!canStartBatch(batch)}
      onClick={() => void runBatch(videoBatchState, videoKind, settings, batchDeps)}
    >
      Start Batch
    </Button>
  );
}

export default function BatchVideosPage() {
  const { batch, settings, set } = useBatchPage(videoBatchState, settingsFromDefaults);
  const encoders = useVideoEncoders();
  const encoderItems = [
    { value: "auto", label: "Auto (Recommended)" },
    ...encoders.map((e) => ({ value: e.id, label: e.label })),
  ];

  return (
    <PageLayout>
      <div className="flex flex-col gap-6" data-page="batch-videos">
        <BatchHeader title="Batch Processing" subtitle="Process multiple videos efficiently">
          <Button
            startContent={<FolderOpen size={18} />}
            isDisabled={batch.running || batch.scanning}
            onClick={() => void chooseBatchFolder(videoBatchState, videoKind, batchDeps)}
          >
            {batch.folder ? "Change Folder" : "Select Folder"}
          </Button>
          <StartButton settings={settings} />
          <PauseButton state={videoBatchState} />
        </BatchHeader>

        {/* Below xl the middle column (Format, Encoder) and the last (Quality,
            "Rename (Recommended)") get the room the preset names leave over, so
            the longest encoder label still shows whole. */}
        <SettingsPanel className="grid grid-cols-2 gap-5 lg:grid-cols-[minmax(0,1fr)_minmax(0,1.3fr)_minmax(0,1.2fr)] xl:grid-cols-3">
          <Select label="Preset" items={PRESET_ITEMS} value={settings.preset} onChange={(v) => set("preset", v)} />
          <Select
            label="Format"
            items={FORMAT_ITEMS}
            value={settings.outputFormat}
            onChange={(v) => set("outputFormat", v)}
          />
          <div className="flex flex-col gap-1">
            <QualitySlider min={0} value={settings.quality} onChange={(v) => set("quality", v)} />
            <div className="flex justify-between text-xs text-slate-400">
              <span>Smaller file</span>
              <span>Better quality</span>
            </div>
          </div>
          <div className="flex flex-col gap-1.5">
            <span className="text-sm font-medium text-zinc-700 dark:text-zinc-300">
              <span className="hidden md:inline">Mute</span>
              <span className="md:hidden">Mute Audio</span>
            </span>
            <Switch
              aria-label="Mute"
              checked={settings.muteAudio}
              onChange={(v) => set("muteAudio", v)}
              className="h-9"
            />
          </div>
          <Select
            label="Encoder"
            items={encoderItems}
            value={settings.preferredEncoder}
            onChange={(v) => set("preferredEncoder", v)}
          />
          <ConflictSelect recommendRename value={settings.conflictPolicy} onChange={(v) => set("conflictPolicy", v)} />
        </SettingsPanel>

        <ListPanel>
          <div className="overflow-x-auto">
            <table className="w-full text-left text-sm">
              <thead className="bg-slate-50 text-xs uppercase tracking-wide text-slate-500 dark:bg-slate-800/60 dark:text-slate-400">
                <tr>
                  {COLUMNS.map((c) => (
                    <th key={c.title} className={mergeClasses(CELL, "font-semibold", c.className)}>
                      {c.title}
                    </th>
                  ))}
                </tr>
              </thead>
              <Rows />
            </table>
          </div>
          <Footer />
        </ListPanel>
      </div>
    </PageLayout>
  );
}
