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

export function keysTheCommandDoesNotReadDoNotCompile(): void {
  // @ts-expect-error: move_file reads "from" and "to"
  void bridge.invoke("move_file", { from: "/a", target: "/b" });
  // @ts-expect-error: get_file_metadata reads "filePath", not "path"
  void bridge.invoke("get_file_metadata", { path: "/a" });
  // @ts-expect-error: delete_cache reads no key at all
  void bridge.invoke("delete_cache", { path: "/a" });
  const image: bridge.CommandArguments<"compress_image"> = {
    imagePath: "/a.png",
    // @ts-expect-error: compress_image has no "presetName"
    presetName: "ironclad",
  };
  void image;
}

export function registeredNamesCompile(): void {
  const own: OwnCommand = "get_available_video_encoders";
  const shell: ShellCommand = "plugin:dialog|open";
  void bridge.invoke(own);
  void bridge.invoke(shell);
  void bridge.invoke("move_file", { from: "/a", to: "/b" });
  void bridge.invoke("plugin:fs|read_dir", { path: "/a" });
}
