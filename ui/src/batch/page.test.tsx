import { act, fireEvent, render, screen } from "@testing-library/react";
import { proxy } from "valtio";
import { describe, expect, it } from "vitest";
import { PauseButton, RowControls } from "./page";
import { emptyBatchState, type BatchItem, type BatchState, type BatchStatus } from "./types";

function listOf(status: BatchStatus, running = false): BatchState {
  const item: BatchItem = {
    path: "/in/a.png",
    name: "a.png",
    status,
    progress: 0,
    originalSize: 10,
    originalSizeFormatted: "10 B",
  };
  return proxy<BatchState>({ ...emptyBatchState(), items: [item], running });
}

// The name a control is known by: its words, or its label when it is an icon.
const controls = () =>
  screen.queryAllByRole("button").map((b) => ({
    name: b.getAttribute("aria-label") ?? b.textContent,
    words: !b.getAttribute("aria-label"),
    disabled: b.hasAttribute("disabled"),
  }));

describe("row controls", () => {
  it.each([
    ["pending", ["Skip", "Remove"]],
    ["processing", ["Remove"]],
    ["completed", ["Remove"]],
    ["skipped", ["Retry", "Remove"]],
    ["error", ["Retry", "Remove"]],
  ] as const)("a %s row offers %j", (status, offered) => {
    for (const look of ["icons", "words"] as const) {
      const state = listOf(status);
      const { unmount } = render(<RowControls state={state} item={state.items[0]} running={false} look={look} />);
      const shown = controls();
      expect(shown.map((c) => c.name)).toEqual(offered);
      // Only the video table names Skip and Retry; Remove is an icon in both.
      expect(shown.map((c) => c.words)).toEqual(offered.map((name) => look === "words" && name !== "Remove"));
      expect(shown.some((c) => c.disabled)).toBe(false);
      unmount();
    }
  });

  it("while a run is in progress the icons are gone and the words are disabled", () => {
    const state = listOf("pending", true);
    const { unmount } = render(<RowControls state={state} item={state.items[0]} running look="icons" />);
    expect(screen.queryAllByRole("button")).toEqual([]);
    unmount();
    render(<RowControls state={state} item={state.items[0]} running look="words" />);
    expect(controls().map((c) => [c.name, c.disabled])).toEqual([
      ["Skip", true],
      ["Remove", true],
    ]);
  });

  it.each([
    ["Skip", "pending", { status: "skipped" }],
    ["Retry", "error", { status: "pending" }],
    ["Retry", "skipped", { status: "pending" }],
  ] as const)("%s on a %s row changes it", (name, status, after) => {
    const state = listOf(status);
    render(<RowControls state={state} item={state.items[0]} running={false} look="icons" />);
    fireEvent.click(screen.getByRole("button", { name }));
    expect(state.items[0]).toMatchObject(after);
  });

  it("Remove takes the row away", () => {
    const state = listOf("completed");
    render(<RowControls state={state} item={state.items[0]} running={false} look="words" />);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(state.items).toEqual([]);
  });
});

describe("pause button", () => {
  it("stands only while a run is in progress and switches between Pause and Resume", async () => {
    const state = listOf("pending");
    render(<PauseButton state={state} />);
    expect(screen.queryByRole("button")).toBeNull();
    await act(async () => {
      state.running = true;
    });
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(state.paused).toBe(true);
    fireEvent.click(await screen.findByRole("button", { name: "Resume" }));
    expect(state.paused).toBe(false);
    await act(async () => {
      state.running = false;
    });
    expect(screen.queryByRole("button")).toBeNull();
  });
});
