// Everything the compress-video page knows about its one video: the file, its
// facts, the options of the next job, a running job and its result. It is
// made once when the page script loads and outlives the route, so leaving the
// page during a job and coming back shows the same job (or its outcome).
import { proxy } from "valtio/vanilla";
import { deepClone } from "valtio/vanilla/utils";
import { readCompressionDefaults } from "./compressionDefaults";

export interface CropRect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface FlipState {
  horizontal: boolean;
  vertical: boolean;
}

export type TransformEntry =
  { type: "crop"; value: CropRect } | { type: "rotate"; value: number } | { type: "flip"; value: FlipState };

export interface VideoTransforms {
  crop: CropRect;
  rotate: number;
  flip: FlipState;
}

export interface TransformVideoConfig {
  transforms: VideoTransforms;
  previewUrl?: string;
  transformsHistory: TransformEntry[];
}

export interface VideoJobConfig {
  convertToExtension: string;
  presetName: string;
  shouldDisableCompression: boolean;
  shouldMuteVideo: boolean;
  preferredEncoder: string;
  quality: number;
  shouldEnableQuality: boolean;
  shouldEnableCustomDimensions?: boolean;
  customDimensions?: [number, number];
  shouldEnableCustomFPS?: boolean;
  customFPS?: number;
  shouldTransformVideo?: boolean;
  transformVideoConfig?: TransformVideoConfig;
}

export interface CompressedVideo {
  fileName: string;
  fileNameToDisplay: string;
  pathRaw: string;
  path: string;
  mimeType: string;
  sizeInBytes: number;
  size: string;
  extension: string;
  actualEncoder: string;
  actualEncoderLabel: string | null;
  didFallbackToCpu: boolean;
  fallbackReason: string | null;
  isSaving?: boolean;
  isSaved?: boolean;
  savedPath?: string;
}

export interface VideoJobState {
  id: string | null;
  isFileSelected: boolean;
  pathRaw: string | null;
  path: string | null;
  fileName: string | null;
  mimeType: string | null;
  sizeInBytes: number | null;
  size: string | null;
  extension: string | null;
  thumbnailPathRaw: string | null;
  thumbnailPath: string | null;
  isThumbnailGenerating: boolean;
  videoDurationMilliseconds: number | null;
  videDurationRaw: string | null;
  isCompressing: boolean;
  isCompressionSuccessful: boolean;
  compressedVideo: CompressedVideo | null;
  compressionProgress: number;
  config: VideoJobConfig;
  dimensions?: { width: number; height: number };
  fps?: number;
}

export const SNAPSHOT_NAMES = { beforeCompressionStarted: "beforeCompressionStarted" } as const;
export type SnapshotName = keyof typeof SNAPSHOT_NAMES;

function isSnapshotName(name: unknown): name is SnapshotName {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(SNAPSHOT_NAMES, name);
}

export interface DefaultsForVideoJob {
  outputFormat: string;
  presetName: string;
  shouldMuteVideo: boolean;
  preferredEncoder: string;
  quality: number;
  shouldEnableQuality: boolean;
}

export function initialVideoJobState(defaults: DefaultsForVideoJob): VideoJobState {
  return {
    id: null,
    isFileSelected: false,
    pathRaw: null,
    path: null,
    fileName: null,
    mimeType: null,
    sizeInBytes: null,
    size: null,
    extension: null,
    thumbnailPathRaw: null,
    thumbnailPath: null,
    isThumbnailGenerating: false,
    videoDurationMilliseconds: null,
    videDurationRaw: null,
    isCompressing: false,
    isCompressionSuccessful: false,
    compressedVideo: null,
    compressionProgress: 0,
    config: {
      convertToExtension: defaults.outputFormat,
      presetName: defaults.presetName,
      shouldDisableCompression: false,
      shouldMuteVideo: defaults.shouldMuteVideo,
      preferredEncoder: defaults.preferredEncoder,
      quality: defaults.quality,
      shouldEnableQuality: defaults.shouldEnableQuality,
    },
  };
}

export interface VideoJobStore {
  state: VideoJobState;
  snapshots: Record<SnapshotName, VideoJobState>;
  takeSnapshot(name: string): void;
  timeTravel(name: string): void;
  resetProxy(): void;
}

export function createVideoJobStore(defaults: DefaultsForVideoJob): VideoJobStore {
  // Never handed out: every use copies them, so they stay as made.
  const initialState = initialVideoJobState(defaults);
  const initialSnapshots = { beforeCompressionStarted: deepClone(initialState) };

  const store: VideoJobStore = proxy<VideoJobStore>({
    state: deepClone(initialState),
    snapshots: deepClone(initialSnapshots),
    takeSnapshot(name: string) {
      if (isSnapshotName(name)) store.snapshots[name] = deepClone(store.state);
    },
    timeTravel(name: string) {
      if (isSnapshotName(name)) store.state = deepClone(store.snapshots[name]);
    },
    resetProxy() {
      store.state = deepClone(initialState);
      store.snapshots = deepClone(initialSnapshots);
    },
  });
  return store;
}

export const videoJobStore = createVideoJobStore(readCompressionDefaults());
