// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { snapshot } from "valtio/vanilla";
import { createVideoJobStore, initialVideoJobState } from "./videoJob";

const DEFAULTS = {
  outputFormat: "mp4",
  presetName: "ironclad",
  shouldMuteVideo: false,
  preferredEncoder: "auto",
  quality: 50,
  shouldEnableQuality: false,
};

function plain<T>(v: T): T {
  return JSON.parse(JSON.stringify(v));
}

function pickedVideo(store: ReturnType<typeof createVideoJobStore>) {
  const s = store.state;
  s.isFileSelected = true;
  s.pathRaw = "/videos/clip.mov";
  s.fileName = "clip.mov";
  s.extension = "mov";
  s.thumbnailPath = "http://x/thumb.jpg";
  s.dimensions = { width: 1280, height: 720 };
  s.fps = 30;
  s.config.convertToExtension = "mov";
  s.config.shouldEnableCustomDimensions = true;
  s.config.customDimensions = [640, 360];
  s.config.shouldTransformVideo = true;
  s.config.transformVideoConfig = {
    transforms: {
      crop: { top: 0, left: 0, width: 0, height: 0 },
      rotate: 0,
      flip: { horizontal: false, vertical: false },
    },
    transformsHistory: [{ type: "rotate", value: -90 }],
  };
}

describe("video job store", () => {
  it("starts from the defaults it is given", () => {
    const store = createVideoJobStore({
      ...DEFAULTS,
      presetName: "thunderbolt",
      quality: 68,
      shouldEnableQuality: true,
    });
    expect(store.state.config).toEqual({
      convertToExtension: "mp4",
      presetName: "thunderbolt",
      shouldDisableCompression: false,
      shouldMuteVideo: false,
      preferredEncoder: "auto",
      quality: 68,
      shouldEnableQuality: true,
    });
    expect(store.state.isFileSelected).toBe(false);
    expect(plain(store.snapshots.beforeCompressionStarted)).toEqual(plain(store.state));
  });

  it("ignores snapshot names it does not know", () => {
    const store = createVideoJobStore(DEFAULTS);
    pickedVideo(store);
    const before = plain(snapshot(store));
    store.takeSnapshot("afterCompression");
    store.timeTravel("afterCompression");
    store.timeTravel("constructor");
    expect(plain(snapshot(store))).toEqual(before);
  });

  it("restores the state taken at the start, as often as asked, losing the edits in between", () => {
    const store = createVideoJobStore(DEFAULTS);
    pickedVideo(store);
    store.takeSnapshot("beforeCompressionStarted");
    const taken = plain(store.state);

    store.state.isCompressing = true;
    store.state.compressionProgress = 42.5;
    store.state.thumbnailPath = "blob:preview";
    store.state.config.transformVideoConfig!.transformsHistory.push({ type: "rotate", value: -90 });
    store.timeTravel("beforeCompressionStarted");
    const first = plain(store.state);
    expect(first).toEqual(taken);
    expect(store.state.compressionProgress).toBe(0);
    expect(store.state.thumbnailPath).toBe("http://x/thumb.jpg");

    store.state.config.quality = 10;
    store.timeTravel("beforeCompressionStarted");
    expect(plain(store.state)).toEqual(first);
    // The kept copy is not the live state: editing one leaves the other.
    store.state.config.transformVideoConfig!.transformsHistory.length = 0;
    expect(store.snapshots.beforeCompressionStarted.config.transformVideoConfig!.transformsHistory).toHaveLength(1);
  });

  it("resets to the initial state, dropping the added keys and the taken snapshot", () => {
    const store = createVideoJobStore(DEFAULTS);
    pickedVideo(store);
    store.takeSnapshot("beforeCompressionStarted");
    store.resetProxy();
    expect(plain(store.state)).toEqual(plain(initialVideoJobState(DEFAULTS)));
    for (const key of ["dimensions", "fps"]) expect(key in store.state).toBe(false);
    for (const key of [
      "customDimensions",
      "shouldEnableCustomDimensions",
      "shouldTransformVideo",
      "transformVideoConfig",
    ])
      expect(key in store.state.config).toBe(false);
    store.timeTravel("beforeCompressionStarted");
    expect(plain(store.state)).toEqual(plain(initialVideoJobState(DEFAULTS)));
  });

  it("does not let a reset share objects with the initial state", () => {
    const store = createVideoJobStore(DEFAULTS);
    store.state.config.quality = 99;
    store.resetProxy();
    store.state.config.quality = 7;
    store.resetProxy();
    expect(store.state.config.quality).toBe(50);
  });
});
