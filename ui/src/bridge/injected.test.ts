import { beforeEach, describe, expect, it, vi } from "vitest";

type Sent = { cmd: string; args: unknown; key: string; call: string };
type Bridge = {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  __answer(call: string, text: string): void;
};

// The shell's side of one window: each message waits for the test to give
// the reply the shell would give inside its message handler.
function fakeShell() {
  const sent: Sent[] = [];
  const replies: ((text: string) => void)[] = [];
  const handler = {
    postMessage(text: string) {
      sent.push(JSON.parse(text) as Sent);
      return new Promise<string>((resolve) => replies.push(resolve));
    },
  };
  return { sent, replies, handler };
}

async function load(shell: ReturnType<typeof fakeShell>): Promise<Bridge> {
  const win: Record<string, unknown> = { webkit: { messageHandlers: { vorlin: shell.handler } } };
  win.top = win;
  (globalThis as any).window = win;
  vi.resetModules();
  await import("./injected");
  return win.__VORLIN__ as Bridge;
}

const settled = async <T>(p: Promise<T>) => {
  let state: { value?: T; error?: unknown } | null = null;
  p.then(
    (value) => (state = { value }),
    (error) => (state = { error }),
  );
  for (let i = 0; i < 5; i++) await Promise.resolve();
  return state as { value?: T; error?: unknown } | null;
};

describe("injected bridge", () => {
  let shell: ReturnType<typeof fakeShell>;
  let bridge: Bridge;
  beforeEach(async () => {
    shell = fakeShell();
    bridge = await load(shell);
  });

  it("gives every call its own unguessable id with the key", () => {
    void bridge.invoke("a", { x: 1 });
    void bridge.invoke("b");
    expect(shell.sent.map((s) => [s.cmd, s.args, s.key])).toEqual([
      ["a", { x: 1 }, "@VORLIN_INVOKE_KEY@"],
      ["b", {}, "@VORLIN_INVOKE_KEY@"],
    ]);
    for (const s of shell.sent) expect(s.call).toMatch(/^[0-9a-f]{32}$/);
    expect(shell.sent[0].call).not.toBe(shell.sent[1].call);
  });

  it("settles a call answered with its message, a failure as the plain text", async () => {
    const ok = bridge.invoke("a");
    const bad = bridge.invoke("b");
    shell.replies[0]('{"ok":true,"value":[1,2]}');
    shell.replies[1]('{"ok":false,"error":"Command b not found"}');
    expect(await settled(ok)).toEqual({ value: [1, 2] });
    expect(await settled(bad)).toEqual({ error: "Command b not found" });
  });

  it("settles a call answered later once, by its own id only", async () => {
    const first = bridge.invoke("slow");
    const second = bridge.invoke("slow");
    shell.replies[0]('{"later":true}');
    shell.replies[1]('{"later":true}');
    expect(await settled(first)).toBeNull();
    // A guess and a malformed answer change nothing.
    bridge.__answer("0".repeat(32), '{"ok":true,"value":"forged"}');
    bridge.__answer(1 as unknown as string, '{"ok":true,"value":"forged"}');
    expect(await settled(first)).toBeNull();
    bridge.__answer(shell.sent[1].call, '{"ok":false,"error":"no"}');
    bridge.__answer(shell.sent[0].call, '{"ok":true,"value":{"n":1}}');
    bridge.__answer(shell.sent[0].call, '{"ok":true,"value":"again"}');
    expect(await settled(first)).toEqual({ value: { n: 1 } });
    expect(await settled(second)).toEqual({ error: "no" });
  });

  it("takes a late answer that comes before the message's own reply", async () => {
    const p = bridge.invoke("slow");
    bridge.__answer(shell.sent[0].call, '{"ok":true,"value":5}');
    shell.replies[0]('{"later":true}');
    expect(await settled(p)).toEqual({ value: 5 });
  });

  it("keeps its parser when the page replaces JSON.parse", async () => {
    const original = JSON.parse;
    const p = bridge.invoke("slow");
    try {
      JSON.parse = () => ({ ok: true, value: "replaced" });
      bridge.__answer(shell.sent[0].call, '{"ok":true,"value":"real"}');
    } finally {
      JSON.parse = original;
    }
    expect(await settled(p)).toEqual({ value: "real" });
  });
});
