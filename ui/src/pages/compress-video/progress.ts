import { parseDurationMs } from "./duration";

export interface ProgressPayload {
  videoId?: unknown;
  currentDuration?: unknown;
}

// The share of the job that one progress event reports, or null when the
// event is not this job's or its time lies outside the video (ffmpeg may
// report a position past the end; the bar must never run beyond it).
export function progressFromEvent(
  payload: ProgressPayload | null | undefined,
  jobId: string | null,
  durationMs: number | null,
): number | null {
  if (!payload || jobId === null || payload.videoId !== jobId) return null;
  if (!durationMs || durationMs <= 0) return null;
  const at = parseDurationMs(payload.currentDuration);
  if (at <= 0 || at > durationMs) return null;
  return (at * 100) / durationMs;
}
