// Taking one video in: its file facts and media facts together, then the
// thumbnail whose id becomes the job's id.
import {
  generateVideoThumbnail,
  getFileMetadata,
  getVideoInfo,
  toLocalFileUrl,
  SUPPORTED_EXTENSIONS,
} from "@/commands";
import { formatSize } from "@/frame/utils";
import { videoJobStore } from "@/stores/videoJob";
import { parseDurationMs } from "./duration";
import { notify } from "@/frame/notices";
import { wholeFps } from "./options";

// Only files larger than this can hold a video worth compressing.
export const MIN_VIDEO_BYTES = 1000;

// The extension as the drop check sees it: the text after the last ".", or
// the whole path when there is none, in lower case.
export function droppedExtension(path: string): string {
  const dot = path.lastIndexOf(".");
  return (dot === -1 ? path : path.slice(dot + 1)).toLowerCase();
}

export function isVideoPath(path: string): boolean {
  return (SUPPORTED_EXTENSIONS.video as readonly string[]).includes(droppedExtension(path));
}

export async function takeInVideo(path: string | null | undefined): Promise<void> {
  if (!path) {
    notify.error("Invalid file selected.");
    return;
  }
  const store = videoJobStore;
  // One job at a time: a file arriving while one runs is not taken.
  if (store.state.isCompressing) return;

  try {
    const [metadata, info] = await Promise.all([getFileMetadata(path), getVideoInfo(path)]);
    if (!metadata || (typeof metadata.size === "number" && metadata.size <= MIN_VIDEO_BYTES)) {
      notify.error("Invalid file.");
      return;
    }
    if (store.state.isCompressing || store.state.isFileSelected) return;

    const s = store.state;
    s.isFileSelected = true;
    s.pathRaw = path;
    s.path = toLocalFileUrl(path);
    s.fileName = metadata.fileName;
    s.mimeType = metadata.mimeType;
    s.sizeInBytes = metadata.size;
    s.size = formatSize(metadata.size);
    s.isThumbnailGenerating = true;
    s.extension = metadata.extension ? metadata.extension.toLowerCase() : metadata.extension;
    if (metadata.extension) s.config.convertToExtension = metadata.extension.toLowerCase();

    if (!info || !info.dimensions) throw new Error("the video has no picture");
    s.dimensions = { width: info.dimensions[0], height: info.dimensions[1] };
    const ms = parseDurationMs(info.duration);
    if (ms > 0) {
      s.videDurationRaw = info.duration;
      s.videoDurationMilliseconds = ms;
    }
    const fps = wholeFps(info.fps);
    if (fps !== undefined) s.fps = fps;

    const thumbnail = await generateVideoThumbnail(path);
    // The user may have discarded the file while the thumbnail was made.
    if (store.state.pathRaw !== path) return;
    store.state.isThumbnailGenerating = false;
    store.state.id = thumbnail.id;
    store.state.thumbnailPathRaw = thumbnail.filePath;
    store.state.thumbnailPath = toLocalFileUrl(thumbnail.filePath);
  } catch {
    if (store.state.pathRaw === path || !store.state.isFileSelected) {
      store.resetProxy();
      notify.error("File seems to be corrupted.");
    }
  }
}
