// Totals and the recent-activity list the dashboard shows, kept whole under
// "vorlin_tashmer_stats". Changes made in one synchronous step are written once.
//
// The list is one plain array that each change replaces (its entries are
// never changed in place): a batch of small files writes it twice per item,
// and a list observed entry by entry cost more than the item's own commands.
import { proxy, ref, subscribe } from "valtio";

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
// The widest a Date reaches either side of the epoch; a time beyond it is a
// finite number the dashboard still could not show.
const MAX_TIME_MS = 8.64e15;
const isTime = (v: unknown) => isNumber(v) && Math.abs(v as number) <= MAX_TIME_MS;

function isActivity(v: unknown): v is Activity {
  if (v === null || typeof v !== "object") return false;
  const a = v as Record<string, unknown>;
  return (
    typeof a.id === "string" &&
    typeof a.fileName === "string" &&
    isNumber(a.originalSize) &&
    (a.compressedSize === null || isNumber(a.compressedSize)) &&
    typeof a.status === "string" &&
    isTime(a.timestamp) &&
    isNumber(a.savedBytes)
  );
}

// The record as the page can show it: a list longer than the dashboard ever
// keeps (a damaged profile) is cut to its newest entries before anything
// else looks at it; null when the record is not one the page could show.
function readableStats(v: unknown): Stats | null {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const s = v as Record<string, unknown>;
  if (!isNumber(s.totalSavedBytes) || !isNumber(s.filesProcessed) || !Array.isArray(s.recentActivities)) return null;
  const recentActivities = s.recentActivities.slice(0, MAX_ACTIVITIES);
  if (!recentActivities.every(isActivity)) return null;
  return { ...(s as unknown as Stats), recentActivities };
}

function loadStats(): Stats {
  const text = localStorage.getItem(STATS_KEY);
  if (text === null) return zeroStats();
  try {
    // A record of another shape (storage edited by hand) is as unreadable as
    // text that is not JSON: the page could not show it.
    const stats = readableStats(JSON.parse(text));
    if (!stats) throw new Error("the stored statistics are not a statistics record");
    return stats;
  } catch (error) {
    console.error("Failed to load stats", error);
    return zeroStats();
  }
}

function observed(stats: Stats): Stats {
  return { ...stats, recentActivities: ref(stats.recentActivities) };
}

export const statsStore = proxy<Stats>(observed(loadStats()));

function setActivities(list: Activity[]) {
  statsStore.recentActivities = ref(list);
}

// The list with its entry at `at` changed, or left out when `change` is null.
function changeActivity(at: number, change: Partial<Activity> | null) {
  const list = statsStore.recentActivities.slice();
  if (change) list[at] = { ...list[at], ...change };
  else list.splice(at, 1);
  setActivities(list);
}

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
  const list = [activity, ...statsStore.recentActivities];
  if (list.length > MAX_ACTIVITIES) list.pop();
  setActivities(list);
}

// A job has produced its output. A job is counted once, however often this is
// called; a job whose entry is gone (or never existed) still counts, under an
// "Unknown File" entry.
export function completeActivity(id: string, sourceSize: number, compressedSize: number) {
  const saved = Math.max(0, sourceSize - compressedSize);
  const list = statsStore.recentActivities;
  const at = list.findIndex((a) => a.id === id);
  if (at >= 0) {
    if (list[at].status === "completed") return;
    changeActivity(at, { status: "completed", compressedSize, savedBytes: saved });
  } else {
    setActivities([
      {
        id,
        fileName: "Unknown File",
        originalSize: sourceSize,
        compressedSize,
        status: "completed",
        timestamp: Date.now(),
        savedBytes: saved,
      },
      ...list,
    ]);
  }
  statsStore.totalSavedBytes += saved;
  statsStore.filesProcessed += 1;
}

// The newest entry of a job that is still "processing" (ids such as
// "batch-0" repeat from run to run).
function newestProcessing(id: string): number {
  return statsStore.recentActivities.findIndex((a) => a.id === id && a.status === "processing");
}

// A job ended without an output: its entry shows the failure.
export function markActivityFailed(id: string) {
  const at = newestProcessing(id);
  if (at >= 0) changeActivity(at, { status: "failed" });
}

// A job that was cancelled or skipped leaves no entry behind.
export function removeActivity(id: string) {
  const at = newestProcessing(id);
  if (at >= 0) changeActivity(at, null);
}
