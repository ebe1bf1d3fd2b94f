import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as bridge from "./index";

type Call = { cmd: string; args: Record<string, unknown> };

// A stand-in for the object the shell injects, recording what the page sends.
function fakeNative(answers: Record<string, () => Promise<unknown>>) {
  const calls: Call[] = [];
  const emits: unknown[][] = [];
  const native: bridge.NativeBridge = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      return (answers[cmd] ?? (() => Promise.resolve(null)))();
    },
    listen: async (event, handler) => {
      emits.push(["listen", event, handler]);
      return async () => void emits.push(["unlisten", event]);
    },
    emit: async (event, payload) => void emits.push(["emit", event, payload]),
    emitTo: async (label, event, payload) => void emits.push(["emitTo", label, event, payload]),
    convertFileSrc: (p) => "http://127.0.0.1:1/asset/" + encodeURIComponent(p),
    localFileBase: "http://127.0.0.1:1/asset/",
    os: "linux",
    origin: "http://127.0.0.1:1",
  };
  return { native, calls, emits };
}

describe("page bridge", () => {
  let fake: ReturnType<typeof fakeNative>;
  beforeEach(() => {
    fake = fakeNative({
      "plugin:dialog|open": () => Promise.resolve("/videos/a.mp4"),
      "plugin:dialog|save": () => Promise.resolve(null),
      compress_video: () => Promise.reject("CANCELLED"),
      "plugin:fs|read_dir": () => Promise.resolve([{ name: "x", isDirectory: true, isFile: false, isSymlink: false }]),
    });
    (globalThis as { window?: unknown }).window = { __VORLIN__: fake.native };
  });
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it("sends a command with one argument object, empty when none is given", async () => {
    await bridge.invoke("get_available_video_encoders");
    await bridge.invoke("get_file_metadata", { filePath: "/a b.mp4" });
    expect(fake.calls).toEqual([
      { cmd: "get_available_video_encoders", args: {} },
      { cmd: "get_file_metadata", args: { filePath: "/a b.mp4" } },
    ]);
  });

  it("hands a failure back as the plain error text", async () => {
    const failure = await bridge.invoke("compress_video", {}).catch((e) => e);
    expect(failure).toBe("CANCELLED");
    expect(failure instanceof Error).toBe(false);
  });

  it("asks the dialog set with frozen options and returns its answer", async () => {
    const opts = { title: "Select video to compress", filters: [{ name: "video", extensions: ["mp4"] }] };
    expect(await bridge.openDialog(opts)).toBe("/videos/a.mp4");
    expect(await bridge.saveDialog({ defaultPath: "vorlintashmer-a.mp4" })).toBeNull();
    expect(fake.calls[0].cmd).toBe("plugin:dialog|open");
    expect(fake.calls[0].args.options).toEqual(opts);
    expect(Object.isFrozen(fake.calls[0].args.options)).toBe(true);
    expect(fake.calls[1]).toEqual({
      cmd: "plugin:dialog|save",
      args: { options: { defaultPath: "vorlintashmer-a.mp4" } },
    });
  });

  it("lists a folder through the file set", async () => {
    const entries = await bridge.readDir("/videos");
    expect(fake.calls).toEqual([{ cmd: "plugin:fs|read_dir", args: { path: "/videos" } }]);
    expect(entries[0]).toMatchObject({ name: "x", isDirectory: true });
  });

  it("passes events through and unlistens exactly its registration", async () => {
    const un = await bridge.listen("VideoCompressionProgress", () => {});
    await bridge.emitTo("main", "CancelInProgressCompression", { videoId: "v1" });
    await un();
    expect(fake.emits.map((e) => e.filter((x) => typeof x !== "function"))).toEqual([
      ["listen", "VideoCompressionProgress"],
      ["emitTo", "main", "CancelInProgressCompression", { videoId: "v1" }],
      ["unlisten", "VideoCompressionProgress"],
    ]);
  });

  it("turns a path into its local-file address, separators encoded", () => {
    expect(bridge.toLocalFileUrl("/home/u/my clip.mp4")).toBe("http://127.0.0.1:1/asset/%2Fhome%2Fu%2Fmy%20clip.mp4");
  });

  it("fails plainly outside the window", () => {
    delete (globalThis as { window?: unknown }).window;
    expect(() => bridge.toLocalFileUrl("/x")).toThrow(/native bridge is missing/);
  });
});
