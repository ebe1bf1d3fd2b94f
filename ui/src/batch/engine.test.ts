import { describe, expect, it } from "vitest";
import {
  chooseBatchFolder,
  MOVE_FAILED_TEXT,
  removeBatchRow,
  retryBatchRow,
  runBatch,
  SCAN_CONCURRENCY,
  skipBatchRow,
  SKIPPED_TEXT,
  togglePause,
  type BatchDeps,
  type BatchKind,
} from "./engine";
import { countRows } from "./rows";
import { emptyBatchState, type BatchState, type ConflictPolicy } from "./types";

const NOT_THERE = "File does not exist in the given path.";

interface Settings {
  ext: string;
  policy: ConflictPolicy;
}

// A folder tree in memory behind the engine's command interface, a compress
// step that writes half the source's size into a cache folder, and records
// of every call, notice and activity.
function world(files: Record<string, number>, dirs: string[] = []) {
  const fs = new Map(Object.entries(files));
  const log: string[] = [];
  const notices: string[] = [];
  const consoleErrors: string[] = [];
  const activities: string[] = [];
  const failCompress = new Set<string>();
  const failMove = new Set<string>();
  const hooks: { beforeCompress?: (index: number) => Promise<void> | void } = {};
  const sleeps: number[] = [];
  let onSleep: (() => void) | undefined;

  const deps: BatchDeps = {
    commands: {
      openDialog: async () => "/in",
      readDir: async (folder) => {
        log.push(`readDir ${folder}`);
        const names = new Set<string>();
        for (const p of [...fs.keys(), ...dirs])
          if (p.startsWith(`${folder}/`)) names.add(p.slice(folder.length + 1).split("/")[0]);
        return [...names].map((name) => ({ name, isDirectory: dirs.includes(`${folder}/${name}`) }));
      },
      getFileMetadata: async (p) => {
        const size = fs.get(p);
        if (size === undefined) throw NOT_THERE;
        return { size };
      },
      createDirectory: async (p) => void log.push(`mkdir ${p}`),
      moveFile: async (from, to) => {
        log.push(`move ${from} -> ${to}`);
        if (failMove.has(to)) throw "Permission denied (os error 13)";
        const size = fs.get(from);
        if (size === undefined) throw "No such file or directory (os error 2)";
        fs.delete(from);
        fs.set(to, size);
      },
    },
    activities: {
      add: (a) => void activities.push(`add ${a.id} ${a.fileName} ${a.originalSize}`),
      complete: (id, o, c) => void activities.push(`complete ${id} ${o} ${c}`),
      fail: (id) => void activities.push(`fail ${id}`),
      remove: (id) => void activities.push(`remove ${id}`),
    },
    notify: { success: (t) => void notices.push(`ok: ${t}`), error: (t) => void notices.push(`error: ${t}`) },
    formatSize: (n) => (n ? `${n} B` : ""),
    sleep: async (ms) => {
      sleeps.push(ms);
      onSleep?.();
      await Promise.resolve();
    },
    now: () => 1234,
    console: { error: (...args: unknown[]) => void consoleErrors.push(args.map(String).join(" ")) },
  };

  const kind: BatchKind<Settings> = {
    noun: "video",
    extensions: ["mp4", "mov", "mkv", "webm", "avi"],
    activityPrefix: "batch-",
    logsFailures: true,
    targetExtension: (s) => s.ext,
    conflictPolicy: (s) => s.policy,
    compress: async (item, index, s) => {
      log.push(`compress ${item.name}`);
      await hooks.beforeCompress?.(index);
      if (failCompress.has(item.name)) throw "Video is corrupted.";
      const out = `/cache/batch-${index}.${s.ext}`;
      fs.set(out, Math.floor((fs.get(item.path) ?? 0) / 2));
      return {
        filePath: out,
        facts: { actualEncoderLabel: "CPU (libx264)", didFallbackToCpu: false, fallbackReason: null },
      };
    },
  };

  const state: BatchState = emptyBatchState();
  return {
    fs,
    log,
    notices,
    consoleErrors,
    activities,
    failCompress,
    failMove,
    hooks,
    sleeps,
    deps,
    kind,
    state,
    setOnSleep: (f: () => void) => (onSleep = f),
    scan: () => chooseBatchFolder(state, kind, deps),
    run: (s: Partial<Settings> = {}) => runBatch(state, kind, { ext: "mp4", policy: "rename", ...s }, deps),
    statuses: () => state.items.map((i) => `${i.name}:${i.status}`),
  };
}

const OUT = "/in/Vorlintashmer Output";

describe("scan", () => {
  it("keeps the accepted files directly in the folder, with their sizes", async () => {
    const w = world({ "/in/a.mp4": 1000, "/in/b.MKV": 2000, "/in/notes.txt": 5, "/in/sub/c.mp4": 9 }, [
      "/in/x.mp4",
      "/in/sub",
    ]);
    await w.scan();
    expect(w.state.items.map((i) => [i.path, i.status, i.originalSize, i.originalSizeFormatted])).toEqual([
      ["/in/a.mp4", "pending", 1000, "1000 B"],
      ["/in/b.MKV", "pending", 2000, "2000 B"],
    ]);
    expect(w.state.folder).toBe("/in");
    expect(w.notices).toEqual(["ok: Found 2 video(s)"]);
  });

  it("asks for a few sizes at a time and keeps the listing's order whatever order they come in", async () => {
    const files: Record<string, number> = {};
    for (let i = 0; i < 50; i++) files[`/in/${String(i).padStart(2, "0")}.mp4`] = 1000 + i;
    const w = world(files);
    const read = w.deps.commands.getFileMetadata;
    let inFlight = 0;
    let most = 0;
    w.deps.commands.getFileMetadata = async (p) => {
      inFlight++;
      most = Math.max(most, inFlight);
      // Later files answer sooner.
      const n = Number(p.slice(4, 6));
      for (let k = 0; k < 60 - n; k++) await Promise.resolve();
      inFlight--;
      return read(p);
    };
    await w.scan();
    expect(w.state.items.map((i) => [i.name, i.originalSize])).toEqual(
      Object.entries(files).map(([p, size]) => [p.slice(4), size]),
    );
    expect(most).toBe(SCAN_CONCURRENCY);
    expect(w.state.counts).toMatchObject({ total: 50, pending: 50, completed: 0 });
  });

  it("says so when nothing is accepted and keeps the list; a failed listing too", async () => {
    const w = world({ "/in/a.mp4": 10 });
    await w.scan();
    w.deps.commands.readDir = async () => [{ name: "notes.txt", isDirectory: false }];
    await w.scan();
    w.deps.commands.readDir = async () => Promise.reject("Permission denied (os error 13)");
    await w.scan();
    expect(w.statuses()).toEqual(["a.mp4:pending"]);
    expect(w.notices.slice(1)).toEqual([
      "error: No video files found in the selected folder",
      "error: Failed to scan folder",
    ]);
  });

  it("does nothing for a dismissed dialog and names a failed one", async () => {
    const w = world({ "/in/a.mp4": 10 });
    w.deps.commands.openDialog = async () => null;
    await w.scan();
    w.deps.commands.openDialog = async () => Promise.reject("no portal");
    await w.scan();
    expect(w.state.items).toEqual([]);
    expect(w.notices).toEqual(["error: Failed to select folder"]);
  });

  it("is refused while a run is in progress", async () => {
    const w = world({ "/in/a.mp4": 10, "/in/b.mp4": 10 });
    await w.scan();
    let listedDuringRun = false;
    w.hooks.beforeCompress = async () => {
      await w.scan();
      listedDuringRun = w.log.filter((l) => l.startsWith("readDir")).length > 1;
    };
    await w.run();
    expect(listedDuringRun).toBe(false);
  });
});

describe("runBatch", () => {
  it("compresses every pending row into the output folder and reports the run", async () => {
    const w = world({ "/in/a.mp4": 1000, "/in/holiday.final.mov": 3000 });
    await w.scan();
    await w.run();
    expect(w.log).toContain(`mkdir ${OUT}`);
    expect(w.fs.get(`${OUT}/a.mp4`)).toBe(500);
    expect(w.fs.get(`${OUT}/holiday.final.mp4`)).toBe(1500);
    expect(w.state.items[1]).toMatchObject({
      status: "completed",
      progress: 100,
      compressedSize: 1500,
      compressedSizeFormatted: "1500 B",
      savingsPercentage: 50,
      actualEncoderLabel: "CPU (libx264)",
    });
    expect(w.activities).toEqual([
      "add batch-0 a.mp4 1000",
      "complete batch-0 1000 500",
      "add batch-1 holiday.final.mov 3000",
      "complete batch-1 3000 1500",
    ]);
    expect(w.notices.at(-1)).toBe("ok: Batch compression completed! 2/2 videos processed.");
    expect(w.state).toMatchObject({ running: false, paused: false });
  });

  it("uses the settings it started with", async () => {
    const w = world({ "/in/a.mp4": 10, "/in/b.mp4": 10 });
    await w.scan();
    const settings: Settings = { ext: "mkv", policy: "rename" };
    w.hooks.beforeCompress = () => void (settings.ext = "webm");
    await runBatch(w.state, w.kind, settings, w.deps);
    expect([...w.fs.keys()].filter((p) => p.startsWith(OUT))).toEqual([`${OUT}/a.mkv`, `${OUT}/b.mkv`]);
  });

  it.each<[string, string[], number]>([
    ["rename", [`${OUT}/a.mp4`, `${OUT}/a (1).mp4`, `${OUT}/a (2).mp4`], 7],
    ["overwrite", [`${OUT}/a.mp4`, `${OUT}/a (1).mp4`], 500],
    // A rule no control offers (storage edited by hand, an older build)
    // never replaces an output the user did not choose to replace.
    ["ask", [`${OUT}/a.mp4`, `${OUT}/a (1).mp4`, `${OUT}/a (2).mp4`], 7],
    ["", [`${OUT}/a.mp4`, `${OUT}/a (1).mp4`, `${OUT}/a (2).mp4`], 7],
  ])("with %j, an existing target gives %j", async (policy, want, first) => {
    const w = world({ "/in/a.mp4": 1000, [`${OUT}/a.mp4`]: 7, [`${OUT}/a (1).mp4`]: 7 });
    await w.scan();
    await w.run({ policy: policy as ConflictPolicy });
    expect([...w.fs.keys()].filter((p) => p.startsWith(OUT)).sort()).toEqual(want.sort());
    expect(w.state.items[0].status).toBe("completed");
    expect(w.fs.get(`${OUT}/a.mp4`)).toBe(first);
  });

  it("with overwrite, a move that fails keeps the earlier output", async () => {
    const w = world({ "/in/a.mp4": 1000, [`${OUT}/a.mp4`]: 7 });
    await w.scan();
    w.failMove.add(`${OUT}/a.mp4`);
    await w.run({ policy: "overwrite" });
    expect(w.fs.get(`${OUT}/a.mp4`)).toBe(7);
    expect(w.state.items[0]).toMatchObject({ status: "error", error: MOVE_FAILED_TEXT });
  });

  it("keeps the outputs of a folder whose name holds a backslash inside that folder", async () => {
    const w = world({ "/in/pics\\2024/a.mp4": 1000 });
    w.deps.commands.openDialog = async () => "/in/pics\\2024";
    await w.scan();
    await w.run();
    expect(w.log).toContain("mkdir /in/pics\\2024/Vorlintashmer Output");
    expect([...w.fs.keys()]).toContain("/in/pics\\2024/Vorlintashmer Output/a.mp4");
  });

  it("with skip, finds the existing target before compressing and keeps no activity", async () => {
    const w = world({ "/in/a.mp4": 1000, "/in/b.mp4": 1000, [`${OUT}/a.mp4`]: 7 });
    await w.scan();
    await w.run({ policy: "skip" });
    expect(w.log.filter((l) => l.startsWith("compress"))).toEqual(["compress b.mp4"]);
    expect(w.state.items[0]).toMatchObject({ status: "skipped", error: SKIPPED_TEXT });
    expect(w.fs.get(`${OUT}/a.mp4`)).toBe(7);
    expect(w.activities.some((a) => a.includes("batch-0"))).toBe(false);
    expect(w.notices.at(-1)).toBe("ok: Batch compression completed! 1/2 videos processed.");
  });

  it("with skip, a target that appears while the item runs skips it and drops its activity", async () => {
    const w = world({ "/in/a.mp4": 1000 });
    await w.scan();
    w.hooks.beforeCompress = () => void w.fs.set(`${OUT}/a.mp4`, 3);
    await w.run({ policy: "skip" });
    expect(w.state.items[0]).toMatchObject({ status: "skipped", error: SKIPPED_TEXT });
    expect(w.fs.has("/cache/batch-0.mp4")).toBe(true);
    expect(w.activities).toEqual(["add batch-0 a.mp4 1000", "remove batch-0"]);
  });

  it("marks a failed item as an error and goes on with the next", async () => {
    const w = world({ "/in/a.mp4": 1000, "/in/b.mp4": 1000, "/in/c.mp4": 1000 });
    await w.scan();
    w.failCompress.add("b.mp4");
    await w.run();
    expect(w.statuses()).toEqual(["a.mp4:completed", "b.mp4:error", "c.mp4:completed"]);
    expect(w.state.items[1].error).toBe("Compression failed");
    expect(w.consoleErrors).toEqual(["Compression error: Video is corrupted."]);
    expect(w.activities).toContain("fail batch-1");
    expect(w.notices.at(-1)).toBe("ok: Batch compression completed! 2/3 videos processed.");
  });

  it("keeps the message of an error object", async () => {
    const w = world({ "/in/a.mp4": 1000 });
    await w.scan();
    w.kind.compress = async () => Promise.reject(new Error("out of memory"));
    await w.run();
    expect(w.state.items[0]).toMatchObject({ status: "error", error: "out of memory" });
  });

  it("does not call a failed move completed", async () => {
    const w = world({ "/in/a.mp4": 1000, "/in/b.mp4": 1000 });
    await w.scan();
    w.failMove.add(`${OUT}/a.mp4`);
    await w.run();
    expect(w.state.items[0]).toMatchObject({ status: "error", error: MOVE_FAILED_TEXT });
    expect(w.fs.has("/cache/batch-0.mp4")).toBe(true);
    expect(w.consoleErrors).toEqual(["Failed to move file: Permission denied (os error 13)"]);
    expect(w.activities.slice(0, 2)).toEqual(["add batch-0 a.mp4 1000", "fail batch-0"]);
    expect(w.statuses()[1]).toBe("b.mp4:completed");
    expect(w.notices.at(-1)).toBe("ok: Batch compression completed! 1/2 videos processed.");
  });

  it("completes a row whose output size cannot be read, without sizes or activity", async () => {
    const w = world({ "/in/a.mp4": 1000 });
    await w.scan();
    const read = w.deps.commands.getFileMetadata;
    w.deps.commands.getFileMetadata = (p) => (p.startsWith("/cache/") ? Promise.reject(NOT_THERE) : read(p));
    await w.run();
    expect(w.state.items[0]).toMatchObject({
      status: "completed",
      compressedSize: 0,
      compressedSizeFormatted: "",
      savingsPercentage: 0,
    });
    expect(w.consoleErrors).toEqual([`Failed to get compressed file metadata: ${NOT_THERE}`]);
    expect(w.activities).toEqual(["add batch-0 a.mp4 1000"]);
  });

  it("takes the size the command reports instead of reading it", async () => {
    const w = world({ "/in/a.mp4": 1000 });
    await w.scan();
    w.kind.compress = async () => (w.fs.set("/cache/x", 1), { filePath: "/cache/x", compressedSize: 1120 });
    await w.run();
    expect(w.state.items[0]).toMatchObject({ compressedSize: 1120 });
    expect(w.state.items[0].savingsPercentage).toBeCloseTo(-12);
    expect(w.activities.at(-1)).toBe("complete batch-0 1000 1120");
  });

  it("leaves the activity of a zero-byte source uncompleted and shows no saving", async () => {
    const w = world({ "/in/a.mp4": 0 });
    await w.scan();
    await w.run();
    expect(w.state.items[0]).toMatchObject({ status: "completed", savingsPercentage: 0, originalSizeFormatted: "" });
    expect(w.activities).toEqual(["add batch-0 a.mp4 0"]);
  });

  it("does not start when the output folder cannot be made", async () => {
    const w = world({ "/in/a.mp4": 1000 });
    await w.scan();
    w.deps.commands.createDirectory = async () => Promise.reject("Read-only file system (os error 30)");
    await w.run();
    expect(w.statuses()).toEqual(["a.mp4:pending"]);
    expect(w.notices.at(-1)).toBe("error: Failed to create output folder");
    expect(w.consoleErrors).toEqual(["Failed to create output folder: Read-only file system (os error 30)"]);
    expect(w.state.running).toBe(false);
  });

  it("counts rows completed in an earlier run in the end notice and runs only pending rows", async () => {
    const w = world({ "/in/a.mp4": 10, "/in/b.mp4": 10, "/in/c.mp4": 10, "/in/d.mp4": 10, "/in/e.mp4": 10 });
    await w.scan();
    skipBatchRow(w.state, "/in/c.mp4");
    skipBatchRow(w.state, "/in/d.mp4");
    skipBatchRow(w.state, "/in/e.mp4");
    await w.run();
    retryBatchRow(w.state, "/in/c.mp4");
    retryBatchRow(w.state, "/in/d.mp4");
    retryBatchRow(w.state, "/in/e.mp4");
    w.failCompress.add("e.mp4");
    w.log.length = 0;
    await w.run();
    expect(w.log.filter((l) => l.startsWith("compress"))).toEqual([
      "compress c.mp4",
      "compress d.mp4",
      "compress e.mp4",
    ]);
    expect(w.notices.at(-1)).toBe("ok: Batch compression completed! 4/5 videos processed.");
  });

  it("does not start without a pending row, nor a second run beside the first", async () => {
    const w = world({ "/in/a.mp4": 10, "/in/b.mp4": 10 });
    await w.scan();
    let second: Promise<void> | undefined;
    w.hooks.beforeCompress = (i) => void (i === 0 && (second = w.run()));
    await w.run();
    await second;
    expect(w.log.filter((l) => l.startsWith("compress"))).toEqual(["compress a.mp4", "compress b.mp4"]);
    w.log.length = 0;
    await w.run();
    expect(w.log).toEqual([]);
    expect(w.notices.filter((n) => n.startsWith("ok: Batch")).length).toBe(1);
  });

  it("pauses between items: the running one ends, the next waits for Resume", async () => {
    const w = world({ "/in/a.mp4": 10, "/in/b.mp4": 10, "/in/c.mp4": 10 });
    await w.scan();
    w.hooks.beforeCompress = (i) => void (i === 1 && togglePause(w.state));
    const seen: string[][] = [];
    w.setOnSleep(() => {
      seen.push(w.statuses());
      if (w.sleeps.length === 3) togglePause(w.state);
    });
    await w.run();
    expect(w.sleeps).toEqual([250, 250, 250]);
    for (const s of seen) expect(s).toEqual(["a.mp4:completed", "b.mp4:completed", "c.mp4:pending"]);
    expect(w.statuses()).toEqual(["a.mp4:completed", "b.mp4:completed", "c.mp4:completed"]);
    expect(w.state.paused).toBe(false);
  });
});

describe("row controls", () => {
  async function listed() {
    const w = world({ "/in/a.mp4": 10, "/in/b.mp4": 10, "/in/c.mp4": 10 });
    await w.scan();
    return w;
  }

  it("skip a pending row, retry a skipped or failed one, remove any", async () => {
    const w = await listed();
    skipBatchRow(w.state, "/in/a.mp4");
    w.failCompress.add("b.mp4");
    await w.run();
    expect(w.statuses()).toEqual(["a.mp4:skipped", "b.mp4:error", "c.mp4:completed"]);
    skipBatchRow(w.state, "/in/c.mp4");
    retryBatchRow(w.state, "/in/c.mp4");
    expect(w.state.items[2].status).toBe("completed");
    retryBatchRow(w.state, "/in/a.mp4");
    retryBatchRow(w.state, "/in/b.mp4");
    expect(w.state.items.slice(0, 2).map((i) => [i.status, i.error, i.progress])).toEqual([
      ["pending", undefined, 0],
      ["pending", undefined, 0],
    ]);
    removeBatchRow(w.state, "/in/b.mp4");
    expect(w.state.items.map((i) => i.name)).toEqual(["a.mp4", "c.mp4"]);
  });

  it("keep the list's figures equal to a count over the rows", async () => {
    const w = await listed();
    const recount = () => expect(w.state.counts).toEqual(countRows(w.state.items));
    skipBatchRow(w.state, "/in/a.mp4");
    recount();
    w.failCompress.add("b.mp4");
    await w.run();
    recount();
    expect(w.state.counts).toMatchObject({
      total: 3,
      completed: 1,
      errors: 1,
      pending: 0,
      completedOriginal: 10,
      completedCompressed: 5,
    });
    retryBatchRow(w.state, "/in/b.mp4");
    recount();
    removeBatchRow(w.state, "/in/c.mp4");
    recount();
    expect(w.state.counts).toMatchObject({ total: 2, completed: 0, pending: 1, completedOriginal: 0 });
  });

  it("do nothing while a run is in progress", async () => {
    const w = await listed();
    w.hooks.beforeCompress = (i) => {
      if (i !== 0) return;
      skipBatchRow(w.state, "/in/b.mp4");
      removeBatchRow(w.state, "/in/c.mp4");
    };
    await w.run();
    expect(w.statuses()).toEqual(["a.mp4:completed", "b.mp4:completed", "c.mp4:completed"]);
  });
});
