// The list's rows and the figures kept beside them. Every change of a row
// goes through here, so the figures follow each change at once instead of
// being counted over the whole list again.
//
// Each row is an observable of its own, and the list that holds them is not
// observed: a row's change notifies that row's subscribers alone, whatever
// the length of the list. The list as a whole changes only by being
// replaced (a scan, a removal), which its subscribers see.

import { proxy, ref } from "valtio";
import { emptyCounts, type BatchCounts, type BatchItem, type BatchState } from "./types";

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
  state.items = ref(rows.map((row) => proxy({ ...row })));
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
  add(counts, row, 1);
  for (const key of Object.keys(counts) as (keyof BatchCounts)[]) {
    if (counts[key] !== state.counts[key]) state.counts[key] = counts[key];
  }
}

export function removeRow(state: BatchState, index: number) {
  const row = state.items[index];
  if (!row) return;
  const counts = { ...state.counts };
  add(counts, row, -1);
  state.items = ref(state.items.filter((_, i) => i !== index));
  state.counts = counts;
}
