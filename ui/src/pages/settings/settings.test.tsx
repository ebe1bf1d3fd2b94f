import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NativeBridge } from "@/bridge";
import { ClearCacheButton } from "./ClearCacheButton";
import { encoderChoices } from "./index";

const notices = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), dismissAll: vi.fn() }));
vi.mock("@/frame/notices", () => ({ notify: notices }));

let answers: Array<() => Promise<unknown>> = [];
const calls: string[] = [];

beforeEach(() => {
  calls.length = 0;
  answers = [];
  window.__VORLIN__ = {
    invoke: (cmd: string) => {
      calls.push(cmd);
      return (answers.shift() ?? (() => Promise.resolve(null)))();
    },
  } as unknown as NativeBridge;
});
afterEach(() => {
  delete window.__VORLIN__;
  vi.clearAllMocks();
});

describe("encoder choice", () => {
  it.each([
    ["nothing detected", [], ["Auto (Recommended)", "CPU (libx264)"]],
    [
      "NVENC beside the CPU encoder",
      [
        { id: "cpu", label: "CPU (libx264)", isHardware: false },
        { id: "nvenc", label: "NVIDIA NVENC (GPU)", isHardware: true },
      ],
      ["Auto (Recommended)", "CPU (libx264)", "NVIDIA NVENC (GPU)"],
    ],
  ])("%s", (_, detected, labels) => {
    const items = encoderChoices(detected);
    expect(items.map((i) => i.label)).toEqual(labels);
    expect(items.slice(0, 2).map((i) => i.value)).toEqual(["auto", "cpu"]);
  });
});

describe("Clear Cache", () => {
  const press = async () => {
    await act(async () => {
      fireEvent.click(screen.getByRole("button"));
    });
  };

  it("arms on the first press and clears on the second", async () => {
    render(<ClearCacheButton />);
    await press();
    expect(calls).toEqual([]);
    expect(screen.getByRole("button")).toHaveAttribute("data-armed", "true");
    await press();
    expect(calls).toEqual(["delete_cache"]);
    expect(notices.success).toHaveBeenCalledWith("All caches were cleared.");
    expect(screen.getByRole("button")).not.toHaveAttribute("data-armed");
  });

  it("stays armed after a failure, so one more press clears", async () => {
    answers = [() => Promise.reject("Permission denied (os error 13)"), () => Promise.resolve(null)];
    render(<ClearCacheButton />);
    await press();
    await press();
    expect(notices.error).toHaveBeenCalledWith("Could not clear cache at the moment.");
    expect(screen.getByRole("button")).toHaveAttribute("data-armed", "true");
    await press();
    expect(calls).toEqual(["delete_cache", "delete_cache"]);
    expect(notices.success).toHaveBeenCalledWith("All caches were cleared.");
    expect(screen.getByRole("button")).not.toHaveAttribute("data-armed");
  });
});
