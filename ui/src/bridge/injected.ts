// The script the shell injects into the page's top frame before any page
// module runs: `window.__VORLIN__`, the only way to the native side. It is
// built on its own (vite.injected.config.ts) into one classic script, and
// the shell fills in the three run values below when it injects it.
//
// The invoke key lives only in this closure: a frame or script that cannot
// see the closure cannot forge a call, and the shell refuses any message
// without the key.

import type { BridgeEvent, Command, EventHandler, NativeBridge } from "./index";

// Replaced by the shell with the run's values (plain text, no quotes).
const KEY = "@VORLIN_INVOKE_KEY@";
const LOCAL_FILE_BASE = "@VORLIN_LOCAL_FILE_BASE@";
const ORIGIN = "@VORLIN_ORIGIN@";

interface MessageHandler {
  postMessage(text: string): Promise<string>;
}

interface Answer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

interface ShellBridge extends NativeBridge {
  __deliver(id: number, event: BridgeEvent): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vorlin?: MessageHandler } };
  }
}

(() => {
  const handler = window.webkit?.messageHandlers?.vorlin;
  // The top frame only, once, and only inside the shell's window.
  if (window.top !== window || window.__VORLIN__ || !handler) return;

  const invoke = (cmd: Command, args?: Record<string, unknown> | null): Promise<unknown> =>
    handler
      .postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, key: KEY }))
      .then((text) => {
        const answer = JSON.parse(text) as Answer;
        if (answer.ok) return answer.value;
        throw answer.error;
      });

  const callbacks = new Map<number, EventHandler>();
  let nextHandler = 1;
  const listen = (event: string, callback: EventHandler) => {
    const id = nextHandler++;
    callbacks.set(id, callback);
    return invoke("plugin:event|listen", { event, handler: id }).then(
      (eventId) => () => {
        callbacks.delete(id);
        return invoke("plugin:event|unlisten", { event, eventId }).then(() => undefined);
      },
      (e: unknown) => {
        callbacks.delete(id);
        throw e;
      },
    );
  };

  const api: ShellBridge = {
    invoke,
    listen,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }).then(() => undefined),
    emitTo: (label, event, payload) =>
      invoke("plugin:event|emit_to", { label, event, payload }).then(() => undefined),
    convertFileSrc: (path) => LOCAL_FILE_BASE + encodeURIComponent(String(path)),
    localFileBase: LOCAL_FILE_BASE,
    os: "linux",
    origin: ORIGIN,
    __deliver: (id, event) => {
      const cb = callbacks.get(id);
      if (!cb) return;
      try {
        cb(event);
      } catch (e) {
        console.error(e);
      }
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, "__VORLIN__", { value: api, writable: false, configurable: false });
})();
