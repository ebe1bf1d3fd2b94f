import { afterEach, expect, it, vi } from "vitest";

afterEach(() => {
  document.body.innerHTML = "";
  vi.resetModules();
});

it("boot sets the globals and renders nothing into an app element that has content", async () => {
  document.body.innerHTML = '<div id="app"><p id="kept">already here</p></div><div id="portal"></div>';
  await import("./main");
  expect(window.__appVersion).toBe("1.0.1");
  expect(window.__envMode).toBe("production");
  expect(document.getElementById("app")!.innerHTML).toBe('<p id="kept">already here</p>');
  expect(window.vorlinPage?.ready).toBeInstanceOf(Promise);
  // Loading the whole page's modules takes a while on a busy machine.
}, 60_000);
