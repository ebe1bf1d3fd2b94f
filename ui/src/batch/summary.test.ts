import { describe, expect, it } from "vitest";
import { doneFraction, summarizeBatch } from "./summary";
import type { BatchItem, BatchStatus } from "./types";

const row = (status: BatchStatus, originalSize?: number, compressedSize?: number): BatchItem => ({
  path: `/f/${Math.random()}`,
  name: "x",
  status,
  progress: status === "completed" ? 100 : 0,
  originalSize,
  compressedSize,
});

describe("summarizeBatch", () => {
  it("counts rows by status and saves only over completed rows", () => {
    const s = summarizeBatch([
      row("completed", 1000, 600),
      row("completed", 3000, 1400),
      row("error", 5000),
      row("pending", 7000),
      row("skipped", 9000),
      row("processing", 11000),
    ]);
    expect(s).toMatchObject({ total: 6, completed: 2, errors: 1, pending: 1, totalSaved: 2000 });
    expect(s.averageSaving).toBeCloseTo(50);
  });

  it("counts a completed row without a source size against the total", () => {
    const s = summarizeBatch([row("completed", 1000, 400), row("completed", undefined, 250)]);
    expect(s.totalSaved).toBe(350);
    expect(s.averageSaving).toBeCloseTo(35);
  });

  it("has a negative total when outputs grew, and no average without source sizes", () => {
    expect(summarizeBatch([row("completed", 1000, 1120)]).averageSaving).toBeCloseTo(-12);
    expect(summarizeBatch([row("completed", undefined, 10)])).toMatchObject({ totalSaved: -10, averageSaving: 0 });
    expect(summarizeBatch([])).toMatchObject({ total: 0, totalSaved: 0, averageSaving: 0 });
  });

  it("one error in four, the rest completed: three of four done, the bar full", () => {
    const s = summarizeBatch([
      row("completed", 10, 5),
      row("completed", 10, 5),
      row("error", 10),
      row("completed", 10, 5),
    ]);
    expect([s.completed, s.errors]).toEqual([3, 1]);
    expect(doneFraction(s)).toBe(1);
    expect(doneFraction(summarizeBatch([row("completed", 1, 1), row("pending"), row("pending"), row("error")]))).toBe(
      0.5,
    );
  });
});
