// The transform editor's record keeping, apart from the cropper that feeds it:
// button edits go into the history at once; the cropper's own changes are
// recorded only after they have been still for a while, so a drag becomes one
// crop entry and the PNG preview is not encoded on every pointer movement.
import type { CropRect, FlipState, TransformEntry, VideoJobConfig, VideoTransforms } from "../../stores/videoJob";

export const RECORD_DELAY_MS = 500;

export const ROTATE_LEFT: TransformEntry = { type: "rotate", value: -90 };
export const FLIP_VERTICAL: TransformEntry = { type: "flip", value: { horizontal: false, vertical: true } };
export const FLIP_HORIZONTAL: TransformEntry = { type: "flip", value: { horizontal: true, vertical: false } };

function placeholderTransforms(): VideoTransforms {
  return { crop: { top: 0, left: 0, width: 0, height: 0 }, rotate: 0, flip: { horizontal: false, vertical: false } };
}

function isPlaceholder(crop: CropRect): boolean {
  return crop.top === 0 && crop.left === 0 && crop.width === 0 && crop.height === 0;
}

function sameCrop(a: CropRect, b: CropRect): boolean {
  return a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height;
}

export interface PictureSize {
  width: number;
  height: number;
}

// The picture's size as the cropper shows it: a quarter turn swaps the sides.
export function turnedSize(picture: PictureSize, rotate: number): PictureSize {
  const quarter = Math.round(rotate / 90) % 2 !== 0;
  return quarter ? { width: picture.height, height: picture.width } : { width: picture.width, height: picture.height };
}

// Whether a crop keeps the whole of a picture of this size once ffmpeg has
// rounded its edges to whole pixels.
export function coversWhole(crop: CropRect | null | undefined, picture: PictureSize): boolean {
  if (!crop || !picture.width || !picture.height) return false;
  return (
    Math.round(crop.left) <= 0 &&
    Math.round(crop.top) <= 0 &&
    Math.round(crop.left + crop.width) >= picture.width &&
    Math.round(crop.top + crop.height) >= picture.height
  );
}

// Appends a button's edit, creating the record around it when there is none.
export function appendEdit(config: VideoJobConfig, entry: TransformEntry): void {
  const record = config.transformVideoConfig;
  if (record) record.transformsHistory.push(structuredClone(entry));
  else
    config.transformVideoConfig = { transforms: placeholderTransforms(), transformsHistory: [structuredClone(entry)] };
}

export interface CropperReadout {
  coordinates: CropRect | null;
  rotate: number;
  flip: FlipState;
}

export interface RecorderParts {
  // The live options of the store, read afresh each time (a restore replaces them).
  config(): VideoJobConfig;
  read(): CropperReadout | null;
  drawPng(): Promise<Blob | null>;
  createUrl(picture: Blob): string;
  revokeUrl(url: string): void;
  // A job has started: its record (and the preview it shows) stays as it was.
  frozen?(): boolean;
  delayMs?: number;
}

export class TransformRecorder {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private disposed = false;

  constructor(private readonly parts: RecorderParts) {}

  // Every change the cropper reports restarts the wait.
  changed(): void {
    if (this.disposed) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.record();
    }, this.parts.delayMs ?? RECORD_DELAY_MS);
  }

  // The editor goes away (a job starts, the switch goes off, the page is
  // left): a change still waiting is not recorded.
  dispose(): void {
    this.disposed = true;
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  async record(): Promise<void> {
    const state = this.parts.read();
    if (!state || !state.coordinates) return;
    const picture = await this.parts.drawPng();
    const config = this.parts.config();
    // The picture is drawn asynchronously; a job started meanwhile already
    // shows the current preview, which must not be released under it.
    if (this.disposed || !config.shouldTransformVideo || this.parts.frozen?.()) return;

    const { top, left, width, height } = state.coordinates;
    const crop = { top, left, width, height };
    const record = config.transformVideoConfig;
    const history = record ? [...record.transformsHistory] : [];
    if (!record || isPlaceholder(record.transforms.crop) || !sameCrop(record.transforms.crop, crop)) {
      history.push({ type: "crop", value: { ...crop } });
    }

    let previewUrl = record?.previewUrl;
    if (picture) {
      if (previewUrl) this.parts.revokeUrl(previewUrl);
      previewUrl = this.parts.createUrl(picture);
    }
    config.transformVideoConfig = {
      transforms: {
        crop,
        rotate: state.rotate,
        flip: { horizontal: state.flip.horizontal, vertical: state.flip.vertical },
      },
      ...(previewUrl === undefined ? {} : { previewUrl }),
      transformsHistory: history,
    };
  }
}
