// What the compress-image page does, over a state object it mutates (the
// page hands it an observable one) and an injected command layer.
//
// A compression result belongs to the image it was started for: one that
// arrives after that image was replaced, removed or the page was left is
// deleted from the cache folder instead of being shown.

import { imageTarget, SUPPORTED_EXTENSIONS } from "@/commands";
import { formatFollowingSource, IMAGE_QUALITY_LEVELS, type ImageFormatKey, type QualityLevelKey } from "./model";

export interface SelectedImage {
  path: string;
  name: string;
  size: number;
  sizeFormatted: string;
  previewUrl: string;
  extension: string;
}

export interface ImageResult {
  fileName: string;
  filePath: string;
  originalSize?: number;
  compressedSize: number;
}

export interface ImageOptions {
  outputFormat: ImageFormatKey;
  quality: number;
  qualityPreset: QualityLevelKey | "custom";
}

export interface CompressImageState {
  selectedImage: SelectedImage | null;
  compressing: boolean;
  result: ImageResult | null;
  saved: boolean;
  imageOptions: ImageOptions;
}

export function initialCompressImageState(): CompressImageState {
  return {
    selectedImage: null,
    compressing: false,
    result: null,
    saved: false,
    imageOptions: { outputFormat: "webp", quality: 75, qualityPreset: "medium" },
  };
}

export interface CompressImageDeps {
  openDialog(options: Record<string, unknown>): Promise<unknown>;
  getFileMetadata(path: string): Promise<{ fileName: string; extension?: string | null; size: number }>;
  toLocalFileUrl(path: string): string;
  compressImage(request: { imagePath: string; convertToExtension: string; quality: number }): Promise<ImageResult>;
  moveFile(from: string, to: string): Promise<unknown>;
  deleteFile(path: string): Promise<unknown>;
  formatSize(bytes?: number): string;
  notify: { success(text: string): void; error(text: string): void };
}

export const PICK_DIALOG = {
  multiple: false,
  title: "Select an image to compress",
  filters: [{ name: "Images", extensions: [...SUPPORTED_EXTENSIONS.image] }],
};
export const SAVE_DIALOG = { directory: true, multiple: false, title: "Select save location" };

export function createCompressImageController(state: CompressImageState, deps: CompressImageDeps) {
  // Which picked image is shown; a job remembers the one it started for.
  let shown = 0;
  let disposed = false;

  async function select(path: string) {
    const meta = await deps.getFileMetadata(path);
    const extension = (meta.extension ?? "").toLowerCase();
    shown++;
    state.selectedImage = {
      path,
      name: meta.fileName,
      size: meta.size,
      sizeFormatted: deps.formatSize(meta.size),
      previewUrl: deps.toLocalFileUrl(path),
      extension,
    };
    state.result = null;
    state.saved = false;
    state.compressing = false;
    const follow = formatFollowingSource(extension);
    if (follow) state.imageOptions.outputFormat = follow;
  }

  return {
    async pick() {
      try {
        const path = await deps.openDialog(PICK_DIALOG);
        if (typeof path !== "string") return;
        await select(path);
      } catch {
        deps.notify.error("Failed to select image");
      }
    },

    // A drop on the page picks the first dropped file when it is an image.
    async drop(paths: readonly string[]) {
      const path = paths[0];
      if (!path) return;
      const dot = path.lastIndexOf(".");
      const ext = dot > path.lastIndexOf("/") ? path.slice(dot + 1).toLowerCase() : "";
      if (!formatFollowingSource(ext)) {
        deps.notify.error("Failed to select image");
        return;
      }
      try {
        await select(path);
      } catch {
        deps.notify.error("Failed to select image");
      }
    },

    remove() {
      shown++;
      state.selectedImage = null;
      state.result = null;
      state.saved = false;
      state.compressing = false;
    },

    setFormat(format: ImageFormatKey) {
      state.imageOptions.outputFormat = format;
    },

    setLevel(key: QualityLevelKey) {
      const level = IMAGE_QUALITY_LEVELS.find((l) => l.key === key);
      if (!level) return;
      state.imageOptions.quality = level.value;
      state.imageOptions.qualityPreset = key;
    },

    setQuality(quality: number) {
      state.imageOptions.quality = Math.min(100, Math.max(10, Math.round(quality)));
      state.imageOptions.qualityPreset = "custom";
    },

    async compress() {
      const image = state.selectedImage;
      if (!image || state.compressing) return;
      const mine = shown;
      const current = () => !disposed && shown === mine;
      state.compressing = true;
      state.result = null;
      state.saved = false;
      const { outputFormat, quality } = state.imageOptions;
      try {
        const result = await deps.compressImage({ imagePath: image.path, ...imageTarget(outputFormat, quality) });
        if (!current()) {
          await deps.deleteFile(result.filePath).catch(() => undefined);
          return;
        }
        state.result = result;
        deps.notify.success("Image compressed successfully!");
      } catch (e) {
        if (current()) deps.notify.error(e instanceof Error ? e.message : "Compression failed");
      } finally {
        if (current()) state.compressing = false;
      }
    },

    async save() {
      const result = state.result;
      if (!result) return;
      try {
        const folder = await deps.openDialog(SAVE_DIALOG);
        if (typeof folder !== "string") return;
        await deps.moveFile(result.filePath, `${folder}/${result.fileName}`);
        if (state.result === result) state.saved = true;
        deps.notify.success("Image saved!");
      } catch {
        deps.notify.error("Failed to save image");
      }
    },

    // The page is left: a job still running has nobody to show its result.
    dispose() {
      disposed = true;
    },
  };
}

export type CompressImageController = ReturnType<typeof createCompressImageController>;
