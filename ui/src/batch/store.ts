// The two batch lists live here, not in their pages: a run goes on when its
// page is left and is shown again, running, when the page is opened again.
// A page opened while no run is in progress starts afresh.

import { proxy } from "valtio";
import * as commands from "@/commands";
import { notify } from "@/frame/notices";
import { formatSize } from "@/frame/utils";
import { addActivity, completeActivity, markActivityFailed, removeActivity } from "@/stores/stats";
import type { BatchDeps } from "./engine";
import { imageBatchKind, videoBatchKind } from "./kinds";
import { setBatchRows } from "./rows";
import { emptyBatchState, type BatchState } from "./types";

function batchState() {
  const state = proxy<BatchState>(emptyBatchState());
  setBatchRows(state, []);
  return state;
}

export const videoBatchState = batchState();
export const imageBatchState = batchState();

export const videoKind = videoBatchKind((request) => commands.compressVideo(request));
export const imageKind = imageBatchKind((request) => commands.compressImage(request));

export const batchDeps: BatchDeps = {
  commands: {
    openDialog: (options) => commands.openDialog(options),
    readDir: (path) => commands.readDir(path),
    getFileMetadata: (path) => commands.getFileMetadata(path),
    createDirectory: (path) => commands.createDirectory(path),
    moveFile: (from, to) => commands.moveFile(from, to),
  },
  activities: {
    add: (activity) => addActivity(activity),
    complete: (id, originalSize, compressedSize) => completeActivity(id, originalSize, compressedSize),
    fail: markActivityFailed,
    remove: removeActivity,
  },
  notify: { success: (text) => void notify.success(text), error: (text) => void notify.error(text) },
  formatSize,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
  console,
};

export function openBatchPage(state: BatchState) {
  if (state.running || state.scanning) return;
  Object.assign(state, emptyBatchState());
  setBatchRows(state, []);
}
