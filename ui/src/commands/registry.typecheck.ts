// Checked by the compiler only (tsc --noEmit in the page build), never run:
// a command name the native side does not register does not compile.
import * as bridge from "@/bridge";
import type { Command, OwnCommand, ShellCommand } from "./registry";

export function namesTheNativeSideDoesNotRegisterDoNotCompile(): void {
  // @ts-expect-error: a misspelt own command
  void bridge.invoke("compress_vidoe");
  // @ts-expect-error: a shell command that is deliberately absent
  void bridge.invoke("plugin:fs|read_file");
  // @ts-expect-error: a set the shell does not have
  void bridge.invoke("plugin:clipboard|read_text");
  // @ts-expect-error: names are exact and case-sensitive
  const shouting: Command = "COMPRESS_IMAGE";
  void shouting;
}

export function registeredNamesCompile(): void {
  const own: OwnCommand = "get_available_video_encoders";
  const shell: ShellCommand = "plugin:dialog|open";
  void bridge.invoke(own);
  void bridge.invoke(shell);
}
