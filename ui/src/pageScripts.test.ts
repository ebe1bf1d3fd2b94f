import { JSDOM } from "jsdom";
import { beforeAll, describe, expect, it } from "vitest";
import accessibility from "../public/scripts/accessibility-only-when-focused.js?raw";
import contextMenu from "../public/scripts/disable-context-menu.js?raw";
import reload from "../public/scripts/disable-reload.js?raw";
import zoom from "../public/scripts/disable-zoom.js?raw";

// A document that runs the page scripts as the page document does: classic
// scripts while parsing, `__envMode` set before "DOMContentLoaded".
function page(scripts: string[], envMode: string | null) {
  const setEnv = envMode === null ? "" : `<script>window.__envMode = ${JSON.stringify(envMode)};</script>`;
  const body = scripts.map((s) => `<script>${s}</script>`).join("") + setEnv;
  const dom = new JSDOM(`<!doctype html><html><head></head><body><p>text</p>${body}</body></html>`, {
    runScripts: "dangerously",
  });
  return dom.window;
}

// The scripts register their handlers at "DOMContentLoaded", which jsdom
// fires after the document has been built.
async function loaded(scripts: string[], envMode: string | null = "production") {
  const win = page(scripts, envMode);
  if (win.document.readyState === "loading")
    await new Promise((r) => win.document.addEventListener("DOMContentLoaded", r));
  await new Promise((r) => setTimeout(r, 0));
  return win;
}

type Win = ReturnType<typeof page>;

// Fires `event` at `target`; says whether it was cancelled and whether a
// later handler on the window still saw it.
function fire(win: Win, target: EventTarget, event: Event) {
  let reached = false;
  win.addEventListener(event.type, () => (reached = true));
  target.dispatchEvent(event);
  return { cancelled: event.defaultPrevented, reached };
}

const key = (win: Win, k: string, mods: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean } = {}) =>
  new win.KeyboardEvent("keydown", { key: k, cancelable: true, bubbles: true, ...mods });

describe("disable-zoom", () => {
  let win: Win;
  beforeAll(async () => {
    win = await loaded([zoom]);
  });
  it.each([
    ["Ctrl + =", "=", { ctrlKey: true }, true],
    ["Ctrl + -", "-", { ctrlKey: true }, true],
    ["Ctrl + 0", "0", { ctrlKey: true }, true],
    ["Cmd + =", "=", { metaKey: true }, true],
    ["Ctrl + Shift + = (the key +)", "+", { ctrlKey: true, shiftKey: true }, false],
    ["= alone", "=", {}, false],
    ["Ctrl + a", "a", { ctrlKey: true }, false],
  ])("%s", (_, k, mods, caught) => {
    expect(fire(win, win, key(win, k, mods))).toEqual({ cancelled: caught, reached: !caught });
  });

  it("cancels a wheel on the body only with Ctrl or Cmd held", () => {
    const wheel = (mods: object) =>
      new win.WheelEvent("wheel", { cancelable: true, bubbles: true, deltaY: -100, ...mods });
    expect(fire(win, win.document.body, wheel({ ctrlKey: true }))).toEqual({ cancelled: true, reached: false });
    expect(fire(win, win.document.body, wheel({ metaKey: true }))).toEqual({ cancelled: true, reached: false });
    expect(fire(win, win.document.body, wheel({}))).toEqual({ cancelled: false, reached: true });
  });

  it.each(["touchmove", "gesturestart", "gesturechange", "gestureend"])("cancels every %s", (type) => {
    expect(fire(win, win.document, new win.Event(type, { cancelable: true, bubbles: true }))).toEqual({
      cancelled: true,
      reached: false,
    });
  });
});

describe("disable-reload", () => {
  let win: Win;
  beforeAll(async () => {
    win = await loaded([reload]);
  });
  it.each([
    ["Ctrl + R", "r", { ctrlKey: true }, true],
    ["Ctrl + Shift + R", "R", { ctrlKey: true, shiftKey: true }, true],
    ["Cmd + R", "r", { metaKey: true }, true],
    ["F5", "F5", {}, false],
    ["r alone", "r", {}, false],
  ])("%s", (_, k, mods, caught) => {
    expect(fire(win, win, key(win, k, mods))).toEqual({ cancelled: caught, reached: !caught });
  });
});

describe("disable-context-menu", () => {
  it.each(["contextmenu", "selectstart"])("cancels every %s in production", async (type) => {
    const win = await loaded([contextMenu]);
    const p = win.document.querySelector("p")!;
    expect(fire(win, p, new win.Event(type, { cancelable: true, bubbles: true }))).toEqual({
      cancelled: true,
      reached: false,
    });
  });

  it("leaves the menu alone outside production", async () => {
    const win = await loaded([contextMenu], null);
    const p = win.document.querySelector("p")!;
    expect(fire(win, p, new win.Event("contextmenu", { cancelable: true, bubbles: true }))).toEqual({
      cancelled: false,
      reached: true,
    });
  });
});

describe("accessibility-only-when-focused", () => {
  const HIDE =
    "::-moz-focus-inner{border:0 !important;}:focus{outline: none !important; -webkit-box-shadow: none; box-shadow: none;}";

  it("hides outlines on mouse movement and shows them from the second key release", async () => {
    const win = await loaded([accessibility]);
    const doc = win.document;
    const style = () => doc.head.querySelector("style")!;
    expect(style().innerHTML).toBe("");
    doc.dispatchEvent(new win.MouseEvent("mouseover", { bubbles: true }));
    expect(style().innerHTML).toBe(HIDE);
    doc.dispatchEvent(new win.KeyboardEvent("keyup", { key: "Tab" }));
    expect(style().innerHTML).toBe(HIDE);
    doc.dispatchEvent(new win.KeyboardEvent("keyup", { key: "Tab" }));
    expect(style().innerHTML).toBe("");
    win.dispatchEvent(new win.Event("blur"));
    expect(style().innerHTML).toBe(HIDE);
  });

  it("adds what is passed to its style member to the hiding rule", async () => {
    const win = (await loaded([accessibility])) as Win & { unfocus: { style(t: string): void } };
    win.unfocus.style("outline-offset: 0;");
    win.document.dispatchEvent(new win.MouseEvent("mouseover", { bubbles: true }));
    expect(win.document.head.querySelector("style")!.innerHTML).toBe(HIDE.slice(0, -1) + "outline-offset: 0;}");
  });
});

describe("every page script", () => {
  it.each([accessibility, contextMenu, reload, zoom])("does nothing without a document", (text) => {
    expect(() => new Function("window", "document", text)(undefined, undefined)).not.toThrow();
  });
});
