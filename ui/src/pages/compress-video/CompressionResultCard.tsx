import * as m from "motion/react-m";
import { useSnapshot } from "valtio";
import { Icon } from "@/frame/icons";
import { videoJobStore } from "@/stores/videoJob";
import { savingPercentText } from "./saving";

function Player({ title, src, testId }: { title: string; src: string; testId: string }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-2">
      <span className="text-sm font-medium text-zinc-600 dark:text-zinc-400">{title}</span>
      <video
        controls
        preload="metadata"
        src={src}
        data-testid={testId}
        className="aspect-video w-full rounded-medium bg-black"
      />
    </div>
  );
}

function SizeFact({ label, testId, value }: { label: string; testId: string; value: string | null }) {
  return (
    <div className="flex flex-col">
      <span className="text-xs text-zinc-500 dark:text-zinc-400">{label}</span>
      <span className="text-lg font-semibold text-zinc-900 dark:text-zinc-100" data-testid={testId}>
        {value}
      </span>
    </div>
  );
}

export function CompressionResultCard() {
  const s = useSnapshot(videoJobStore).state;
  const out = s.compressedVideo;
  if (!out) return null;
  const saving = savingPercentText(s.sizeInBytes, out.sizeInBytes);
  return (
    <m.div
      data-testid="result-card"
      className="flex flex-col gap-6 rounded-2xl bg-white p-6 shadow-sm ring-1 ring-zinc-200 dark:bg-zinc-900 dark:ring-zinc-800"
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
    >
      <div className="flex items-center gap-3">
        <span className="flex size-10 items-center justify-center rounded-full bg-green-500 text-white">
          <Icon name="tick" size={22} />
        </span>
        <h3 className="text-xl font-semibold text-zinc-900 dark:text-zinc-100">Compression Successful!</h3>
      </div>

      <div className="flex flex-wrap items-center justify-between gap-4 rounded-xl bg-zinc-50 p-4 dark:bg-zinc-800/50">
        <SizeFact label="Original Size" testId="original-size" value={s.size} />
        <span className="-rotate-90 text-zinc-400">
          <Icon name="curvedArrow" size={24} />
        </span>
        <SizeFact label="Compressed Size" testId="compressed-size" value={out.size} />
        {saving ? (
          <div className="flex flex-col items-end" data-testid="saving">
            <span className="text-2xl font-bold text-green-600 dark:text-green-400">{saving}</span>
            <span className="text-xs text-zinc-500 dark:text-zinc-400">Smaller</span>
          </div>
        ) : null}
      </div>

      <div className="flex flex-col gap-1 text-sm">
        <span className="text-zinc-700 dark:text-zinc-300" data-testid="encoder-used">
          Encoder Used: {out.actualEncoderLabel ?? "Unknown"}
        </span>
        {out.didFallbackToCpu ? (
          <span className="text-amber-600 dark:text-amber-400">
            {out.fallbackReason ?? "Fallback applied: GPU unavailable, used CPU."}
          </span>
        ) : null}
      </div>

      {s.path && out.path ? (
        <div className="flex flex-col gap-4 md:flex-row">
          <Player title="Before" src={s.path} testId="player-before" />
          <Player title="After" src={out.path} testId="player-after" />
        </div>
      ) : null}
    </m.div>
  );
}
