import * as m from "motion/react-m";
import { useSnapshot } from "valtio";
import { ImageWithFallback } from "@/frame/controls";
import { videoJobStore } from "@/stores/videoJob";

const RADIUS = 45;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const ENDLESS = { duration: 2, ease: "linear", repeat: Infinity } as const;

export function CompressionProgressView() {
  const s = useSnapshot(videoJobStore).state;
  const progress = Math.min(100, Math.max(0, s.compressionProgress));
  // Without a duration there is no share to show: ring and bar run endlessly.
  const endless = !s.videDurationRaw;
  return (
    <m.div
      className="flex flex-col items-center gap-8 py-6"
      data-testid="progress-view"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.5 }}
    >
      <div className="relative size-[320px] max-w-full">
        <m.div
          className="absolute inset-6 rounded-full bg-gradient-to-br from-blue-500 via-violet-500 to-pink-500 blur-3xl"
          animate={{ scale: [1, 1.1, 1], opacity: [0.3, 0.5, 0.3] }}
          transition={{ duration: 2, repeat: Infinity }}
        />
        <svg viewBox="0 0 100 100" className="absolute inset-0 size-full -rotate-90" aria-hidden="true">
          <defs>
            <linearGradient id="compress-ring" x1="0" y1="0" x2="1" y2="1">
              <stop offset="0%" stopColor="#3B82F6" />
              <stop offset="50%" stopColor="#8B5CF6" />
              <stop offset="100%" stopColor="#EC4899" />
            </linearGradient>
          </defs>
          <circle
            cx="50"
            cy="50"
            r={RADIUS}
            fill="none"
            strokeWidth="4"
            className="stroke-zinc-200 dark:stroke-zinc-800"
          />
          <m.circle
            cx="50"
            cy="50"
            r={RADIUS}
            fill="none"
            stroke="url(#compress-ring)"
            strokeWidth="4"
            strokeLinecap="round"
            strokeDasharray={CIRCUMFERENCE}
            data-testid="progress-ring"
            initial={false}
            animate={
              endless
                ? { strokeDashoffset: [CIRCUMFERENCE, 0] }
                : { strokeDashoffset: CIRCUMFERENCE * (1 - progress / 100) }
            }
            transition={endless ? ENDLESS : { duration: 0.5 }}
          />
        </svg>
        <div className="absolute inset-[11%] overflow-hidden rounded-full bg-zinc-900 ring-4 ring-white/70 dark:ring-zinc-900/70">
          <ImageWithFallback
            src={s.thumbnailPath ?? undefined}
            alt="video to compress"
            className="size-full object-cover"
          />
        </div>
      </div>

      <div className="flex w-full max-w-md flex-col items-center gap-3 rounded-2xl bg-white p-6 text-center shadow-sm ring-1 ring-zinc-200 dark:bg-zinc-900 dark:ring-zinc-800">
        <div className="flex gap-1.5" aria-hidden="true">
          {[0, 1, 2].map((i) => (
            <m.span
              key={i}
              className="size-2 rounded-full bg-primary"
              animate={{ opacity: [0.3, 1, 0.3] }}
              transition={{ duration: 1.2, repeat: Infinity, delay: i * 0.2 }}
            />
          ))}
        </div>
        <h3 className="text-lg font-semibold text-zinc-900 dark:text-zinc-100">
          {s.config.shouldDisableCompression ? "Converting Video" : "Compressing Video"}
        </h3>
        <p className="text-3xl font-bold tabular-nums text-zinc-900 dark:text-zinc-100" data-testid="progress-text">
          {progress > 0 ? `${progress.toFixed(1)}%` : "Initializing..."}
        </p>
        <div className="h-1.5 w-full overflow-hidden rounded-full bg-zinc-200 dark:bg-zinc-800">
          <m.div
            className="h-full rounded-full bg-gradient-to-r from-blue-500 via-violet-500 to-pink-500"
            data-testid="progress-bar"
            initial={false}
            animate={endless ? { width: ["0%", "100%"] } : { width: `${progress}%` }}
            transition={endless ? ENDLESS : { duration: 0.5 }}
          />
        </div>
        <p className="text-sm text-zinc-500 dark:text-zinc-400">
          {s.config.convertToExtension === "webm"
            ? "⚠️ WebM conversion may take longer than other formats"
            : "Please wait while we process your video..."}
        </p>
      </div>
    </m.div>
  );
}
