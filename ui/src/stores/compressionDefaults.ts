// The defaults new video jobs start from, edited on the Settings page and kept
// under "vorlin_tashmer_defaults". Plain functions over storage: no copy in memory.
import type { PresetName, VideoExtension } from "@/commands";

export type ConflictPolicy = "rename" | "skip" | "overwrite";

export interface CompressionDefaults {
  presetName: PresetName;
  quality: number;
  outputFormat: VideoExtension;
  shouldMuteVideo: boolean;
  preferredEncoder: string;
  shouldEnableQuality: boolean;
  conflictPolicy: ConflictPolicy;
}

export const DEFAULTS_KEY = "vorlin_tashmer_defaults";

export const COMPRESSION_DEFAULTS: Readonly<CompressionDefaults> = Object.freeze({
  presetName: "ironclad",
  quality: 50,
  outputFormat: "mp4",
  shouldMuteVideo: false,
  preferredEncoder: "auto",
  shouldEnableQuality: false,
  conflictPolicy: "rename",
});

function template(
  name: string,
  presetName: PresetName,
  quality: number,
  shouldEnableQuality: boolean,
): { name: string; values: CompressionDefaults } {
  return { name, values: { ...COMPRESSION_DEFAULTS, presetName, quality, outputFormat: "mp4", shouldEnableQuality } };
}

export const COMPRESSION_TEMPLATES: ReadonlyArray<{ name: string; values: Readonly<CompressionDefaults> }> = [
  template("Balanced", "ironclad", 50, false),
  template("YouTube", "ironclad", 68, true),
  template("Email", "ironclad", 28, true),
  template("Web", "thunderbolt", 45, true),
  template("WhatsApp", "ironclad", 34, true),
  template("Max Compression", "ironclad", 30, true),
  template("Fast Draft", "thunderbolt", 55, true),
  template("Archive", "ironclad", 75, true),
];

export function readCompressionDefaults(): CompressionDefaults {
  const text = localStorage.getItem(DEFAULTS_KEY);
  if (text === null) return { ...COMPRESSION_DEFAULTS };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return { ...COMPRESSION_DEFAULTS };
  }
  // Keys the page does not know are kept, so a later version's fields survive.
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...COMPRESSION_DEFAULTS };
  return { ...COMPRESSION_DEFAULTS, ...(stored as Partial<CompressionDefaults>) };
}

export function saveCompressionDefaults(patch: Partial<CompressionDefaults>): CompressionDefaults {
  const merged = { ...readCompressionDefaults(), ...patch };
  localStorage.setItem(DEFAULTS_KEY, JSON.stringify(merged));
  return merged;
}
