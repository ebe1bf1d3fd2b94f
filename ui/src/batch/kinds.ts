// The two kinds of batch: what each sends per item and how it names things.

import { imageTarget, SUPPORTED_EXTENSIONS } from "@/commands";
import type { BatchKind } from "./engine";
import type { ConflictPolicy } from "./types";

export const VIDEO_EXTENSIONS: readonly string[] = SUPPORTED_EXTENSIONS.video;
export const IMAGE_EXTENSIONS: readonly string[] = SUPPORTED_EXTENSIONS.image;

export interface VideoBatchSettings {
  preset: string;
  quality: number;
  outputFormat: string;
  muteAudio: boolean;
  preferredEncoder: string;
  conflictPolicy: ConflictPolicy;
}

export interface VideoBatchRequest {
  videoPath: string;
  convertToExtension: string;
  presetName: string;
  videoId: string;
  shouldMuteVideo: boolean;
  preferredEncoder: string;
  quality: number;
}

export interface VideoBatchAnswer {
  filePath?: string | null;
  actualEncoderLabel?: string;
  didFallbackToCpu?: boolean;
  fallbackReason?: string | null;
}

export function videoBatchKind(
  compressVideo: (request: VideoBatchRequest) => Promise<VideoBatchAnswer | null>,
): BatchKind<VideoBatchSettings> {
  return {
    noun: "video",
    extensions: VIDEO_EXTENSIONS,
    activityPrefix: "batch-",
    logsFailures: true,
    targetExtension: (s) => s.outputFormat,
    conflictPolicy: (s) => s.conflictPolicy,
    async compress(item, index, s) {
      const answer = await compressVideo({
        videoPath: item.path,
        convertToExtension: s.outputFormat,
        presetName: s.preset,
        videoId: `batch-${index}`,
        shouldMuteVideo: s.muteAudio,
        preferredEncoder: s.preferredEncoder,
        quality: s.quality,
      });
      return {
        filePath: answer?.filePath,
        facts: {
          actualEncoderLabel: answer?.actualEncoderLabel,
          didFallbackToCpu: answer?.didFallbackToCpu,
          fallbackReason: answer?.fallbackReason,
        },
      };
    },
  };
}

export interface ImageBatchSettings {
  outputFormat: string;
  quality: number;
  conflictPolicy: ConflictPolicy;
}

export interface ImageBatchRequest {
  imagePath: string;
  convertToExtension: string;
  quality: number;
}

export function imageBatchKind(
  compressImage: (request: ImageBatchRequest) => Promise<{ filePath?: string | null; compressedSize?: number } | null>,
): BatchKind<ImageBatchSettings> {
  return {
    noun: "image",
    extensions: IMAGE_EXTENSIONS,
    activityPrefix: "img-batch-",
    logsFailures: false,
    targetExtension: (s) => imageTarget(s.outputFormat, s.quality).convertToExtension,
    conflictPolicy: (s) => s.conflictPolicy,
    async compress(item, _index, s) {
      const answer = await compressImage({ imagePath: item.path, ...imageTarget(s.outputFormat, s.quality) });
      return { filePath: answer?.filePath, compressedSize: answer?.compressedSize ?? 0 };
    },
  };
}
