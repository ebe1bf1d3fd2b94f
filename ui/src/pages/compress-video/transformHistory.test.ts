import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { proxy } from "valtio/vanilla";
import type { CropRect, VideoJobConfig } from "../../stores/videoJob";
import {
  appendEdit,
  coversWhole,
  FLIP_VERTICAL,
  ROTATE_LEFT,
  TransformRecorder,
  turnedSize,
  type CropperReadout,
} from "./transformHistory";

const WHOLE: CropRect = { top: 0, left: 0, width: 1280, height: 720 };

function setup() {
  const config = proxy<VideoJobConfig>({
    convertToExtension: "mp4",
    presetName: "ironclad",
    shouldDisableCompression: false,
    shouldMuteVideo: false,
    preferredEncoder: "auto",
    quality: 50,
    shouldEnableQuality: false,
    shouldTransformVideo: true,
  });
  const cropper: CropperReadout = {
    coordinates: { ...WHOLE },
    rotate: 0,
    flip: { horizontal: false, vertical: false },
  };
  const live = new Set<string>();
  let made = 0;
  const recorder = new TransformRecorder({
    config: () => config,
    read: () => ({ ...cropper, coordinates: cropper.coordinates && { ...cropper.coordinates } }),
    drawPng: async () => new Blob(["png"]),
    createUrl: () => {
      const url = `blob:preview-${++made}`;
      live.add(url);
      return url;
    },
    revokeUrl: (url) => live.delete(url),
  });
  // The cropper reports a change; the recorder waits for calm.
  const move = (crop: Partial<CropRect>) => {
    cropper.coordinates = { ...cropper.coordinates!, ...crop };
    recorder.changed();
  };
  const history = () => config.transformVideoConfig?.transformsHistory.map((e) => JSON.parse(JSON.stringify(e))) ?? [];
  return { config, cropper, recorder, move, history, live };
}

// Lets the timer fire and the drawing (a promise) settle.
async function pass(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

describe("transform history", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("records the first placement as a whole-picture crop with a preview", async () => {
    const t = setup();
    t.recorder.changed();
    await pass(499);
    expect(t.config.transformVideoConfig).toBeUndefined();
    await pass(1);
    expect(t.history()).toEqual([{ type: "crop", value: WHOLE }]);
    expect(t.config.transformVideoConfig!.previewUrl).toBe("blob:preview-1");
    expect(t.config.transformVideoConfig!.transforms.crop).toEqual(WHOLE);
  });

  it("appends every left turn, never collapsing them", () => {
    const t = setup();
    appendEdit(t.config, ROTATE_LEFT);
    appendEdit(t.config, ROTATE_LEFT);
    expect(t.history()).toEqual([
      { type: "rotate", value: -90 },
      { type: "rotate", value: -90 },
    ]);
    expect(t.config.transformVideoConfig!.transforms.crop).toEqual({ top: 0, left: 0, width: 0, height: 0 });
  });

  it("puts a flip before the crop of a drag that follows it", async () => {
    const t = setup();
    t.recorder.changed();
    await pass(500);
    appendEdit(t.config, FLIP_VERTICAL);
    t.cropper.flip = { horizontal: false, vertical: true };
    t.recorder.changed();
    await pass(200);
    t.move({ left: 100, width: 1180 });
    await pass(500);
    expect(t.history()).toEqual([
      { type: "crop", value: WHOLE },
      { type: "flip", value: { horizontal: false, vertical: true } },
      { type: "crop", value: { top: 0, left: 100, width: 1180, height: 720 } },
    ]);
    expect(t.config.transformVideoConfig!.transforms.flip).toEqual({ horizontal: false, vertical: true });
  });

  it("makes one crop entry of a three-second drag, 500 ms after it stops", async () => {
    const t = setup();
    t.recorder.changed();
    await pass(500);
    for (let i = 1; i <= 60; i++) {
      t.move({ top: i, height: 720 - i });
      await pass(50);
    }
    expect(t.history()).toHaveLength(1);
    await pass(450);
    expect(t.history()).toEqual([
      { type: "crop", value: WHOLE },
      { type: "crop", value: { top: 60, left: 0, width: 1280, height: 660 } },
    ]);
  });

  it("appends nothing when the frame comes back to the recorded rectangle", async () => {
    const t = setup();
    t.recorder.changed();
    await pass(500);
    t.move({ left: 40 });
    await pass(300);
    t.move({ left: 0 });
    await pass(500);
    expect(t.history()).toEqual([{ type: "crop", value: WHOLE }]);
    // A new preview all the same, and the old one released.
    expect([...t.live]).toEqual(["blob:preview-2"]);
  });

  it("keeps one live preview URL however many recordings run", async () => {
    const t = setup();
    for (let i = 0; i < 5; i++) {
      t.move({ width: 1000 + i });
      await pass(500);
    }
    expect(t.live.size).toBe(1);
    expect([...t.live][0]).toBe(t.config.transformVideoConfig!.previewUrl);
  });

  it("drops a change still waiting when the editor goes away", async () => {
    const t = setup();
    t.recorder.changed();
    await pass(500);
    t.move({ width: 640 });
    await pass(200);
    t.recorder.dispose();
    await pass(1000);
    expect(t.history()).toEqual([{ type: "crop", value: WHOLE }]);
  });

  it("records nothing once the Transform switch is off", async () => {
    const t = setup();
    t.recorder.changed();
    t.config.shouldTransformVideo = false;
    await pass(500);
    expect(t.config.transformVideoConfig).toBeUndefined();
  });

  it("leaves the record and its shown preview alone when a job starts while the picture is drawn", async () => {
    const t = setup();
    t.recorder.changed();
    await pass(500);
    const before = JSON.parse(JSON.stringify(t.config.transformVideoConfig));
    let jobStarted = false;
    let draw: (picture: Blob) => void = () => {};
    const revoked: string[] = [];
    const slow = new TransformRecorder({
      config: () => t.config,
      read: () => ({ coordinates: { ...WHOLE, width: 900 }, rotate: 0, flip: { horizontal: false, vertical: false } }),
      drawPng: () => new Promise<Blob>((resolve) => (draw = resolve)),
      createUrl: () => "blob:late",
      revokeUrl: (url) => revoked.push(url),
      frozen: () => jobStarted,
    });
    slow.changed();
    await pass(500);
    jobStarted = true;
    draw(new Blob(["png"]));
    await pass(0);
    expect(revoked).toEqual([]);
    expect(JSON.parse(JSON.stringify(t.config.transformVideoConfig))).toEqual(before);
  });

  it("records nothing when the cropper has no state to read", async () => {
    const t = setup();
    t.cropper.coordinates = null;
    t.recorder.changed();
    await pass(500);
    expect(t.config.transformVideoConfig).toBeUndefined();
  });
});

describe("a turn of the whole picture", () => {
  it.each([
    [0, { width: 640, height: 360 }],
    [-90, { width: 360, height: 640 }],
    [-180, { width: 640, height: 360 }],
    [-270, { width: 360, height: 640 }],
    [90, { width: 360, height: 640 }],
  ])("a picture turned by %i degrees shows as %o", (rotate, size) => {
    expect(turnedSize({ width: 640, height: 360 }, rotate)).toEqual(size);
  });

  it.each([
    ["the whole picture", { top: 0, left: 0, width: 640, height: 360 }, true],
    ["the whole picture in fractions ffmpeg rounds away", { top: 0.3, left: -0.2, width: 639.8, height: 359.9 }, true],
    ["a frame a pixel short", { top: 0, left: 0, width: 639, height: 360 }, false],
    ["a frame moved down", { top: 2, left: 0, width: 640, height: 358 }, false],
    ["a square cut of it", { top: 0, left: 140, width: 360, height: 360 }, false],
  ])("%s: %o covers it: %s", (_, crop, whole) => {
    expect(coversWhole(crop, { width: 640, height: 360 })).toBe(whole);
  });

  it("knows no whole of a picture without a size or a frame", () => {
    expect(coversWhole(null, { width: 640, height: 360 })).toBe(false);
    expect(coversWhole(WHOLE, { width: 0, height: 0 })).toBe(false);
  });
});
