// The compress-image page's tables and the rules its texts follow.

import {
  IMAGE_FORMAT_OF_EXTENSION,
  IMAGE_OUTPUT_CHOICES,
  LOSSY_IMAGE_EXTENSIONS,
  SUPPORTED_EXTENSIONS,
} from "@/commands";

export type ImageFormatKey = (typeof IMAGE_OUTPUT_CHOICES)[number]["key"];

export interface ImageOutputFormat {
  key: ImageFormatKey;
  label: string;
  description: string;
}

export const IMAGE_OUTPUT_FORMATS: readonly ImageOutputFormat[] = IMAGE_OUTPUT_CHOICES.map(
  ({ key, label, description }) => ({ key, label, description }),
);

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

// The output format a picked source selects: its own format's first
// choice ("jpeg" counting as "jpg"; PNG picks the lossy choice). Undefined
// for anything else.
export function formatFollowingSource(extension: string): ImageFormatKey | undefined {
  if (!(SUPPORTED_EXTENSIONS.image as readonly string[]).includes(extension)) return undefined;
  const key = IMAGE_FORMAT_OF_EXTENSION[extension];
  return IMAGE_OUTPUT_FORMATS.find((f) => f.key === key)?.key;
}

// Converting a lossy source to a lossless format usually grows it.
export function conversionWarning(extension: string, format: ImageFormatKey): string | null {
  if (!LOSSY_IMAGE_EXTENSIONS.includes(extension)) return null;
  const src = IMAGE_FORMAT_OF_EXTENSION[extension];
  const target = IMAGE_OUTPUT_CHOICES.find((c) => c.key === format);
  if (!target?.lossless) return null;
  const name = target.label;
  return `Converting ${src.toUpperCase()} to ${name} will likely increase file size. ${name} is a lossless format — use WebP or JPG for smaller files.`;
}

// The result card's saving: one decimal, emerald when smaller, otherwise
// "+" and amber (a result as large as the source reads +0.0%).
export function savingText(originalSize: number, compressedSize: number): { text: string; smaller: boolean } {
  const saving = originalSize > 0 ? ((originalSize - compressedSize) / originalSize) * 100 : 0;
  if (saving > 0) return { text: `${saving.toFixed(1)}%`, smaller: true };
  return { text: `+${Math.abs(saving).toFixed(1)}%`, smaller: false };
}
