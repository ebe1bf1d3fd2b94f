// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Activity } from "./stats";

// Each test loads the stores afresh, as a page load does, over what it put
// in local storage first.
async function freshStores(storage: Record<string, string> = {}) {
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  vi.resetModules();
  const theme = await import("./theme");
  const defaults = await import("./compressionDefaults");
  const stats = await import("./stats");
  return { ...theme, ...defaults, ...stats };
}

// Valtio tells its subscribers after the current synchronous step.
const settled = () => new Promise((r) => setTimeout(r, 0));

function started(id: string, fileName = `${id}.mp4`, originalSize = 1000): Activity {
  return { id, fileName, originalSize, compressedSize: null, status: "processing", timestamp: 1, savedBytes: 0 };
}

afterEach(() => vi.restoreAllMocks());

describe("theme store", () => {
  it("removes a stored theme it does not know and starts light; the first toggle stores dark", async () => {
    const s = await freshStores({ theme: "blue" });
    expect(localStorage.getItem("theme")).toBeNull();
    expect(s.themeStore.theme).toBe("light");
    s.themeStore.toggleTheme();
    await settled();
    expect(localStorage.getItem("theme")).toBe("dark");
  });

  it("keeps a stored choice and writes nothing while it does not change", async () => {
    const s = await freshStores({ theme: "dark" });
    expect(s.themeStore.theme).toBe("dark");
    const write = vi.spyOn(Storage.prototype, "setItem");
    await settled();
    expect(write).not.toHaveBeenCalled();
    s.applyTheme(s.themeStore.theme);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    s.themeStore.toggleTheme();
    s.applyTheme(s.themeStore.theme);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});

describe("compression defaults", () => {
  const builtIn = {
    presetName: "ironclad",
    quality: 50,
    outputFormat: "mp4",
    shouldMuteVideo: false,
    preferredEncoder: "auto",
    shouldEnableQuality: false,
    conflictPolicy: "rename",
  };

  it.each([
    ["nothing stored", undefined, builtIn],
    ["text that is not JSON", "{quality:", builtIn],
    ["one stored field", '{"quality": 80}', { ...builtIn, quality: 80 }],
    ["a field this version does not know", '{"later": true}', { ...builtIn, later: true }],
  ])("reads %s", async (_, stored, expected) => {
    const s = await freshStores(stored === undefined ? {} : { vorlin_tashmer_defaults: stored });
    expect(s.readCompressionDefaults()).toEqual(expected);
    expect(Object.keys(s.readCompressionDefaults()).slice(0, 7)).toEqual(Object.keys(builtIn));
  });

  // Each field outside its own domain falls back to its built-in value
  // alone; the other stored fields stay.
  it.each<[string, unknown]>([
    ["presetName", "ultra"],
    ["presetName", 3],
    ["quality", 101],
    ["quality", -1],
    ["quality", 49.5],
    ["quality", "80"],
    ["quality", null],
    ["outputFormat", "gif"],
    ["outputFormat", "MP4"],
    ["shouldMuteVideo", "yes"],
    ["shouldMuteVideo", 1],
    ["preferredEncoder", ""],
    ["preferredEncoder", 7],
    ["shouldEnableQuality", "true"],
    ["conflictPolicy", "ask"],
    ["conflictPolicy", ""],
    ["conflictPolicy", null],
  ])("reads a stored %s of %j as the built-in value", async (key, value) => {
    const stored = {
      presetName: "thunderbolt",
      quality: 80,
      outputFormat: "webm",
      shouldMuteVideo: true,
      preferredEncoder: "cpu",
      shouldEnableQuality: true,
      conflictPolicy: "skip",
      later: 1,
    };
    const s = await freshStores({ vorlin_tashmer_defaults: JSON.stringify({ ...stored, [key]: value }) });
    expect(s.readCompressionDefaults()).toEqual({ ...stored, [key]: builtIn[key as keyof typeof builtIn] });
  });

  it.each<[string, unknown]>([
    ["quality", 0],
    ["quality", 100],
    ["outputFormat", "avi"],
    ["preferredEncoder", "h264_vaapi"],
    ["conflictPolicy", "overwrite"],
  ])("keeps a stored %s of %j", async (key, value) => {
    const s = await freshStores({ vorlin_tashmer_defaults: JSON.stringify({ [key]: value }) });
    expect(s.readCompressionDefaults()).toEqual({ ...builtIn, [key]: value });
  });

  it("stores the merged record and hands it back", async () => {
    const s = await freshStores({ vorlin_tashmer_defaults: '{"quality": 80}' });
    const saved = s.saveCompressionDefaults({ presetName: "thunderbolt" });
    expect(saved).toEqual({ ...builtIn, quality: 80, presetName: "thunderbolt" });
    expect(JSON.parse(localStorage.getItem("vorlin_tashmer_defaults")!)).toEqual(saved);
  });

  it("a template replaces every field, a chosen encoder and mute too", async () => {
    const s = await freshStores();
    s.saveCompressionDefaults({ preferredEncoder: "cpu", shouldMuteVideo: true, conflictPolicy: "skip" });
    const web = s.COMPRESSION_TEMPLATES.find((t) => t.name === "Web")!;
    expect(s.saveCompressionDefaults({ ...web.values })).toEqual({
      ...builtIn,
      presetName: "thunderbolt",
      quality: 45,
      shouldEnableQuality: true,
    });
  });

  it("lists the eight templates in their order", async () => {
    const s = await freshStores();
    expect(
      s.COMPRESSION_TEMPLATES.map((t) => [t.name, t.values.presetName, t.values.quality, t.values.shouldEnableQuality]),
    ).toEqual([
      ["Balanced", "ironclad", 50, false],
      ["YouTube", "ironclad", 68, true],
      ["Email", "ironclad", 28, true],
      ["Web", "thunderbolt", 45, true],
      ["WhatsApp", "ironclad", 34, true],
      ["Max Compression", "ironclad", 30, true],
      ["Fast Draft", "thunderbolt", 55, true],
      ["Archive", "ironclad", 75, true],
    ]);
  });
});

describe("statistics store", () => {
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it.each([
    ["text that is not JSON", "not json"],
    ["a list", "[1, 2]"],
    ["a record without the totals", '{"recentActivities": []}'],
    [
      "an entry that is not an activity",
      '{"totalSavedBytes": 1, "filesProcessed": 1, "recentActivities": [{"id": 3}]}',
    ],
    ...[1e17, -8.7e15].map((timestamp) => [
      `an entry at a time no date can hold (${timestamp})`,
      JSON.stringify({ totalSavedBytes: 1, filesProcessed: 1, recentActivities: [{ ...started("a"), timestamp }] }),
    ]),
  ])("reads %s as the zero record and says so", async (_, stored) => {
    const s = await freshStores({ vorlin_tashmer_stats: stored });
    expect({ ...s.statsStore, recentActivities: [...s.statsStore.recentActivities] }).toEqual({
      totalSavedBytes: 0,
      filesProcessed: 0,
      recentActivities: [],
    });
    expect(errors).toHaveBeenCalledWith("Failed to load stats", expect.anything());
  });

  it("takes a stored record as it is", async () => {
    const record = {
      totalSavedBytes: 5,
      filesProcessed: 1,
      recentActivities: [{ ...started("a"), status: "completed", compressedSize: 995, savedBytes: 5 }],
    };
    const s = await freshStores({ vorlin_tashmer_stats: JSON.stringify(record) });
    expect(JSON.parse(JSON.stringify(s.statsStore))).toEqual(record);
    expect(errors).not.toHaveBeenCalled();
  });

  it("keeps the newest 50 entries of a longer stored list, even when an older one is damaged", async () => {
    const entries: unknown[] = Array.from({ length: 20_000 }, (_, i) => started(`j${i}`));
    entries[60] = { id: 60 };
    const stored = { totalSavedBytes: 9, filesProcessed: 3, recentActivities: entries };
    const s = await freshStores({ vorlin_tashmer_stats: JSON.stringify(stored) });
    expect(s.statsStore.recentActivities.map((a) => a.id)).toEqual(Array.from({ length: 50 }, (_, i) => `j${i}`));
    expect(s.statsStore.totalSavedBytes).toBe(9);
    expect(s.statsStore.filesProcessed).toBe(3);
    expect(errors).not.toHaveBeenCalled();
  });

  it("takes the widest times a date holds", async () => {
    const record = {
      totalSavedBytes: 0,
      filesProcessed: 0,
      recentActivities: [
        { ...started("a"), timestamp: 8.64e15 },
        { ...started("b"), timestamp: -8.64e15 },
      ],
    };
    const s = await freshStores({ vorlin_tashmer_stats: JSON.stringify(record) });
    expect(s.statsStore.recentActivities).toHaveLength(2);
    expect(errors).not.toHaveBeenCalled();
  });

  it("counts a job once however often it completes, and writes once per step", async () => {
    const s = await freshStores();
    s.addActivity(started("v1", "clip.mp4", 1000));
    await settled();
    const write = vi.spyOn(Storage.prototype, "setItem");
    s.completeActivity("v1", 1000, 400);
    s.completeActivity("v1", 1000, 100);
    await settled();
    expect(write).toHaveBeenCalledTimes(1);
    const stored = JSON.parse(localStorage.getItem("vorlin_tashmer_stats")!);
    expect(stored.totalSavedBytes).toBe(600);
    expect(stored.filesProcessed).toBe(1);
    expect(stored.recentActivities).toEqual([
      {
        id: "v1",
        fileName: "clip.mp4",
        originalSize: 1000,
        compressedSize: 400,
        status: "completed",
        timestamp: 1,
        savedBytes: 600,
      },
    ]);
  });

  it("a larger output saves nothing but still counts", async () => {
    const s = await freshStores();
    s.addActivity(started("v1"));
    s.completeActivity("v1", 1000, 1500);
    expect(s.statsStore.totalSavedBytes).toBe(0);
    expect(s.statsStore.filesProcessed).toBe(1);
    expect(s.statsStore.recentActivities[0].savedBytes).toBe(0);
  });

  it("completes the newest entry of a repeated id", async () => {
    const s = await freshStores();
    s.addActivity(started("batch-0", "old.mp4"));
    s.completeActivity("batch-0", 1000, 500);
    s.addActivity(started("batch-0", "new.mp4"));
    s.completeActivity("batch-0", 1000, 200);
    expect(s.statsStore.recentActivities.map((a) => [a.fileName, a.status, a.savedBytes])).toEqual([
      ["new.mp4", "completed", 800],
      ["old.mp4", "completed", 500],
    ]);
    expect(s.statsStore.filesProcessed).toBe(2);
  });

  it("an unknown id inserts a completed Unknown File entry and counts it", async () => {
    const s = await freshStores();
    s.addActivity(started("other"));
    vi.spyOn(Date, "now").mockReturnValue(42);
    s.completeActivity("gone", 3000, 1000);
    expect(s.statsStore.recentActivities[0]).toEqual({
      id: "gone",
      fileName: "Unknown File",
      originalSize: 3000,
      compressedSize: 1000,
      status: "completed",
      timestamp: 42,
      savedBytes: 2000,
    });
    expect(s.statsStore.totalSavedBytes).toBe(2000);
    expect(s.statsStore.filesProcessed).toBe(1);
  });

  it("keeps 50 entries: the 51st start drops the oldest; an Unknown File insertion into a full list leaves 51", async () => {
    const s = await freshStores();
    for (let i = 0; i < 51; i++) s.addActivity(started(`j${i}`));
    const ids = () => s.statsStore.recentActivities.map((a) => a.id);
    expect(ids()).toHaveLength(50);
    expect(ids()[0]).toBe("j50");
    expect(ids()).not.toContain("j0");
    s.completeActivity("j0", 10, 5);
    expect(ids()).toHaveLength(51);
    s.addActivity(started("j51"));
    expect(ids()).toHaveLength(51);
    expect(ids()[0]).toBe("j51");
  });

  it("a job without an output marks or drops its newest processing entry, and a list once read never changes", async () => {
    const s = await freshStores();
    s.addActivity(started("batch-0", "old.mp4"));
    s.addActivity(started("done"));
    s.completeActivity("done", 1000, 10);
    s.addActivity(started("batch-0", "new.mp4"));
    const before = s.statsStore.recentActivities;
    const held = before.map((a) => ({ ...a }));
    s.markActivityFailed("batch-0");
    s.markActivityFailed("gone");
    const rows = () => s.statsStore.recentActivities.map((a) => [a.id, a.fileName, a.status]);
    expect(rows()).toEqual([
      ["batch-0", "new.mp4", "failed"],
      ["done", "done.mp4", "completed"],
      ["batch-0", "old.mp4", "processing"],
    ]);
    // A cancel drops the older entry still processing under the same id; a
    // completed entry is never dropped.
    s.removeActivity("batch-0");
    s.removeActivity("done");
    expect(rows()).toEqual([
      ["batch-0", "new.mp4", "failed"],
      ["done", "done.mp4", "completed"],
    ]);
    expect(before).toEqual(held);
    await settled();
    expect(JSON.parse(localStorage.getItem("vorlin_tashmer_stats")!).recentActivities).toEqual(
      s.statsStore.recentActivities,
    );
  });

  it("a failed write says so and keeps the statistics in memory", async () => {
    const s = await freshStores();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    s.addActivity(started("v1"));
    await settled();
    expect(errors).toHaveBeenCalledWith("Failed to save stats", expect.any(Error));
    expect(s.statsStore.recentActivities).toHaveLength(1);
  });
});
