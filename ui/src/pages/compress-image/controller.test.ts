import { describe, expect, it } from "vitest";
import {
  createCompressImageController,
  initialCompressImageState,
  type CompressImageDeps,
  type ImageResult,
} from "./controller";
import { conversionWarning, formatFollowingSource, savingText } from "./model";

function setup(answers: { dialog?: unknown[]; sizes?: Record<string, number> } = {}) {
  const dialog = [...(answers.dialog ?? [])];
  const sizes = answers.sizes ?? {};
  const calls: unknown[][] = [];
  const notices: string[] = [];
  const pendingJobs: { resolve(r: ImageResult): void; reject(e: unknown): void }[] = [];
  const deps: CompressImageDeps = {
    openDialog: async (o) => (calls.push(["openDialog", o]), dialog.shift() ?? null),
    getFileMetadata: async (p) => {
      calls.push(["getFileMetadata", p]);
      if (!(p in sizes)) throw "File does not exist in the given path.";
      const name = p.split("/").pop()!;
      const dot = name.lastIndexOf(".");
      return { fileName: name, extension: dot > 0 ? name.slice(dot + 1) : null, size: sizes[p] };
    },
    toLocalFileUrl: (p) => `http://local${p}`,
    compressImage: (r) => (
      calls.push(["compressImage", r]),
      new Promise((resolve, reject) => pendingJobs.push({ resolve, reject }))
    ),
    moveFile: async (f, t) => void calls.push(["moveFile", f, t]),
    deleteFile: async (p) => void calls.push(["deleteFile", p]),
    formatSize: (n) => (n ? `${n} B` : ""),
    notify: { success: (t) => void notices.push(`ok: ${t}`), error: (t) => void notices.push(`error: ${t}`) },
  };
  const state = initialCompressImageState();
  const c = createCompressImageController(state, deps);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { state, c, deps, calls, notices, pendingJobs, settle, dialog };
}

const result = (name = "img_abc.webp", size = 900): ImageResult => ({
  fileName: name,
  filePath: `/cache/${name}`,
  originalSize: 1000,
  compressedSize: size,
});

describe("picking", () => {
  it.each([
    ["/p/photo.jpeg", "jpg"],
    ["/p/photo.JPG", "jpg"],
    ["/p/shot.png", "png"],
    ["/p/anim.gif", "gif"],
    ["/p/scan.tiff", "tiff"],
    ["/p/odd.bmp", "webp"],
  ])("%s selects %s", async (path, format) => {
    const t = setup({ dialog: [path], sizes: { [path]: 1000 } });
    await t.c.pick();
    expect(t.state.imageOptions.outputFormat).toBe(format);
    expect(t.state.selectedImage).toMatchObject({
      path,
      size: 1000,
      sizeFormatted: "1000 B",
      previewUrl: `http://local${path}`,
    });
  });

  it("asks with the page's dialog, keeps the image on cancel, names a failure", async () => {
    const t = setup({ dialog: ["/p/a.png", null], sizes: { "/p/a.png": 5 } });
    await t.c.pick();
    await t.c.pick();
    expect(t.calls[0]).toEqual([
      "openDialog",
      {
        multiple: false,
        title: "Select an image to compress",
        filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif", "tiff"] }],
      },
    ]);
    expect(t.state.selectedImage?.name).toBe("a.png");
    t.dialog.push("/p/gone.png");
    await t.c.pick();
    expect(t.notices).toEqual(["error: Failed to select image"]);
    expect(t.state.selectedImage?.name).toBe("a.png");
  });

  it("a dropped image is picked; anything else is refused", async () => {
    const t = setup({ sizes: { "/p/a.webp": 5 } });
    await t.c.drop(["/p/a.webp", "/p/b.png"]);
    expect(t.state.selectedImage?.name).toBe("a.webp");
    await t.c.drop(["/p/clip.mp4"]);
    expect(t.state.selectedImage?.name).toBe("a.webp");
    expect(t.notices).toEqual(["error: Failed to select image"]);
  });

  it("keeps the quality and its level when another image is picked", async () => {
    const t = setup({ dialog: ["/p/a.png", "/p/b.jpg"], sizes: { "/p/a.png": 5, "/p/b.jpg": 5 } });
    await t.c.pick();
    t.c.setQuality(82);
    await t.c.pick();
    expect(t.state.imageOptions).toEqual({ outputFormat: "jpg", quality: 82, qualityPreset: "custom" });
  });
});

describe("quality", () => {
  it("the slider un-selects every level; a level sets its value", () => {
    const t = setup();
    t.c.setQuality(82);
    expect(t.state.imageOptions).toMatchObject({ quality: 82, qualityPreset: "custom" });
    t.c.setLevel("high");
    expect(t.state.imageOptions).toMatchObject({ quality: 90, qualityPreset: "high" });
    t.c.setQuality(3);
    expect(t.state.imageOptions.quality).toBe(10);
  });
});

describe("compressing", () => {
  it.each([
    ["png-lossless", 60, "png", 100],
    ["jpg", 60, "jpeg", 60],
    ["webp", 75, "webp", 75],
  ] as const)("%s at %i sends %s at %i", async (format, quality, ext, q) => {
    const t = setup({ dialog: ["/p/a.png"], sizes: { "/p/a.png": 1000 } });
    await t.c.pick();
    t.c.setFormat(format);
    t.c.setQuality(quality);
    void t.c.compress();
    expect(t.calls.at(-1)).toEqual(["compressImage", { imagePath: "/p/a.png", convertToExtension: ext, quality: q }]);
    expect(t.state.compressing).toBe(true);
  });

  it("shows the result, then saves it into a folder under its own name", async () => {
    const t = setup({ dialog: ["/p/a.png", "/out"], sizes: { "/p/a.png": 1000 } });
    await t.c.pick();
    const job = t.c.compress();
    t.pendingJobs[0].resolve(result());
    await job;
    expect(t.state).toMatchObject({ compressing: false, saved: false, result: { fileName: "img_abc.webp" } });
    await t.c.save();
    expect(t.calls.slice(-2)).toEqual([
      ["openDialog", { directory: true, multiple: false, title: "Select save location" }],
      ["moveFile", "/cache/img_abc.webp", "/out/img_abc.webp"],
    ]);
    expect(t.state.saved).toBe(true);
    expect(t.notices).toEqual(["ok: Image compressed successfully!", "ok: Image saved!"]);
  });

  it("a failed save names it and stays unsaved", async () => {
    const t = setup({ dialog: ["/p/a.png", "/out"], sizes: { "/p/a.png": 1000 } });
    await t.c.pick();
    const job = t.c.compress();
    t.pendingJobs[0].resolve(result());
    await job;
    t.deps.moveFile = async () => Promise.reject("Permission denied (os error 13)");
    await t.c.save();
    expect(t.state.saved).toBe(false);
    expect(t.notices.at(-1)).toBe("error: Failed to save image");
  });

  it("a failed command reads Compression failed", async () => {
    const t = setup({ dialog: ["/p/a.png"], sizes: { "/p/a.png": 1000 } });
    await t.c.pick();
    const job = t.c.compress();
    t.pendingJobs[0].reject("Failed to open image: bad data");
    await job;
    expect(t.notices).toEqual(["error: Compression failed"]);
    expect(t.state).toMatchObject({ compressing: false, result: null });
  });

  it("discards a result for an image that is no longer shown", async () => {
    const t = setup({ dialog: ["/p/a.png", "/p/b.png"], sizes: { "/p/a.png": 1000, "/p/b.png": 1000 } });
    await t.c.pick();
    const first = t.c.compress();
    await t.c.pick();
    expect(t.state.compressing).toBe(false);
    t.pendingJobs[0].resolve(result("img_old.webp"));
    await first;
    expect(t.state.result).toBeNull();
    expect(t.calls.at(-1)).toEqual(["deleteFile", "/cache/img_old.webp"]);

    const second = t.c.compress();
    t.c.remove();
    t.pendingJobs[1].reject("boom");
    await second;
    expect(t.notices).toEqual([]);
    expect(t.state).toMatchObject({ selectedImage: null, compressing: false, result: null });
  });

  it("discards a result that arrives after the page was left", async () => {
    const t = setup({ dialog: ["/p/a.png"], sizes: { "/p/a.png": 1000 } });
    await t.c.pick();
    const job = t.c.compress();
    t.c.dispose();
    t.pendingJobs[0].resolve(result("img_late.png"));
    await job;
    expect(t.calls.at(-1)).toEqual(["deleteFile", "/cache/img_late.png"]);
    expect(t.notices).toEqual([]);
  });
});

describe("texts", () => {
  it.each([
    [
      "webp",
      "tiff",
      "Converting WEBP to TIFF will likely increase file size. TIFF is a lossless format — use WebP or JPG for smaller files.",
    ],
    [
      "jpeg",
      "png",
      "Converting JPG to PNG will likely increase file size. PNG is a lossless format — use WebP or JPG for smaller files.",
    ],
    [
      "gif",
      "png-lossless",
      "Converting GIF to PNG Lossless will likely increase file size. PNG Lossless is a lossless format — use WebP or JPG for smaller files.",
    ],
    ["png", "tiff", null],
    ["jpg", "webp", null],
    ["tiff", "png", null],
  ] as const)("%s to %s warns %s", (src, format, want) => {
    expect(conversionWarning(src, format)).toBe(want);
  });

  it.each([
    [1000, 900, "10.0%", true],
    [1000, 575, "42.5%", true],
    [1000, 1000, "+0.0%", false],
    [1000, 1123, "+12.3%", false],
  ])("%i to %i saves %s", (o, c, text, smaller) => {
    expect(savingText(o, c)).toEqual({ text, smaller });
  });

  it("jpeg counts as jpg; other extensions follow nothing", () => {
    expect(formatFollowingSource("jpeg")).toBe("jpg");
    expect(formatFollowingSource("bmp")).toBeUndefined();
    expect(formatFollowingSource("")).toBeUndefined();
  });
});
