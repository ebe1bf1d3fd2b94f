import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { NativeBridge } from "@/bridge";
import * as commands from "./index";

type Call = { cmd: string; args: Record<string, unknown> };

// A stand-in for the shell's bridge that records the JSON each call sends.
function fakeBridge(answers: Record<string, () => Promise<unknown>> = {}) {
  const calls: Call[] = [];
  const native = {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return (answers[cmd] ?? (() => Promise.resolve(null)))();
    },
  } as unknown as NativeBridge;
  return { native, calls };
}

let fake: ReturnType<typeof fakeBridge>;
function install(answers: Record<string, () => Promise<unknown>> = {}) {
  fake = fakeBridge(answers);
  (globalThis as { window?: unknown }).window = { __VORLIN__: fake.native };
}

beforeEach(() => install());
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("compressVideo arguments", () => {
  it.each([
    [
      "no quality: the native default",
      { videoPath: "/v.mp4" },
      { videoPath: "/v.mp4", convertToExtension: "mp4", shouldMuteVideo: false, quality: 101 },
    ],
    [
      "quality 0 stays 0",
      { videoPath: "/v.mp4", quality: 0 },
      { videoPath: "/v.mp4", convertToExtension: "mp4", shouldMuteVideo: false, quality: 0 },
    ],
    [
      "container null is mp4",
      { videoPath: "/v.mp4", convertToExtension: null },
      { videoPath: "/v.mp4", convertToExtension: "mp4", shouldMuteVideo: false, quality: 101 },
    ],
    [
      "preset null travels as null",
      { videoPath: "/v.mp4", presetName: null },
      { videoPath: "/v.mp4", convertToExtension: "mp4", presetName: null, shouldMuteVideo: false, quality: 101 },
    ],
    [
      "dimensions rounded half up",
      { videoPath: "/v.mp4", dimensions: [1279.5, 719.4] as const },
      { videoPath: "/v.mp4", convertToExtension: "mp4", shouldMuteVideo: false, quality: 101, dimensions: [1280, 719] },
    ],
    [
      "every key given",
      {
        videoPath: "/v.mkv",
        convertToExtension: "webm",
        presetName: "thunderbolt",
        videoId: "id1",
        preferredEncoder: "cpu",
        shouldMuteVideo: true,
        quality: 60,
        fps: "29.97",
        dimensions: [640, 360] as const,
        transformsHistory: [{ type: "rotate", value: 90 }],
      },
      {
        videoPath: "/v.mkv",
        convertToExtension: "webm",
        presetName: "thunderbolt",
        videoId: "id1",
        preferredEncoder: "cpu",
        shouldMuteVideo: true,
        quality: 60,
        fps: "29.97",
        dimensions: [640, 360],
        transformsHistory: [{ type: "rotate", value: 90 }],
      },
    ],
  ])("%s", async (_, request, expected) => {
    await commands.compressVideo(request as commands.CompressVideoRequest);
    expect(fake.calls[0].cmd).toBe("compress_video");
    expect(fake.calls[0].args).toEqual(expected);
  });

  it("leaves out a preset, dimensions and keys that are not given", async () => {
    await commands.compressVideo({ videoPath: "/v.mp4", videoId: undefined, presetName: undefined });
    expect(Object.keys(fake.calls[0].args)).toEqual(["videoPath", "convertToExtension", "shouldMuteVideo", "quality"]);
    expect(commands.compressVideoArguments({ videoPath: "/v.mp4" })).not.toHaveProperty("dimensions");
  });
});

describe("the other wrappers", () => {
  it("send exactly their keys", async () => {
    await commands.generateVideoThumbnail("/a.mp4");
    await commands.getVideoInfo("/a.mp4");
    await commands.getAvailableVideoEncoders();
    await commands.getFileMetadata("/a.mp4");
    await commands.moveFile("/a", "/b");
    await commands.deleteFile("/a");
    await commands.showItemInFileManager("/a");
    await commands.deleteCache();
    await commands.createDirectory("/out");
    await commands.compressImage({ imagePath: "/p.png", convertToExtension: "webp", quality: 70 });
    await commands.compressImage({
      imagePath: "/p.png",
      convertToExtension: "png",
      quality: 100,
      dimensions: [10.5, 20.49],
    });
    expect(fake.calls).toEqual([
      { cmd: "generate_video_thumbnail", args: { videoPath: "/a.mp4" } },
      { cmd: "get_video_info", args: { videoPath: "/a.mp4" } },
      { cmd: "get_available_video_encoders", args: {} },
      { cmd: "get_file_metadata", args: { filePath: "/a.mp4" } },
      { cmd: "move_file", args: { from: "/a", to: "/b" } },
      { cmd: "delete_file", args: { path: "/a" } },
      { cmd: "show_item_in_file_manager", args: { path: "/a" } },
      { cmd: "delete_cache", args: {} },
      { cmd: "create_directory", args: { path: "/out" } },
      { cmd: "compress_image", args: { imagePath: "/p.png", convertToExtension: "webp", quality: 70 } },
      {
        cmd: "compress_image",
        args: { imagePath: "/p.png", convertToExtension: "png", quality: 100, dimensions: [11, 20] },
      },
    ]);
  });

  it.each([
    ["png-lossless", 40, { convertToExtension: "png", quality: 100 }],
    ["jpg", 40, { convertToExtension: "jpeg", quality: 40 }],
    ["webp", 40, { convertToExtension: "webp", quality: 40 }],
    ["png", 40, { convertToExtension: "png", quality: 40 }],
  ])("the image format %s is sent as %j", (key, quality, expected) => {
    expect(commands.imageTarget(key, quality)).toEqual(expected);
  });

  it("hands a failure on as the plain error text", async () => {
    install({ compress_video: () => Promise.reject("CANCELLED") });
    const failure = await commands.compressVideo({ videoPath: "/v.mp4" }).catch((e: unknown) => e);
    expect(failure).toBe("CANCELLED");
    expect(failure instanceof Error).toBe(false);
  });

  it("a cancelled dialog answers null and calls no command", async () => {
    install({ "plugin:dialog|open": () => Promise.resolve(null), "plugin:dialog|save": () => Promise.resolve(null) });
    expect(
      await commands.openDialog({ title: "Select video to compress", directory: false, multiple: false }),
    ).toBeNull();
    expect(
      await commands.saveDialog({
        title: "Choose location to save the compressed video.",
        defaultPath: "vorlintashmer-a.mp4",
      }),
    ).toBeNull();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|open", "plugin:dialog|save"]);
  });

  it("names the extensions, presets and events", () => {
    expect(commands.SUPPORTED_EXTENSIONS).toEqual({
      video: ["mp4", "mov", "mkv", "webm", "avi"],
      image: ["png", "jpg", "jpeg", "webp", "gif", "tiff"],
    });
    expect(commands.PRESET_NAMES).toEqual(["ironclad", "thunderbolt"]);
    expect(Object.values(commands.COMPRESSION_EVENTS)).toEqual([
      "VideoCompressionProgress",
      "CancelInProgressCompression",
    ]);
  });
});
