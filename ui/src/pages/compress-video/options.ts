// Rules of the options panel that do not depend on how it is drawn.

export const FPS_CHOICES = [24, 25, 30, 50, 60] as const;

export interface Size {
  width: number;
  height: number;
}

// ffmpeg reports rates such as 29.97 or 23.976; people pick whole rates.
export function wholeFps(fps: number | null | undefined): number | undefined {
  return typeof fps === "number" && Number.isFinite(fps) && fps !== 0 ? Math.ceil(fps) : undefined;
}

// What the "Frames Per Second:" select shows: the user's choice, else the
// video's own rate when it is one of the choices, else nothing.
export function fpsSelection(customFps: number | undefined, videoFps: number | undefined): string | undefined {
  const shown = customFps ?? videoFps;
  return shown !== undefined && (FPS_CHOICES as readonly number[]).includes(shown) ? String(shown) : undefined;
}

export function qualityWord(value: number): "Low" | "Medium" | "High" {
  if (value < 50) return "Low";
  if (value < 100) return "Medium";
  return "High";
}

interface CropLike {
  width: number;
  height: number;
}

// The size the custom dimensions keep the shape of: the recorded crop while
// transforms are on (each side falling back to the video's own), else the
// video's frame.
export function baseSize(
  dimensions: Size | undefined,
  shouldTransformVideo: boolean | undefined,
  crop: CropLike | undefined,
): Size | undefined {
  if (!dimensions) return undefined;
  if (!shouldTransformVideo) return dimensions;
  return {
    width: crop && crop.width ? crop.width : dimensions.width,
    height: crop && crop.height ? crop.height : dimensions.height,
  };
}

// A typed width or height turned into a pair in the base size's shape; null
// when the value cannot be a frame size or there is no shape to keep.
export function fitToBase(
  base: Size | undefined,
  side: "width" | "height",
  value: number | null,
): [number, number] | null {
  if (!base || !(base.width > 0) || !(base.height > 0)) return null;
  if (value === null || !Number.isFinite(value) || value <= 0) return null;
  const ratio = base.width / base.height;
  return side === "width" ? [value, Math.round(value / ratio)] : [Math.round(value * ratio), value];
}
