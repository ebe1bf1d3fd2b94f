import { describe, expect, it } from "vitest";
import { chooseBatchFolder, runBatch, type BatchDeps } from "./engine";
import { imageBatchKind, videoBatchKind, type ImageBatchRequest, type VideoBatchRequest } from "./kinds";
import { emptyBatchState, type BatchItem } from "./types";

const item: BatchItem = { path: "/in/photo.png", name: "photo.png", status: "pending", progress: 0, originalSize: 100 };

describe("video batch", () => {
  it("sends exactly the batch's keys with the row's id", async () => {
    const sent: VideoBatchRequest[] = [];
    const kind = videoBatchKind(async (r) => {
      sent.push(r);
      return {
        filePath: "/c/batch-3.webm",
        actualEncoderLabel: "CPU (libx264)",
        didFallbackToCpu: true,
        fallbackReason: "x",
      };
    });
    const settings = {
      preset: "thunderbolt",
      quality: 0,
      outputFormat: "webm",
      muteAudio: true,
      preferredEncoder: "cpu",
      conflictPolicy: "skip" as const,
    };
    const out = await kind.compress({ ...item, path: "/in/a.mov" }, 3, settings);
    expect(sent).toEqual([
      {
        videoPath: "/in/a.mov",
        convertToExtension: "webm",
        presetName: "thunderbolt",
        videoId: "batch-3",
        shouldMuteVideo: true,
        preferredEncoder: "cpu",
        quality: 0,
      },
    ]);
    expect(Object.keys(sent[0])).toHaveLength(7);
    expect(out).toEqual({
      filePath: "/c/batch-3.webm",
      facts: { actualEncoderLabel: "CPU (libx264)", didFallbackToCpu: true, fallbackReason: "x" },
    });
    expect(kind.targetExtension(settings)).toBe("webm");
  });
});

describe("image batch", () => {
  it.each([
    ["webp", 10, "webp", 10],
    ["jpg", 75, "jpeg", 75],
    ["png", 60, "png", 60],
    ["png-lossless", 60, "png", 100],
    ["gif", 80, "gif", 80],
    ["tiff", 80, "tiff", 80],
  ])("%s at %i sends %s at %i", async (outputFormat, quality, ext, q) => {
    const sent: ImageBatchRequest[] = [];
    const kind = imageBatchKind(async (r) => (sent.push(r), { filePath: "/c/img_x", compressedSize: 5 }));
    const out = await kind.compress(item, 0, { outputFormat, quality, conflictPolicy: "rename" });
    expect(sent).toEqual([{ imagePath: "/in/photo.png", convertToExtension: ext, quality: q }]);
    expect(out).toEqual({ filePath: "/c/img_x", compressedSize: 5 });
    expect(kind.targetExtension({ outputFormat, quality, conflictPolicy: "rename" })).toBe(ext);
  });

  it("runs a folder into photo.jpeg-style targets with its own ids and texts", async () => {
    const files = new Map<string, number>([
      ["/in/photo.png", 1000],
      ["/in/b.JPEG", 2000],
      ["/in/c.tif", 5],
      ["/in/d.webp", 3000],
    ]);
    const notices: string[] = [];
    const activities: string[] = [];
    const consoleErrors: unknown[] = [];
    const deps: BatchDeps = {
      commands: {
        openDialog: async () => "/in",
        readDir: async () => [...files.keys()].map((p) => ({ name: p.slice(4), isDirectory: false })),
        getFileMetadata: async (p) => (files.has(p) ? { size: files.get(p)! } : Promise.reject("missing")),
        createDirectory: async () => undefined,
        moveFile: async (from, to) => void (files.set(to, files.get(from)!), files.delete(from)),
      },
      activities: {
        add: (a) => void activities.push(`add ${a.id}`),
        complete: (id, o, c) => void activities.push(`complete ${id} ${o} ${c}`),
        fail: (id) => void activities.push(`fail ${id}`),
        remove: (id) => void activities.push(`remove ${id}`),
      },
      notify: { success: (t) => void notices.push(t), error: (t) => void notices.push(t) },
      formatSize: (n) => (n ? `${n} B` : ""),
      sleep: async () => undefined,
      now: () => 0,
      console: { error: (...a: unknown[]) => void consoleErrors.push(a) },
    };
    let n = 0;
    const kind = imageBatchKind(async (r) => {
      if (r.imagePath.endsWith("d.webp")) throw "Failed to open image: bad data";
      const p = `/c/img_${n++}.${r.convertToExtension}`;
      files.set(p, 400);
      return { filePath: p, compressedSize: 400 };
    });
    const state = emptyBatchState();
    await chooseBatchFolder(state, kind, deps);
    expect(state.items.map((i) => i.name)).toEqual(["photo.png", "b.JPEG", "d.webp"]);
    await runBatch(state, kind, { outputFormat: "jpg", quality: 75, conflictPolicy: "rename" }, deps);
    const out = "/in/Vorlintashmer Output";
    expect(files.get(`${out}/photo.jpeg`)).toBe(400);
    expect(files.get(`${out}/b.jpeg`)).toBe(400);
    expect(state.items.map((i) => [i.status, i.savingsPercentage, i.error])).toEqual([
      ["completed", 60, undefined],
      ["completed", 80, undefined],
      ["error", undefined, "Compression failed"],
    ]);
    expect(activities).toEqual([
      "add img-batch-0",
      "complete img-batch-0 1000 400",
      "add img-batch-1",
      "complete img-batch-1 2000 400",
      "add img-batch-2",
      "fail img-batch-2",
    ]);
    expect(consoleErrors).toEqual([]);
    expect(notices).toEqual(["Found 3 image(s)", "Batch compression completed! 2/3 images processed."]);
  });
});
