import { describe, expect, it } from "vitest";
import { formatSize } from "./formatSize";

describe("formatSize", () => {
  it.each([
    [0, ""],
    [undefined, ""],
    [null, ""],
    [1, "1 B"],
    [999, "999 B"],
    [1000, "1 kB"],
    [1500, "1.5 kB"],
    [1_234_567, "1.23 MB"],
    [100_000, "100 kB"],
    // The rounding carries into the next power; the unit stays.
    [999_500, "1000 kB"],
    [999_499, "999 kB"],
    [5_368_709_120, "5.37 GB"],
    [1e24, "1 YB"],
    [1.5e24, "1.5 YB"],
    // Past the last unit the number grows instead.
    [1e27, "1000 YB"],
    [1e30, "1000000 YB"],
  ])("%s bytes read %j", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
