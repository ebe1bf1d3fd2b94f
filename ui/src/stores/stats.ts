// Totals and the recent-activity list the dashboard shows, kept whole under
// "vorlin_tashmer_stats". Changes made in one synchronous step are written once.
import { proxy, subscribe } from "valtio";

export type ActivityStatus = "processing" | "completed" | "failed";

export interface Activity {
  id: string;
  fileName: string;
  originalSize: number;
  compressedSize: number | null;
  status: ActivityStatus;
  timestamp: number;
  savedBytes: number;
}

export interface Stats {
  totalSavedBytes: number;
  filesProcessed: number;
  recentActivities: Activity[];
}

export const STATS_KEY = "vorlin_tashmer_stats";
export const MAX_ACTIVITIES = 50;

function zeroStats(): Stats {
  return { totalSavedBytes: 0, filesProcessed: 0, recentActivities: [] };
}

const isNumber = (v: unknown) => typeof v === "number" && Number.isFinite(v);

function isActivity(v: unknown): v is Activity {
  if (v === null || typeof v !== "object") return false;
  const a = v as Record<string, unknown>;
  return (
    typeof a.id === "string" &&
    typeof a.fileName === "string" &&
    isNumber(a.originalSize) &&
    (a.compressedSize === null || isNumber(a.compressedSize)) &&
    typeof a.status === "string" &&
    isNumber(a.timestamp) &&
    isNumber(a.savedBytes)
  );
}

function isStats(v: unknown): v is Stats {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return false;
  const s = v as Record<string, unknown>;
  return (
    isNumber(s.totalSavedBytes) &&
    isNumber(s.filesProcessed) &&
    Array.isArray(s.recentActivities) &&
    s.recentActivities.every(isActivity)
  );
}

function loadStats(): Stats {
  const text = localStorage.getItem(STATS_KEY);
  if (text === null) return zeroStats();
  try {
    const parsed: unknown = JSON.parse(text);
    // A record of another shape (storage edited by hand) is as unreadable as
    // text that is not JSON: the page could not show it.
    if (!isStats(parsed)) throw new Error("the stored statistics are not a statistics record");
    return parsed;
  } catch (error) {
    console.error("Failed to load stats", error);
    return zeroStats();
  }
}

export const statsStore = proxy<Stats>(loadStats());

subscribe(statsStore, () => {
  try {
    localStorage.setItem(STATS_KEY, JSON.stringify(statsStore));
  } catch (error) {
    console.error("Failed to save stats", error);
  }
});

// A job has started: its entry goes first; the oldest one leaves a list that
// would grow past 50.
export function addActivity(activity: Activity) {
  const list = statsStore.recentActivities;
  list.unshift(activity);
  if (list.length > MAX_ACTIVITIES) list.pop();
}

// A job has produced its output. A job is counted once, however often this is
// called; a job whose entry is gone (or never existed) still counts, under an
// "Unknown File" entry.
export function completeActivity(id: string, sourceSize: number, compressedSize: number) {
  const saved = Math.max(0, sourceSize - compressedSize);
  const entry = statsStore.recentActivities.find((a) => a.id === id);
  if (entry) {
    if (entry.status === "completed") return;
    entry.status = "completed";
    entry.compressedSize = compressedSize;
    entry.savedBytes = saved;
  } else {
    statsStore.recentActivities.unshift({
      id,
      fileName: "Unknown File",
      originalSize: sourceSize,
      compressedSize,
      status: "completed",
      timestamp: Date.now(),
      savedBytes: saved,
    });
  }
  statsStore.totalSavedBytes += saved;
  statsStore.filesProcessed += 1;
}
