import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import { useSnapshot } from "valtio";
import { Spinner } from "@/frame/controls";
import { Icon } from "@/frame/icons";
import { videoJobStore } from "@/stores/videoJob";
import { CompressionProgressView } from "./CompressionProgressView";
import { CompressionResultCard } from "./CompressionResultCard";
import { Footer } from "./Footer";
import { OptionsPanel } from "./OptionsPanel";
import { SelectedFileChip } from "./SelectedFileChip";
import { ThumbnailPreview } from "./ThumbnailPreview";
import { TransformEditor } from "./TransformEditor";

// Below the medium breakpoint the facts are cards two to a row; from it on
// they are the five cells of one strip, each as wide as its text asks, so they
// fit the narrow preview column beside the options on the smallest window.
function InfoCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex min-w-0 flex-col gap-0.5 rounded-xl bg-white px-4 py-3 shadow-sm ring-1 ring-zinc-200 md:rounded-none md:border-l md:border-zinc-200 md:px-1.5 md:shadow-none md:ring-0 md:first:border-l-0 xl:px-4 dark:bg-zinc-900 dark:ring-zinc-800 md:dark:border-zinc-800">
      <span className="truncate text-xs text-zinc-500 md:text-[11px] xl:text-xs dark:text-zinc-400">{label}</span>
      <span
        className="truncate text-sm font-semibold tabular-nums text-zinc-900 md:text-xs xl:text-sm dark:text-zinc-100"
        data-testid={`info-${label.toLowerCase()}`}
      >
        {value}
      </span>
    </div>
  );
}

function PreviewBox({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex aspect-video w-full items-center justify-center overflow-hidden rounded-2xl bg-black">
      {children}
    </div>
  );
}

function PreviewView() {
  const s = useSnapshot(videoJobStore).state;
  return (
    <div className="flex flex-col gap-4">
      <SelectedFileChip />
      <PreviewBox>{s.config.shouldTransformVideo ? <TransformEditor /> : <ThumbnailPreview />}</PreviewBox>
      <div className="grid grid-cols-2 gap-3 md:grid-cols-[repeat(5,minmax(0,auto))] md:gap-0 md:overflow-hidden md:rounded-xl md:shadow-sm md:ring-1 md:ring-zinc-200 md:dark:ring-zinc-800">
        <InfoCard label="Size" value={s.size || "-"} />
        <InfoCard label="Format" value={s.extension ? s.extension.toUpperCase() : "-"} />
        <InfoCard label="Duration" value={s.videDurationRaw ?? "-"} />
        {s.dimensions ? <InfoCard label="Resolution" value={`${s.dimensions.width} × ${s.dimensions.height}`} /> : null}
        {s.fps ? <InfoCard label="FPS" value={String(s.fps)} /> : null}
      </div>
    </div>
  );
}

function ResultView() {
  return (
    <div className="flex flex-col gap-4">
      <SelectedFileChip />
      <PreviewBox>
        <ThumbnailPreview />
      </PreviewBox>
      <CompressionResultCard />
    </div>
  );
}

export function Workspace() {
  const s = useSnapshot(videoJobStore).state;
  if (s.isThumbnailGenerating) {
    return (
      <div className="flex min-h-[26rem] items-center justify-center" data-testid="taking-in">
        <Spinner size="lg" />
      </div>
    );
  }
  const view = s.isCompressing ? "progress" : s.isCompressionSuccessful ? "result" : "preview";
  return (
    <div className="grid grid-cols-1 gap-6 lg:grid-cols-[minmax(0,1fr)_420px]">
      <div className="min-w-0">
        <AnimatePresence mode="wait" initial={false}>
          <m.div
            key={view}
            initial={{ opacity: 0, scale: 0.95 }}
            animate={{ opacity: 1, scale: 1 }}
            exit={{ opacity: 0, scale: 0.95 }}
            transition={{ duration: 0.2 }}
          >
            {view === "progress" ? <CompressionProgressView /> : view === "result" ? <ResultView /> : <PreviewView />}
          </m.div>
        </AnimatePresence>
      </div>
      {/* Beside the preview the column is at most as tall as the page's view
          (the header's 4 rem and the padding above and below taken off): the
          options scroll inside it, so the job's buttons stay in view. */}
      <aside className="flex flex-col gap-6 self-start rounded-2xl bg-white p-6 shadow-sm ring-1 ring-zinc-200 lg:sticky lg:top-0 lg:max-h-[calc(100vh-7rem)] dark:bg-zinc-900 dark:ring-zinc-800">
        <div className="flex shrink-0 items-center gap-3">
          <span className="rounded-xl bg-primary/10 p-2 text-primary">
            <Icon name="setting" size={22} />
          </span>
          <div className="flex flex-col">
            <h2 className="font-semibold text-zinc-900 dark:text-zinc-100">Configuration</h2>
            <p className="text-xs text-zinc-500 dark:text-zinc-400">Fine-tune your output parameters</p>
          </div>
        </div>
        <div className="lg:-mx-2 lg:min-h-0 lg:flex-1 lg:overflow-y-auto lg:px-2 lg:pb-1">
          <OptionsPanel />
        </div>
        <div className="shrink-0">
          <Footer />
        </div>
      </aside>
    </div>
  );
}
