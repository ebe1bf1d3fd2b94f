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

function InfoCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex min-w-0 flex-col gap-0.5 rounded-xl bg-white px-4 py-3 shadow-sm ring-1 ring-zinc-200 dark:bg-zinc-900 dark:ring-zinc-800">
      <span className="text-xs text-zinc-500 dark:text-zinc-400">{label}</span>
      <span className="truncate text-sm font-semibold text-zinc-900 dark:text-zinc-100" data-testid={`info-${label.toLowerCase()}`}>
        {value}
      </span>
    </div>
  );
}

function PreviewBox({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex aspect-video w-full items-center justify-center overflow-hidden rounded-2xl bg-black">{children}</div>
  );
}

function PreviewView() {
  const s = useSnapshot(videoJobStore).state;
  return (
    <div className="@container flex flex-col gap-4">
      <SelectedFileChip />
      <PreviewBox>{s.config.shouldTransformVideo ? <TransformEditor /> : <ThumbnailPreview />}</PreviewBox>
      <div className="grid grid-cols-2 gap-3 @md:grid-cols-3 @3xl:grid-cols-5">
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
    <div className="grid grid-cols-1 gap-6 xl:grid-cols-[minmax(0,1fr)_420px]">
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
      <aside className="flex flex-col gap-6 self-start rounded-2xl bg-white p-6 shadow-sm ring-1 ring-zinc-200 dark:bg-zinc-900 dark:ring-zinc-800">
        <div className="flex items-center gap-3">
          <span className="rounded-xl bg-primary/10 p-2 text-primary">
            <Icon name="setting" size={22} />
          </span>
          <div className="flex flex-col">
            <h2 className="font-semibold text-zinc-900 dark:text-zinc-100">Configuration</h2>
            <p className="text-xs text-zinc-500 dark:text-zinc-400">Fine-tune your output parameters</p>
          </div>
        </div>
        <OptionsPanel />
        <Footer />
      </aside>
    </div>
  );
}
