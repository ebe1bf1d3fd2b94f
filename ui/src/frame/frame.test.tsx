import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ImageWithFallback } from "./controls";
import { Icon, ICONS } from "./icons";
import { isLinkActive } from "./Sidebar";
import { Splash } from "./Splash";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("Splash", () => {
  it("grows 2 per 20 ms, holds 100 and reports completion 300 ms later", () => {
    vi.useFakeTimers();
    const done = vi.fn();
    render(<Splash onComplete={done} />);
    expect(screen.getByText("Loading... 0%")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(200));
    expect(screen.getByText("Loading... 20%")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(800));
    expect(screen.getByText("Loading... 100%")).toBeInTheDocument();
    // The tick that finds 100 stops the timer; completion follows 300 ms on.
    act(() => vi.advanceTimersByTime(20 + 299));
    expect(done).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(done).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(2000));
    expect(done).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Loading... 100%")).toBeInTheDocument();
  });
});

describe("sidebar links", () => {
  it.each([
    ["/", "/", true],
    ["/settings", "/", false],
    ["/settings", "/settings", true],
    ["/compress", "/compress", true],
    ["/compress", "/image-compress", false],
    ["/image-compress", "/compress", false],
    ["/image-compress", "/image-compress", true],
    ["/batch", "/batch", true],
  ])("at %s the link %s is active: %s", (path, to, active) => {
    expect(isLinkActive(path, to)).toBe(active);
  });
});

describe("Icon", () => {
  it("has the 19 own pictures", () => {
    expect(Object.keys(ICONS).sort()).toEqual(
      [
        "moon",
        "sun",
        "videoFile",
        "star",
        "cross",
        "curvedArrow",
        "save",
        "tick",
        "fileExplorer",
        "setting",
        "dragAndDrop",
        "warning",
        "error",
        "redo",
        "rotateLeft",
        "flipVertical",
        "flipHorizontal",
        "expand",
        "resetZoom",
      ].sort(),
    );
  });

  it("draws at size/20 rem and warns about a name it does not have, drawing nothing", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { container } = render(
      <>
        <Icon name="tick" size={30} />
        <Icon name="nothing" />
      </>,
    );
    const svgs = container.querySelectorAll("svg");
    expect(svgs).toHaveLength(1);
    expect(svgs[0].getAttribute("width")).toBe("1.5rem");
    expect(warn).toHaveBeenCalledWith("No such icon named nothing");
  });
});

describe("ImageWithFallback", () => {
  it("shows the default picture once its own fails, and tries nothing further", () => {
    render(<ImageWithFallback src="/logo.png" alt="Vorlintashmer Logo" />);
    const img = screen.getByAltText("Vorlintashmer Logo") as HTMLImageElement;
    fireEvent.error(img);
    expect(img.getAttribute("src")).toBe("/default-blurred.jpg");
    fireEvent.error(img);
    expect(img.getAttribute("src")).toBe("/default-blurred.jpg");
  });

  it("uses the caller's fallback and starts afresh with a new source", () => {
    const { rerender } = render(<ImageWithFallback src="/a.png" fallbackSrc="/b.png" alt="x" />);
    fireEvent.error(screen.getByAltText("x"));
    expect(screen.getByAltText("x").getAttribute("src")).toBe("/b.png");
    rerender(<ImageWithFallback src="/c.png" fallbackSrc="/b.png" alt="x" />);
    expect(screen.getByAltText("x").getAttribute("src")).toBe("/c.png");
  });
});
