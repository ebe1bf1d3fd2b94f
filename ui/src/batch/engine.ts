// The batch engine: lists a folder, then compresses its rows one at a time
// into the output folder beside them, applying the rule for outputs that
// exist. Both batch pages run it; they differ only in their `BatchKind`.
//
// The engine works on a state object that it mutates in place (the pages
// hand it an observable one) and reaches the native side, the activity list
// and the notices only through `BatchDeps`, so its loop runs the same under
// a fake in the unit tests.

import { findFreeTargetPath, outputFolderFor, PATH_SEPARATOR, scanExtension, targetNameFor } from "./paths";
import { removeRow, setBatchRows, updateRow } from "./rows";
import type { BatchItem, BatchState, ConflictPolicy } from "./types";

export const PAUSE_POLL_MS = 250;
// How many sizes a scan asks for at once: enough to keep the native side
// busy, few enough that a folder of thousands does not flood it.
export const SCAN_CONCURRENCY = 8;
export const SKIPPED_TEXT = "Skipped: output file already exists";
export const COMPRESSION_FAILED_TEXT = "Compression failed";
// A failed move leaves the output in the cache folder: the row must not
// read as done.
export const MOVE_FAILED_TEXT = "Could not move the output file into the output folder";

export interface BatchCommands {
  openDialog(options: { title: string; directory: boolean; multiple: boolean }): Promise<unknown>;
  readDir(path: string): Promise<ReadonlyArray<{ name?: string; isDirectory: boolean }>>;
  getFileMetadata(path: string): Promise<{ size: number }>;
  createDirectory(path: string): Promise<unknown>;
  moveFile(from: string, to: string): Promise<unknown>;
}

export interface BatchActivity {
  id: string;
  fileName: string;
  originalSize: number;
  compressedSize: number | null;
  status: "processing";
  timestamp: number;
  savedBytes: number;
}

export interface BatchActivities {
  add(activity: BatchActivity): void;
  complete(id: string, originalSize: number, compressedSize: number): void;
  fail(id: string): void;
  remove(id: string): void;
}

export interface BatchDeps {
  commands: BatchCommands;
  activities: BatchActivities;
  notify: { success(text: string): void; error(text: string): void };
  formatSize(bytes?: number): string;
  sleep(ms: number): Promise<void>;
  now(): number;
  console: Pick<Console, "error">;
}

// What one compression produced, in the engine's terms.
export interface CompressOutcome {
  filePath?: string | null;
  // The output's size when the command reports it; otherwise the engine
  // reads it from the file.
  compressedSize?: number;
  // Row fields a completed row also takes (the video rows' encoder facts).
  facts?: Partial<BatchItem>;
}

export interface BatchKind<S> {
  // "videos" or "images", as the texts name them.
  noun: "video" | "image";
  extensions: readonly string[];
  activityPrefix: string;
  // The video page logs its compression and folder failures; the image page
  // only shows them.
  logsFailures: boolean;
  targetExtension(settings: S): string;
  conflictPolicy(settings: S): ConflictPolicy;
  compress(item: BatchItem, index: number, settings: S): Promise<CompressOutcome | null | undefined>;
}

async function exists(commands: BatchCommands, path: string): Promise<boolean> {
  try {
    await commands.getFileMetadata(path);
    return true;
  } catch {
    return false;
  }
}

export async function scanBatchFolder(
  folder: string,
  extensions: readonly string[],
  deps: Pick<BatchDeps, "commands" | "formatSize">,
): Promise<BatchItem[]> {
  const entries = await deps.commands.readDir(folder);
  const rows: BatchItem[] = [];
  for (const entry of entries) {
    if (entry.isDirectory || !entry.name) continue;
    if (!extensions.includes(scanExtension(entry.name))) continue;
    rows.push({ path: `${folder}/${entry.name}`, name: entry.name, status: "pending", progress: 0 });
  }
  // The sizes are asked for a few at a time; each lands in its own row, so
  // the rows keep the listing's order whatever order the answers come in.
  let next = 0;
  const measure = async () => {
    while (next < rows.length) {
      const row = rows[next++];
      try {
        const { size } = await deps.commands.getFileMetadata(row.path);
        row.originalSize = size;
        row.originalSizeFormatted = deps.formatSize(size);
      } catch {
        // Listed without a size.
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(SCAN_CONCURRENCY, rows.length) }, measure));
  return rows;
}

// Lists `folder` into the state, unless a run is in progress: the loop
// addresses rows by index, so the list never changes under it.
export async function loadBatchFolder<S>(state: BatchState, kind: BatchKind<S>, folder: string, deps: BatchDeps) {
  if (state.running || state.scanning) return;
  state.folder = folder;
  state.scanning = true;
  let rows: BatchItem[];
  try {
    rows = await scanBatchFolder(folder, kind.extensions, deps);
  } catch {
    deps.notify.error("Failed to scan folder");
    return;
  } finally {
    state.scanning = false;
  }
  if (rows.length === 0) {
    deps.notify.error(`No ${kind.noun} files found in the selected folder`);
    return;
  }
  setBatchRows(state, rows);
  deps.notify.success(`Found ${rows.length} ${kind.noun}(s)`);
}

export async function chooseBatchFolder<S>(state: BatchState, kind: BatchKind<S>, deps: BatchDeps) {
  if (state.running || state.scanning) return;
  let picked: unknown;
  try {
    picked = await deps.commands.openDialog({
      title: `Select folder containing ${kind.noun}s`,
      directory: true,
      multiple: false,
    });
  } catch {
    deps.notify.error("Failed to select folder");
    return;
  }
  if (typeof picked !== "string") return;
  await loadBatchFolder(state, kind, picked, deps);
}

export function canStartBatch(state: {
  readonly running: boolean;
  readonly scanning: boolean;
  readonly counts: { readonly pending: number };
}): boolean {
  return !state.running && !state.scanning && state.counts.pending > 0;
}

export async function runBatch<S>(state: BatchState, kind: BatchKind<S>, settings: S, deps: BatchDeps) {
  if (!canStartBatch(state)) return;
  // Changes made during the run apply to the next one.
  const taken: S = { ...settings };
  state.running = true;
  state.paused = false;
  try {
    const outputFolder = outputFolderFor(state.items[0].path);
    try {
      await deps.commands.createDirectory(outputFolder);
    } catch (e) {
      if (kind.logsFailures) deps.console.error("Failed to create output folder:", e);
      deps.notify.error("Failed to create output folder");
      return;
    }
    for (let i = 0; i < state.items.length; i++) {
      while (state.paused) await deps.sleep(PAUSE_POLL_MS);
      const row = state.items[i];
      if (!row || row.status !== "pending") continue;
      await runItem(state, kind, taken, deps, outputFolder, i, row);
    }
  } finally {
    state.paused = false;
    state.running = false;
  }
  deps.notify.success(
    `Batch compression completed! ${state.counts.completed}/${state.counts.total} ${kind.noun}s processed.`,
  );
}

async function runItem<S>(
  state: BatchState,
  kind: BatchKind<S>,
  settings: S,
  deps: BatchDeps,
  outputFolder: string,
  i: number,
  row: BatchItem,
) {
  const { commands, activities } = deps;
  const policy = kind.conflictPolicy(settings);
  const target = `${outputFolder}${PATH_SEPARATOR}${targetNameFor(row.name, kind.targetExtension(settings))}`;
  updateRow(state, i, { status: "processing" });

  // With "skip" an existing target is found before anything is encoded.
  if (policy === "skip" && (await exists(commands, target))) {
    updateRow(state, i, { status: "skipped", error: SKIPPED_TEXT });
    return;
  }

  const id = `${kind.activityPrefix}${i}`;
  activities.add({
    id,
    fileName: row.name,
    originalSize: row.originalSize ?? 0,
    compressedSize: null,
    status: "processing",
    timestamp: deps.now(),
    savedBytes: 0,
  });

  let outcome: CompressOutcome | null | undefined;
  try {
    outcome = await kind.compress(row, i, settings);
  } catch (e) {
    if (kind.logsFailures) deps.console.error("Compression error:", e);
    updateRow(state, i, { status: "error", error: e instanceof Error ? e.message : COMPRESSION_FAILED_TEXT });
    activities.fail(id);
    return;
  }
  const filePath = outcome?.filePath;
  if (!filePath) {
    updateRow(state, i, { status: "error", error: COMPRESSION_FAILED_TEXT });
    activities.fail(id);
    return;
  }

  const original = row.originalSize ?? 0;
  let size = 0;
  let sizeKnown = false;
  if (outcome?.compressedSize !== undefined) {
    size = outcome.compressedSize;
    sizeKnown = true;
  } else {
    try {
      size = (await commands.getFileMetadata(filePath)).size;
      sizeKnown = true;
    } catch (e) {
      deps.console.error("Failed to get compressed file metadata:", e);
    }
  }
  const sizes = {
    compressedSize: size,
    compressedSizeFormatted: deps.formatSize(size),
    savingsPercentage: sizeKnown && original > 0 ? ((original - size) / original) * 100 : 0,
  };

  let finalTarget = target;
  if (await exists(commands, target)) {
    if (policy === "skip") {
      // Written by someone else while this item ran; the output stays in
      // the cache folder.
      updateRow(state, i, { status: "skipped", error: SKIPPED_TEXT });
      activities.remove(id);
      return;
    }
    // Only a rule the user chose replaces an earlier output; the move puts
    // the new one in its place in one step, so a move that fails keeps the
    // old output whole.
    if (policy !== "overwrite") finalTarget = await findFreeTargetPath(target, (p) => exists(commands, p));
  }

  try {
    await commands.moveFile(filePath, finalTarget);
  } catch (e) {
    deps.console.error("Failed to move file:", e);
    updateRow(state, i, { status: "error", error: MOVE_FAILED_TEXT, ...sizes });
    activities.fail(id);
    return;
  }

  updateRow(state, i, { status: "completed", progress: 100, error: undefined, ...sizes, ...outcome?.facts });
  if (original > 0 && size > 0) activities.complete(id, original, size);
}

// Row controls, found by path; refused while a run is in progress.
export function skipBatchRow(state: BatchState, path: string) {
  if (state.running) return;
  const i = state.items.findIndex((item) => item.path === path);
  if (i >= 0 && state.items[i].status === "pending") updateRow(state, i, { status: "skipped", error: undefined });
}

export function retryBatchRow(state: BatchState, path: string) {
  if (state.running) return;
  const i = state.items.findIndex((item) => item.path === path);
  const status = i >= 0 ? state.items[i].status : undefined;
  if (status === "error" || status === "skipped")
    updateRow(state, i, { status: "pending", error: undefined, progress: 0 });
}

export function removeBatchRow(state: BatchState, path: string) {
  if (state.running) return;
  removeRow(
    state,
    state.items.findIndex((item) => item.path === path),
  );
}

export function togglePause(state: BatchState) {
  if (state.running) state.paused = !state.paused;
}
