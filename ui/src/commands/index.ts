// The page's only road to the native side: one thin wrapper per command, the
// dialogs, the folder listing, the events and local-file addresses. Every
// wrapper hands back the call's promise unchanged: a failed command rejects
// with its error text as a plain string, and each page decides what that means.
import * as bridge from "@/bridge";
import { IMAGE_EXTENSIONS, IMAGE_OUTPUT_CHOICES } from "./imageFormats";

export type { DirEntry, DialogFilter, OpenDialogOptions, SaveDialogOptions, UnlistenFn, BridgeEvent } from "@/bridge";
// The names of every command the native side registers, generated from its
// tables: a wrapper can only call one of these.
export type { Command, OwnCommand, OwnCommandKeys, ShellCommand } from "./registry";
export type { CommandArguments } from "@/bridge";
// The image formats' lists, generated from the image library's format table.
export * from "./imageFormats";

export const SUPPORTED_EXTENSIONS = {
  video: ["mp4", "mov", "mkv", "webm", "avi"],
  image: IMAGE_EXTENSIONS,
} as const;

export type VideoExtension = (typeof SUPPORTED_EXTENSIONS.video)[number];
export type ImageExtension = (typeof SUPPORTED_EXTENSIONS.image)[number];

export const PRESET_NAMES = ["ironclad", "thunderbolt"] as const;
export type PresetName = (typeof PRESET_NAMES)[number];

export const COMPRESSION_EVENTS = {
  videoCompressionProgress: "VideoCompressionProgress",
  cancelInProgressCompression: "CancelInProgressCompression",
} as const;

// The window's drag-and-drop events (enter, leave and drop are listened to).
export const DRAG_EVENTS = bridge.DRAG_EVENTS;
export type DragDropPayload = bridge.DragDropPayload;

// The native side's answers, with the keys it writes.
export type Dimensions = [number, number];

export interface FileMetadata {
  path: string;
  fileName: string;
  mimeType: string;
  extension: string;
  size: number;
}

export interface VideoThumbnail {
  id: string;
  fileName: string;
  filePath: string;
}

export interface VideoInfo {
  duration: string | null;
  dimensions: Dimensions | null;
  fps: number | null;
}

export interface EncoderInfo {
  id: string;
  label: string;
  isHardware: boolean;
}

export interface VideoCompressionResult {
  fileName: string;
  filePath: string;
  actualEncoder: string;
  actualEncoderLabel: string;
  didFallbackToCpu: boolean;
  fallbackReason: string | null;
}

export interface ImageCompressionResult {
  fileName: string;
  filePath: string;
  originalSize: number;
  compressedSize: number;
}

export interface VideoCompressionProgressPayload {
  videoId: string;
  fileName: string;
  currentDuration: string;
}

export interface CancelInProgressCompressionPayload {
  videoId: string;
}

// One transform of the editor, as the native argument builder reads it.
export type TransformStep = Record<string, unknown>;

export interface CompressVideoRequest {
  videoPath: string;
  convertToExtension?: string | null;
  presetName?: string | null;
  videoId?: string | null;
  preferredEncoder?: string;
  shouldMuteVideo?: boolean;
  quality?: number;
  fps?: string;
  dimensions?: readonly [number, number];
  transformsHistory?: TransformStep[];
}

export interface CompressImageRequest {
  imagePath: string;
  convertToExtension: string;
  quality: number;
  dimensions?: readonly [number, number];
}

// Above 100: the native side then uses its own default quality.
export const DEFAULT_QUALITY = 101;

function roundDimensions(d: readonly [number, number]): Dimensions {
  // Math.round rounds halves upward, which is the rule for both sides.
  return [Math.round(d[0]), Math.round(d[1])];
}

function withoutUndefined<T extends object>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;
}

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

export function compressVideoArguments(r: CompressVideoRequest): bridge.CommandArguments<"compress_video"> {
  const args: Mutable<bridge.CommandArguments<"compress_video">> = {
    videoPath: r.videoPath,
    convertToExtension: r.convertToExtension ?? "mp4",
  };
  // null means "no preset" and travels; a missing preset is left out.
  if ("presetName" in r) args.presetName = r.presetName;
  args.videoId = r.videoId;
  args.preferredEncoder = r.preferredEncoder;
  args.shouldMuteVideo = r.shouldMuteVideo ?? false;
  args.quality = r.quality ?? DEFAULT_QUALITY;
  args.fps = r.fps;
  if (r.dimensions) args.dimensions = roundDimensions(r.dimensions);
  args.transformsHistory = r.transformsHistory;
  return withoutUndefined(args);
}

export function compressVideo(request: CompressVideoRequest): Promise<VideoCompressionResult> {
  return bridge.invoke("compress_video", compressVideoArguments(request));
}

export function generateVideoThumbnail(videoPath: string): Promise<VideoThumbnail> {
  return bridge.invoke("generate_video_thumbnail", { videoPath });
}

export function getVideoInfo(videoPath: string): Promise<VideoInfo> {
  return bridge.invoke("get_video_info", { videoPath });
}

export function getAvailableVideoEncoders(): Promise<EncoderInfo[] | null> {
  return bridge.invoke("get_available_video_encoders");
}

export function getFileMetadata(filePath: string): Promise<FileMetadata> {
  return bridge.invoke("get_file_metadata", { filePath });
}

export function moveFile(from: string, to: string): Promise<null> {
  return bridge.invoke("move_file", { from, to });
}

export function deleteFile(path: string): Promise<null> {
  return bridge.invoke("delete_file", { path });
}

export function showItemInFileManager(path: string): Promise<null> {
  return bridge.invoke("show_item_in_file_manager", { path });
}

export function deleteCache(): Promise<null> {
  return bridge.invoke("delete_cache");
}

export function createDirectory(path: string): Promise<null> {
  return bridge.invoke("create_directory", { path });
}

export function compressImageArguments(r: CompressImageRequest): bridge.CommandArguments<"compress_image"> {
  const args: Mutable<bridge.CommandArguments<"compress_image">> = {
    imagePath: r.imagePath,
    convertToExtension: r.convertToExtension,
    quality: r.quality,
  };
  if (r.dimensions) args.dimensions = roundDimensions(r.dimensions);
  return withoutUndefined(args);
}

export function compressImage(request: CompressImageRequest): Promise<ImageCompressionResult> {
  return bridge.invoke("compress_image", compressImageArguments(request));
}

// The image pages' format choice as the command's target: the choice's
// extension and the quality it always asks ("png-lossless" is PNG at 100,
// "jpg" the encoder's "jpeg"); any other key as it is.
export function imageTarget(formatKey: string, quality: number): { convertToExtension: string; quality: number } {
  const choice = IMAGE_OUTPUT_CHOICES.find((c) => c.key === formatKey);
  if (choice) return { convertToExtension: choice.extension, quality: choice.quality ?? quality };
  return { convertToExtension: formatKey, quality };
}

export const openDialog = bridge.openDialog;
export const saveDialog = bridge.saveDialog;
export const readDir = bridge.readDir;
export const toLocalFileUrl = bridge.toLocalFileUrl;

// Registers `handler` for `event` from any source; resolves to the function
// that removes exactly this registration.
export function listenEvent<T>(event: string, handler: bridge.EventHandler<T>): Promise<bridge.UnlistenFn> {
  return bridge.listen(event, handler);
}

export function emitEventTo(label: string, event: string, payload?: unknown): Promise<void> {
  return bridge.emitTo(label, event, payload);
}
