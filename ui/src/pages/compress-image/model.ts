// The compress-image page's tables and the rules its texts follow.

import { SUPPORTED_EXTENSIONS } from "@/commands";

export type ImageFormatKey = "webp" | "jpg" | "png" | "png-lossless" | "gif" | "tiff";

export interface ImageOutputFormat {
  key: ImageFormatKey;
  label: string;
  description: string;
}

export const IMAGE_OUTPUT_FORMATS: readonly ImageOutputFormat[] = [
  { key: "webp", label: "WebP", description: "Best compression" },
  { key: "jpg", label: "JPG", description: "Universal" },
  { key: "png", label: "PNG", description: "Lossy, smaller" },
  { key: "png-lossless", label: "PNG Lossless", description: "Exact quality" },
  { key: "gif", label: "GIF", description: "Animated support" },
  { key: "tiff", label: "TIFF", description: "Lossless archival" },
];

export type QualityLevelKey = "low" | "medium" | "high";

export interface QualityLevel {
  key: QualityLevelKey;
  label: string;
  value: number;
  description: string;
}

export const IMAGE_QUALITY_LEVELS: readonly QualityLevel[] = [
  { key: "low", label: "Low", value: 60, description: "Smallest file size" },
  { key: "medium", label: "Medium", value: 75, description: "Balanced quality & size" },
  { key: "high", label: "High", value: 90, description: "Best quality" },
];


// The output format a picked source selects: its own, "jpeg" counting as
// "jpg"; PNG picks the lossy choice. Undefined for anything else.
export function formatFollowingSource(extension: string): ImageFormatKey | undefined {
  if (!(SUPPORTED_EXTENSIONS.image as readonly string[]).includes(extension)) return undefined;
  const key = extension === "jpeg" ? "jpg" : extension;
  return IMAGE_OUTPUT_FORMATS.find((f) => f.key === key)?.key;
}

// Converting a lossy source to a lossless format usually grows it.
export function conversionWarning(extension: string, format: ImageFormatKey): string | null {
  const src = extension === "jpeg" ? "jpg" : extension;
  if (!["jpg", "webp", "gif"].includes(src)) return null;
  if (format !== "png" && format !== "png-lossless" && format !== "tiff") return null;
  const name = format === "png-lossless" ? "PNG Lossless" : format === "tiff" ? "TIFF" : "PNG";
  return `Converting ${src.toUpperCase()} to ${name} will likely increase file size. ${name} is a lossless format — use WebP or JPG for smaller files.`;
}

// The result card's saving: one decimal, emerald when smaller, otherwise
// "+" and amber (a result as large as the source reads +0.0%).
export function savingText(originalSize: number, compressedSize: number): { text: string; smaller: boolean } {
  const saving = originalSize > 0 ? ((originalSize - compressedSize) / originalSize) * 100 : 0;
  if (saving > 0) return { text: `${saving.toFixed(1)}%`, smaller: true };
  return { text: `+${Math.abs(saving).toFixed(1)}%`, smaller: false };
}
