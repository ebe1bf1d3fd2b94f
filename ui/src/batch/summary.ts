import { countRows } from "./rows";
import type { BatchCounts, BatchItem } from "./types";

export interface BatchSummary {
  total: number;
  completed: number;
  errors: number;
  pending: number;
  // Sum of the completed rows' source sizes minus their output sizes; a
  // missing size counts as 0, so a row whose source could not be read
  // counts its whole output against the total.
  totalSaved: number;
  // totalSaved against the completed rows' source sizes, in percent; 0
  // when those sizes sum to 0.
  averageSaving: number;
}

export function summaryOf(counts: BatchCounts): BatchSummary {
  const totalSaved = counts.completedOriginal - counts.completedCompressed;
  return {
    total: counts.total,
    completed: counts.completed,
    errors: counts.errors,
    pending: counts.pending,
    totalSaved,
    averageSaving: counts.completedOriginal === 0 ? 0 : (totalSaved / counts.completedOriginal) * 100,
  };
}

export function summarizeBatch(items: readonly BatchItem[]): BatchSummary {
  return summaryOf(countRows(items));
}

// The fraction of the run's rows that are done either way, for the bar.
export function doneFraction(summary: BatchSummary): number {
  return summary.total === 0 ? 0 : (summary.completed + summary.errors) / summary.total;
}
