import type { BatchItem } from "./types";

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

export function summarizeBatch(items: readonly BatchItem[]): BatchSummary {
  let completed = 0;
  let errors = 0;
  let pending = 0;
  let original = 0;
  let compressed = 0;
  for (const item of items) {
    if (item.status === "completed") {
      completed++;
      original += item.originalSize ?? 0;
      compressed += item.compressedSize ?? 0;
    } else if (item.status === "error") errors++;
    else if (item.status === "pending") pending++;
  }
  const totalSaved = original - compressed;
  return {
    total: items.length,
    completed,
    errors,
    pending,
    totalSaved,
    averageSaving: original === 0 ? 0 : (totalSaved / original) * 100,
  };
}

// The fraction of the run's rows that are done either way, for the bar.
export function doneFraction(summary: BatchSummary): number {
  return summary.total === 0 ? 0 : (summary.completed + summary.errors) / summary.total;
}
