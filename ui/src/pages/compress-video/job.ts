// The job of the page: start, cancel, save, reveal and discard. Every routine
// reads the store afresh when it runs, never the values of a past render.
import {
  compressVideo,
  COMPRESSION_EVENTS,
  deleteFile,
  emitEventTo,
  getFileMetadata,
  moveFile,
  saveDialog,
  showItemInFileManager,
  toLocalFileUrl,
  type CompressVideoRequest,
} from "@/commands";
import { formatSize } from "@/frame/utils";
import { addActivity, completeActivity, markActivityFailed, removeActivity } from "@/stores/stats";
import { videoJobStore, type CompressedVideo } from "@/stores/videoJob";
import { outputDisplayName } from "./names";
import { notify } from "@/frame/notices";

const BEFORE = "beforeCompressionStarted";

// The id the job is known by everywhere: the thumbnail's, else a made one.
function jobIdOf(id: string | null): string {
  return id ?? `single-${Date.now()}`;
}

// The job this page runs. A cancelled run, or one the page has left behind
// (reset meanwhile), writes nothing when its answer comes.
interface Run {
  jobId: string;
  cancelled: boolean;
}
let currentRun: Run | null = null;

function isCurrent(run: Run): boolean {
  return currentRun === run && !run.cancelled && videoJobStore.state.isCompressing;
}

export function requestFor(s: typeof videoJobStore.state): CompressVideoRequest {
  const c = s.config;
  const request: CompressVideoRequest = {
    videoPath: s.pathRaw!,
    convertToExtension: c.convertToExtension || "mp4",
    presetName: c.shouldDisableCompression ? null : c.presetName,
    videoId: s.id,
    preferredEncoder: c.preferredEncoder || "auto",
    shouldMuteVideo: c.shouldMuteVideo,
  };
  if (c.shouldEnableQuality) request.quality = c.quality;
  if (c.shouldEnableCustomDimensions && c.customDimensions) request.dimensions = [...c.customDimensions];
  if (c.shouldEnableCustomFPS && c.customFPS !== undefined) request.fps = String(c.customFPS);
  if (c.shouldTransformVideo) {
    request.transformsHistory = JSON.parse(JSON.stringify(c.transformVideoConfig?.transformsHistory ?? []));
  }
  return request;
}

export async function startCompression(): Promise<void> {
  const store = videoJobStore;
  const s = store.state;
  if (s.isCompressing || !s.isFileSelected || !s.pathRaw) return;
  const request = requestFor(s);
  const sourceName = s.fileName;
  const sourceSize = s.sizeInBytes;
  const sourceExtension = s.extension;

  store.takeSnapshot(BEFORE);
  s.isCompressing = true;
  const jobId = jobIdOf(s.id);
  const run: Run = { jobId, cancelled: false };
  currentRun = run;
  const recorded = !!sourceName && typeof sourceSize === "number";
  if (recorded) {
    addActivity({
      id: jobId,
      fileName: sourceName!,
      originalSize: sourceSize!,
      compressedSize: null,
      status: "processing",
      timestamp: Date.now(),
      savedBytes: 0,
    });
  }
  const preview = s.config.shouldTransformVideo ? s.config.transformVideoConfig?.previewUrl : undefined;
  if (preview) s.thumbnailPath = preview;

  try {
    const result = await compressVideo(request);
    if (!result) throw new Error("no answer");
    const metadata = await getFileMetadata(result.filePath);
    if (!metadata) throw new Error("no metadata");
    if (!isCurrent(run)) return;

    const compressedVideo: CompressedVideo = {
      fileName: metadata.fileName,
      fileNameToDisplay: outputDisplayName(sourceName ?? metadata.fileName, sourceExtension, metadata.extension),
      pathRaw: result.filePath,
      path: toLocalFileUrl(result.filePath),
      mimeType: metadata.mimeType,
      sizeInBytes: metadata.size,
      size: formatSize(metadata.size),
      extension: metadata.extension,
      actualEncoder: result.actualEncoder,
      actualEncoderLabel: result.actualEncoderLabel ?? null,
      didFallbackToCpu: result.didFallbackToCpu,
      fallbackReason: result.fallbackReason ?? null,
    };
    store.state.isCompressing = false;
    store.state.isCompressionSuccessful = true;
    store.state.compressedVideo = compressedVideo;
    if (result.didFallbackToCpu) {
      notify.error(result.fallbackReason ?? "Selected GPU encoder was unavailable. Compression continued on CPU.");
    }
    if (typeof sourceSize === "number" && typeof metadata.size === "number") {
      completeActivity(jobId, sourceSize, metadata.size);
    }
  } catch (error) {
    if (error === "CANCELLED" || run.cancelled) return;
    if (recorded) markActivityFailed(jobId);
    if (!isCurrent(run)) return;
    notify.error("Something went wrong during compression.");
    store.timeTravel(BEFORE);
  } finally {
    if (currentRun === run) currentRun = null;
  }
}

// Sends the cancel for the running job; true when it went out and the page is
// back where the job started.
export async function cancelCompression(): Promise<boolean> {
  const store = videoJobStore;
  const run = currentRun;
  try {
    await emitEventTo("main", COMPRESSION_EVENTS.cancelInProgressCompression, { videoId: store.state.id });
  } catch {
    notify.error("Cannot cancel compression at this point.");
    return false;
  }
  if (run && currentRun === run) {
    run.cancelled = true;
    removeActivity(run.jobId);
  }
  if (store.state.isCompressing) store.timeTravel(BEFORE);
  return true;
}

export async function saveCompressedVideo(): Promise<void> {
  const store = videoJobStore;
  const video = store.state.compressedVideo;
  if (!video || video.isSaving || video.isSaved) return;
  let target: string | null;
  try {
    target = await saveDialog({
      title: "Choose location to save the compressed video.",
      defaultPath: `vorlintashmer-${video.fileNameToDisplay}`,
    });
  } catch {
    failSave();
    return;
  }
  if (!target) return;
  const current = store.state.compressedVideo;
  if (!current || current.pathRaw !== video.pathRaw) return;
  store.state.compressedVideo = { ...current, isSaving: true, isSaved: false };
  try {
    await moveFile(video.pathRaw, target);
  } catch {
    failSave();
    return;
  }
  const after = store.state.compressedVideo;
  if (after && after.pathRaw === video.pathRaw) {
    store.state.compressedVideo = { ...after, savedPath: target, isSaving: false, isSaved: true };
  }
}

function failSave() {
  notify.error("Could not save video to the given path.");
  const current = videoJobStore.state.compressedVideo;
  if (current) videoJobStore.state.compressedVideo = { ...current, isSaving: false, isSaved: false };
}

export async function revealSavedVideo(): Promise<void> {
  const path = videoJobStore.state.compressedVideo?.savedPath;
  if (!path) return;
  try {
    await showItemInFileManager(path);
  } catch {
    // Nothing to tell: the file is saved where the user chose.
  }
}

// True when leaving this video would lose a result the user has not saved.
export function hasUnsavedResult(s: typeof videoJobStore.state): boolean {
  return s.isCompressionSuccessful && !!s.compressedVideo && !s.compressedVideo.isSaved;
}

// The user lets an unsaved result go: its output and the thumbnail are
// deleted (whatever the outcome), then the page starts afresh.
export async function discardResult(): Promise<void> {
  const s = videoJobStore.state;
  const paths = [s.compressedVideo?.pathRaw, s.thumbnailPathRaw].filter((p): p is string => !!p);
  await Promise.allSettled(paths.map((p) => deleteFile(p)));
  videoJobStore.resetProxy();
}

export function selectNewVideo(): void {
  videoJobStore.resetProxy();
}

export function reconfigure(): void {
  videoJobStore.timeTravel(BEFORE);
}
