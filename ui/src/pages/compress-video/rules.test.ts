import { describe, expect, it } from "vitest";
import { parseDurationMs } from "./duration";
import { outputDisplayName, shortenFileName } from "./names";
import { baseSize, fitToBase, fpsSelection, qualityWord, wholeFps } from "./options";
import { progressFromEvent } from "./progress";
import { savingPercentText } from "./saving";

describe("parseDurationMs", () => {
  it.each([
    ["00:01:30.500000", 90_500],
    ["01:00:00", 3_600_000],
    ["00:00:05.120000", 5_120],
    ["12:34", 0],
    ["N/A", 0],
    ["", 0],
    ["00:00:xx", 0],
    ["00:00:Infinity", 0],
  ])("%s gives %d", (text, ms) => {
    expect(parseDurationMs(text)).toBe(ms);
  });

  it.each([undefined, null, 90, {}])("%s (not a text) gives 0", (value) => {
    expect(parseDurationMs(value)).toBe(0);
  });
});

describe("progress of one event", () => {
  const id = "abc";
  it.each([
    [{ videoId: id, currentDuration: "00:00:45.250000" }, 50],
    [{ videoId: id, currentDuration: "00:01:30.500000" }, 100],
    [{ videoId: id, currentDuration: "00:01:31.000000" }, null],
    [{ videoId: id, currentDuration: "00:00:00.000000" }, null],
    [{ videoId: id, currentDuration: "N/A" }, null],
    [{ videoId: "other", currentDuration: "00:00:45.250000" }, null],
    [{ currentDuration: "00:00:45.250000" }, null],
  ])("%o gives %s for a 90,500 ms video", (payload, share) => {
    expect(progressFromEvent(payload, id, 90_500)).toBe(share);
  });

  it("applies nothing without a duration or a job id", () => {
    const payload = { videoId: id, currentDuration: "00:00:45.250000" };
    expect(progressFromEvent(payload, id, null)).toBeNull();
    expect(progressFromEvent(payload, null, 90_500)).toBeNull();
  });
});

describe("saving text", () => {
  it.each([
    [10_000_000, 2_500_000, "75%"],
    [10_000_000, 3_333_333, "66.67%"],
    [1000, 995, "0.50%"],
    [10_000_000, 10_000_000, null],
    [10_000_000, 12_000_000, null],
    [0, 0, null],
    [null, 100, null],
  ])("%s bytes to %s bytes: %s", (source, output, text) => {
    expect(savingPercentText(source, output)).toBe(text);
  });
});

describe("names", () => {
  it("keeps names up to 50 characters and cuts longer ones to 20 + ... + 10", () => {
    const fifty = "a".repeat(46) + ".mp4";
    expect(shortenFileName(fifty)).toBe(fifty);
    const sixty = "Holiday at the lake with everyone - part two final cut.mp4";
    const long = sixty.padStart(60, "x");
    expect(long).toHaveLength(60);
    expect(shortenFileName(long)).toBe(long.slice(0, 20) + "..." + long.slice(50));
    expect(shortenFileName(long)).toHaveLength(33);
  });

  it.each([
    ["clip.mov", "mov", "mp4", "clip.mp4"],
    ["my.holiday.MKV", "mkv", "webm", "my.holiday.webm"],
    ["clip.mp4", "mp4", "mp4", "clip.mp4"],
    ["noextension", "", "mp4", "noextension.mp4"],
    ["noextension", null, "mp4", "noextension.mp4"],
  ])("%s (%s) as %s is shown as %s", (name, ext, out, shown) => {
    expect(outputDisplayName(name, ext, out)).toBe(shown);
  });
});

describe("options", () => {
  it.each([
    [29.97, 30],
    [23.976, 24],
    [15, 15],
    [0, undefined],
    [null, undefined],
    [NaN, undefined],
  ])("frame rate %s is shown as %s", (fps, whole) => {
    expect(wholeFps(fps)).toBe(whole);
  });

  it("preselects the video's rate only when it is one of the choices, a choice always", () => {
    expect(fpsSelection(undefined, 30)).toBe("30");
    expect(fpsSelection(undefined, 15)).toBeUndefined();
    expect(fpsSelection(50, 15)).toBe("50");
  });

  it.each([
    [0, "Low"],
    [49, "Low"],
    [50, "Medium"],
    [99, "Medium"],
    [100, "High"],
  ])("quality %d reads %s", (q, word) => {
    expect(qualityWord(q)).toBe(word);
  });

  it("keeps typed sizes in the base shape", () => {
    const base = { width: 1920, height: 1080 };
    expect(fitToBase(base, "width", 1280)).toEqual([1280, 720]);
    expect(fitToBase(base, "height", 500)).toEqual([889, 500]);
    for (const v of [0, -4, null, NaN]) expect(fitToBase(base, "width", v)).toBeNull();
    expect(fitToBase(undefined, "width", 640)).toBeNull();
    expect(fitToBase({ width: 0, height: 1080 }, "width", 640)).toBeNull();
  });

  it("takes the recorded crop as the base while transforms are on", () => {
    const dims = { width: 1280, height: 720 };
    expect(baseSize(dims, false, { width: 100, height: 50 })).toEqual(dims);
    expect(baseSize(dims, true, { width: 100, height: 50 })).toEqual({ width: 100, height: 50 });
    expect(baseSize(dims, true, { width: 0, height: 0 })).toEqual(dims);
    expect(baseSize(dims, true, undefined)).toEqual(dims);
    expect(baseSize(undefined, true, { width: 100, height: 50 })).toBeUndefined();
  });
});
