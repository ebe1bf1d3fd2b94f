// The page's side of the native bridge. The shell injects `window.__VORLIN__`
// before any page module runs; this module is the only place that touches it,
// so the page's command layer stays free of the shell's details.
//
// Every call hands back the shell's promise unchanged: a failed command
// rejects with its error text as a plain string, never an Error object.

import type { Command, OwnCommand, OwnCommandKeys } from "../commands/registry";

export type { Command } from "../commands/registry";

// The argument object of a call of `C`: for the program's own commands only
// the keys it reads (none at all for one that reads none).
export type CommandArguments<C extends Command> = C extends OwnCommand
  ? [OwnCommandKeys[C]] extends [never]
    ? Record<string, never>
    : { readonly [K in OwnCommandKeys[C]]?: unknown }
  : Record<string, unknown>;

export type Payload = unknown;

export interface BridgeEvent<T = Payload> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = Payload> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

export interface NativeBridge {
  invoke(cmd: Command, args?: Record<string, unknown>): Promise<unknown>;
  // The payload's type is the listener's own claim; the bridge cannot check it.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  listen(event: string, handler: EventHandler<any>): Promise<UnlistenFn>;
  emit(event: string, payload?: Payload): Promise<void>;
  emitTo(label: string, event: string, payload?: Payload): Promise<void>;
  convertFileSrc(path: string): string;
  readonly localFileBase: string;
  readonly os: string;
  readonly origin: string;
}

declare global {
  interface Window {
    __VORLIN__?: NativeBridge;
  }
}

function native(): NativeBridge {
  const b = globalThis.window?.__VORLIN__;
  if (!b) throw new Error("the native bridge is missing: the page runs outside its window");
  return b;
}

// Calls a command with one argument object (empty when it takes none).
// Keys whose value is undefined are left out when the object is sent. Only a
// name the native side registers, with keys it reads, compiles
// (commands/registry.ts is generated from its tables).
export function invoke<T = unknown, C extends Command = Command>(
  cmd: C,
  args: CommandArguments<C> = {} as CommandArguments<C>,
): Promise<T> {
  return native().invoke(cmd, args as Record<string, unknown>) as Promise<T>;
}

// Registers `handler` for `event` from any source; resolves to the function
// that removes exactly this registration.
export function listen<T = Payload>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return native().listen(event, handler);
}

export function emit(event: string, payload?: Payload): Promise<void> {
  return native().emit(event, payload);
}

// Emits `event` to the window labelled `label` (and the page's own listeners).
export function emitTo(label: string, event: string, payload?: Payload): Promise<void> {
  return native().emitTo(label, event, payload);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// Asks for a file or folder. Null when the user cancels; a list only with
// `multiple` set.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

// Asks where to save; null when the user cancels.
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options: Object.freeze({ ...options }) });
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

// The entries of one folder; allowed only inside the app-data folder and
// folders the user picked.
export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>("plugin:fs|read_dir", { path });
}

// The address under which the page server shows the file at `path` (for an
// <img> or <video>); the page never reads file bytes itself.
export function toLocalFileUrl(path: string): string {
  return native().convertFileSrc(path);
}

// The window's drag-and-drop events. Drop and enter carry the dropped paths.
export const DRAG_EVENTS = {
  enter: "vorlin://drag-enter",
  over: "vorlin://drag-over",
  drop: "vorlin://drag-drop",
  leave: "vorlin://drag-leave",
} as const;

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}
