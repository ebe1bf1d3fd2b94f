// One row of a batch list and the state a batch page shows.

export type BatchStatus = "pending" | "processing" | "completed" | "skipped" | "error";

export type ConflictPolicy = "rename" | "overwrite" | "skip";

export interface BatchItem {
  path: string;
  name: string;
  status: BatchStatus;
  progress: number;
  originalSize?: number;
  originalSizeFormatted?: string;
  compressedSize?: number;
  compressedSizeFormatted?: string;
  savingsPercentage?: number;
  error?: string;
  // Encoder facts of a completed video row.
  actualEncoderLabel?: string;
  didFallbackToCpu?: boolean;
  fallbackReason?: string | null;
}

// The figures the pages show about the whole list, kept up to date with each
// row change instead of being counted over the list again.
export interface BatchCounts {
  total: number;
  pending: number;
  completed: number;
  errors: number;
  // Source and output bytes of the completed rows (a missing size counts 0).
  completedOriginal: number;
  completedCompressed: number;
}

export interface BatchState {
  folder: string;
  // Each row is an observable of its own and the list itself is not
  // observed (see `setBatchRows`): a row's change re-renders that row alone.
  items: BatchItem[];
  counts: BatchCounts;
  running: boolean;
  paused: boolean;
  // A folder is being listed; a run does not start under it.
  scanning: boolean;
}

export function emptyCounts(): BatchCounts {
  return { total: 0, pending: 0, completed: 0, errors: 0, completedOriginal: 0, completedCompressed: 0 };
}

export function emptyBatchState(): BatchState {
  return { folder: "", items: [], counts: emptyCounts(), running: false, paused: false, scanning: false };
}
