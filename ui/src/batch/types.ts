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

export interface BatchState {
  folder: string;
  items: BatchItem[];
  running: boolean;
  paused: boolean;
  // A folder is being listed; a run does not start under it.
  scanning: boolean;
}

export function emptyBatchState(): BatchState {
  return { folder: "", items: [], running: false, paused: false, scanning: false };
}
