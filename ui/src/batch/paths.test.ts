import { describe, expect, it } from "vitest";
import { findFreeTargetPath, outputFolderFor, scanExtension, targetNameFor } from "./paths";

describe("targetNameFor", () => {
  it.each([
    ["holiday.final.mov", "mp4", "holiday.final.mp4"],
    ["a.mp4", "mp4", "a.mp4"],
    ["b.MKV", "webm", "b.webm"],
    ["mp4", "mp4", "mp4"],
    ["photo.png", "jpeg", "photo.jpeg"],
    [".mp4", "mov", ".mov"],
    [".hidden.mov", "mp4", ".hidden.mp4"],
    ["trailing.", "mp4", "trailing."],
  ])("%s to %s is %s", (name, ext, want) => {
    expect(targetNameFor(name, ext)).toBe(want);
  });
});

describe("scanExtension", () => {
  it.each([
    ["a.mp4", "mp4"],
    ["b.MKV", "mkv"],
    ["mp4", "mp4"],
    ["notes.txt", "txt"],
    ["archive.tar.GZ", "gz"],
    ["trailing.", ""],
  ])("%s judges as %s", (name, want) => {
    expect(scanExtension(name)).toBe(want);
  });
});

describe("outputFolderFor", () => {
  it.each([
    ["/home/u/clips/a.mp4", "/home/u/clips/Vorlintashmer Output"],
    // A backslash belongs to the name it is in.
    ["/home/u/pics\\2024/a.mp4", "/home/u/pics\\2024/Vorlintashmer Output"],
    ["/home/u/clips.2024/raw\\mp4", "/home/u/clips.2024/Vorlintashmer Output"],
  ])("beside %s", (path, want) => {
    expect(outputFolderFor(path)).toBe(want);
  });
});

describe("findFreeTargetPath", () => {
  const taken = (...paths: string[]) => {
    const set = new Set(paths);
    return async (p: string) => set.has(p);
  };

  it.each([
    // target, existing files, answer
    ["/o/a.mp4", ["/o/a.mp4"], "/o/a (1).mp4"],
    ["/o/a.mp4", ["/o/a.mp4", "/o/a (1).mp4"], "/o/a (2).mp4"],
    ["/o/holiday.final.mp4", ["/o/holiday.final.mp4"], "/o/holiday.final (1).mp4"],
    ["/o/mp4", ["/o/mp4"], "/o/mp4 (1)"],
    [
      "D:/clips.2024/raw/Vorlintashmer Output/mp4",
      ["D:/clips.2024/raw/Vorlintashmer Output/mp4"],
      "D:/clips.2024/raw/Vorlintashmer Output/mp4 (1)",
    ],
    ["/o/.mp4", ["/o/.mp4"], "/o/.mp4 (1)"],
    ["/o/.hidden.mp4", ["/o/.hidden.mp4"], "/o/.hidden (1).mp4"],
    ["/o/a.b\\c", ["/o/a.b\\c"], "/o/a (1).b\\c"],
    ["/o/free.mp4", [], "/o/free.mp4"],
  ])("%s with %j gives %s", async (target, existing, want) => {
    expect(await findFreeTargetPath(target, taken(...existing))).toBe(want);
  });

  it("asks about each candidate in turn, the target first", async () => {
    const asked: string[] = [];
    const set = new Set(["/o/a.mp4", "/o/a (1).mp4"]);
    await findFreeTargetPath("/o/a.mp4", async (p) => (asked.push(p), set.has(p)));
    expect(asked).toEqual(["/o/a.mp4", "/o/a (1).mp4", "/o/a (2).mp4"]);
  });
});
