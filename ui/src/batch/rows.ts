// The list's rows and the figures kept beside them. Every change of a row
// goes through here, so the figures follow each change at once instead of
// being counted over the whole list again.
//
// The rows are plain objects in a list that is not observed. A row's change
// notifies the few rows on screen that watch it, whatever the length of the
// list; a row nobody watches costs nothing beyond itself, so a list of
// thousands carries no observer per row for the collector to walk. The list
// as a whole changes only by being replaced (a scan, a removal), which its
// subscribers see.

import { ref } from "valtio";
import { emptyCounts, type BatchCounts, type BatchItem, type BatchState } from "./types";

type Listener = () => void;

// The shown rows' watchers, and the copy each watcher last saw of its row
// (kept until the row changes, so a row that did not change reads the same).
const watchers = new Map<BatchItem, Set<Listener>>();
const seen = new WeakMap<BatchItem, BatchItem>();

export function watchRow(row: BatchItem, listener: Listener): () => void {
  let listeners = watchers.get(row);
  if (!listeners) watchers.set(row, (listeners = new Set()));
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && watchers.get(row) === listeners) watchers.delete(row);
  };
}

// The row as it stands now, the same object until the row changes.
export function rowSnapshot(row: BatchItem): BatchItem {
  let copy = seen.get(row);
  if (!copy) seen.set(row, (copy = Object.freeze({ ...row })));
  return copy;
}

function add(counts: BatchCounts, row: BatchItem, sign: 1 | -1) {
  counts.total += sign;
  if (row.status === "pending") counts.pending += sign;
  else if (row.status === "error") counts.errors += sign;
  else if (row.status === "completed") {
    counts.completed += sign;
    counts.completedOriginal += sign * (row.originalSize ?? 0);
    counts.completedCompressed += sign * (row.compressedSize ?? 0);
  }
}

export function countRows(rows: readonly BatchItem[]): BatchCounts {
  const counts = emptyCounts();
  for (const row of rows) add(counts, row, 1);
  return counts;
}

// The list becomes `rows`, in their order.
export function setBatchRows(state: BatchState, rows: readonly BatchItem[]) {
  state.items = ref(rows.map((row) => ({ ...row })));
  state.counts = countRows(rows);
}

// Rows are addressed by index in the newest list; the list keeps its rows
// and their order while a run is in progress.
export function updateRow(state: BatchState, index: number, patch: Partial<BatchItem>) {
  const row = state.items[index];
  if (!row) return;
  // Worked out on a copy, so the counts change once per field however many
  // fields of the row the patch touches.
  const counts = { ...state.counts };
  add(counts, row, -1);
  Object.assign(row, patch);
  seen.delete(row);
  add(counts, row, 1);
  for (const key of Object.keys(counts) as (keyof BatchCounts)[]) {
    if (counts[key] !== state.counts[key]) state.counts[key] = counts[key];
  }
  const listeners = watchers.get(row);
  if (listeners) for (const listener of [...listeners]) listener();
}

export function removeRow(state: BatchState, index: number) {
  const row = state.items[index];
  if (!row) return;
  const counts = { ...state.counts };
  add(counts, row, -1);
  state.items = ref(state.items.filter((_, i) => i !== index));
  state.counts = counts;
}
