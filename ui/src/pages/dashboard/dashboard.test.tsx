import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Activity } from "@/stores/stats";
import { ActivityList, activityDetail, activityKeys } from "./ActivityList";

const entry = (over: Partial<Activity>): Activity => ({
  id: "v1",
  fileName: "clip.mp4",
  originalSize: 1_500_000,
  compressedSize: null,
  status: "processing",
  timestamp: Date.UTC(2026, 0, 1, 12, 0),
  savedBytes: 0,
  ...over,
});

describe("activity rows", () => {
  it.each([
    ["processing", entry({}), / • Processing\.\.\.$/],
    ["completed", entry({ status: "completed", compressedSize: 500_000 }), / • 1\.5 MB -> 500 kB$/],
    [
      "completed without a readable source size",
      entry({ status: "completed", originalSize: 0, compressedSize: 45_000_000 }),
      / • {2}-> 45 MB$/,
    ],
  ])("%s", (_, a, detail) => {
    expect(activityDetail(a)).toMatch(detail);
  });

  it("shows the empty state with no entries", () => {
    render(<ActivityList activities={[]} />);
    expect(screen.getByText("No Recent Activity")).toBeInTheDocument();
    expect(screen.getByText("Your compression history and active jobs will appear here.")).toBeInTheDocument();
  });

  it("lists entries in stored order with their status word capitalised", () => {
    render(
      <ActivityList
        activities={[
          entry({ id: "a", fileName: "new.mp4" }),
          entry({ id: "b", fileName: "old.mp4", status: "completed", compressedSize: 1 }),
          entry({ id: "c", fileName: "bad.mp4", status: "failed" }),
        ]}
      />,
    );
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((r) => r.getAttribute("data-activity-row"))).toEqual(["a", "b", "c"]);
    expect(rows.map((r) => r.lastElementChild!.textContent)).toEqual(["Processing", "Completed", "Failed"]);
    expect(screen.getByText("Recent Activity")).toBeInTheDocument();
  });

  it("keys rows by id, apart where an id repeats", () => {
    const list = [
      entry({ id: "batch-0", timestamp: 3 }),
      entry({ id: "batch-1", timestamp: 3 }),
      entry({ id: "batch-0", timestamp: 1 }),
      entry({ id: "batch-0", timestamp: 1 }),
    ];
    const keys = activityKeys(list);
    expect(new Set(keys).size).toBe(4);
    expect(keys.every((k, i) => k.startsWith(`${list[i].id}@`))).toBe(true);
    // A new entry in front leaves the keys of the others as they were.
    expect(activityKeys([entry({ id: "batch-0", timestamp: 9 }), ...list]).slice(1)).toEqual(keys);
  });
});
