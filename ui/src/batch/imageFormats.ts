// The image pages' format choice and what it sends to compress_image: the
// lossless PNG choice is png at full quality, "jpg" travels as "jpeg", and
// every other key is sent as it is with the chosen quality.

export type ImageFormatKey = "webp" | "jpg" | "png" | "png-lossless" | "gif" | "tiff";

export function imageCommandArgs(format: string, quality: number): { convertToExtension: string; quality: number } {
  if (format === "png-lossless") return { convertToExtension: "png", quality: 100 };
  if (format === "jpg") return { convertToExtension: "jpeg", quality };
  return { convertToExtension: format, quality };
}
