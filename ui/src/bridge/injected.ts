// The script the shell injects into the page's top frame before any page
// module runs: `window.__VORLIN__`, the only way to the native side. It is
// built on its own (vite.injected.config.ts) into one classic script, and
// the shell fills in the three run values below when it injects it.
//
// The invoke key lives only in this closure: a frame or script that cannot
// see the closure cannot forge a call, and the shell refuses any message
// without the key.
//
// The shell answers each message at once. A command that is still running
// then answers later: the shell evaluates `__answer(call, text)` in this
// document. The call id is 128 random bits made here and the waiting
// promises sit in this closure, so no other script can settle or read a
// call; an id this document did not make (a call of an earlier document, a
// guess) is ignored.

import type { BridgeEvent, Command, EventHandler, NativeBridge } from "./index";

// Replaced by the shell with the run's values (plain text, no quotes).
const KEY = "@VORLIN_INVOKE_KEY@";
const LOCAL_FILE_BASE = "@VORLIN_LOCAL_FILE_BASE@";
const ORIGIN = "@VORLIN_ORIGIN@";

interface MessageHandler {
  postMessage(text: string): Promise<string>;
}

interface Answer {
  ok?: boolean;
  later?: boolean;
  value?: unknown;
  error?: unknown;
}

interface Waiting {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

interface ShellBridge extends NativeBridge {
  __deliver(id: number, event: BridgeEvent): void;
  __answer(call: string, text: string): void;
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

  // Taken before any page script runs, so a page that replaces them later
  // changes nothing here.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const randomValues = crypto.getRandomValues.bind(crypto);
  const hasOwn = Object.prototype.hasOwnProperty;

  const waiting: Record<string, Waiting> = Object.create(null);
  const newCallId = () => {
    const words = randomValues(new Uint32Array(4));
    let id = "";
    for (let i = 0; i < words.length; i++) id += (words[i] + 0x100000000).toString(16).slice(1);
    return id;
  };
  const settle = (call: string, answer: Answer) => {
    const w = waiting[call];
    if (!w) return;
    delete waiting[call];
    if (answer.ok) w.resolve(answer.value);
    else w.reject(answer.error);
  };

  const invoke = (cmd: Command, args?: Record<string, unknown> | null): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const call = newCallId();
      waiting[call] = { resolve, reject };
      const message = stringify({
        cmd: String(cmd),
        args: args === undefined || args === null ? {} : args,
        key: KEY,
        call,
      });
      const fail = (e: unknown) => {
        delete waiting[call];
        reject(e);
      };
      let sent: Promise<string>;
      try {
        sent = handler.postMessage(message);
      } catch (e) {
        return fail(e);
      }
      sent.then((text) => {
        const answer = parse(text) as Answer;
        // Still running: its answer comes through __answer.
        if (!answer.later) settle(call, answer);
      }, fail);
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
    emitTo: (label, event, payload) => invoke("plugin:event|emit_to", { label, event, payload }).then(() => undefined),
    convertFileSrc: (path) => LOCAL_FILE_BASE + encodeURIComponent(String(path)),
    localFileBase: LOCAL_FILE_BASE,
    os: "linux",
    origin: ORIGIN,
    __answer: (call, text) => {
      if (typeof call !== "string" || typeof text !== "string" || !hasOwn.call(waiting, call)) return;
      settle(call, parse(text) as Answer);
    },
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
