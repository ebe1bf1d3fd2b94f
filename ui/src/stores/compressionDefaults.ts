// The defaults new video jobs start from, edited on the Settings page and kept
// under "vorlin_tashmer_defaults". Plain functions over storage: no copy in memory.
import { PRESET_NAMES, SUPPORTED_EXTENSIONS, type PresetName, type VideoExtension } from "@/commands";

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

const CONFLICT_POLICIES: readonly ConflictPolicy[] = ["rename", "skip", "overwrite"];

const oneOf =
  <T>(values: readonly T[]) =>
  (v: unknown): v is T =>
    values.includes(v as T);
const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";

// What each stored field may hold. A stored value outside its field's domain
// (storage edited by hand, a value of another build) reads as the built-in
// value of that field alone: the batch page would otherwise act on a rule no
// control offers, the video page on a preset the native side does not know.
const FIELD_DOMAINS: { [K in keyof CompressionDefaults]: (v: unknown) => boolean } = {
  presetName: oneOf(PRESET_NAMES),
  quality: (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 100,
  outputFormat: oneOf(SUPPORTED_EXTENSIONS.video),
  shouldMuteVideo: isBoolean,
  // "auto", "cpu" or the id of an encoder, which is known only once the
  // native side has listed them.
  preferredEncoder: (v) => typeof v === "string" && v !== "",
  shouldEnableQuality: isBoolean,
  conflictPolicy: oneOf(CONFLICT_POLICIES),
};

function withValidFields(stored: Record<string, unknown>): CompressionDefaults {
  const merged: Record<string, unknown> = { ...COMPRESSION_DEFAULTS, ...stored };
  for (const key of Object.keys(FIELD_DOMAINS) as (keyof CompressionDefaults)[])
    if (!FIELD_DOMAINS[key](merged[key])) merged[key] = COMPRESSION_DEFAULTS[key];
  return merged as unknown as CompressionDefaults;
}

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
  return withValidFields(stored as Record<string, unknown>);
}

export function saveCompressionDefaults(patch: Partial<CompressionDefaults>): CompressionDefaults {
  const merged = { ...readCompressionDefaults(), ...patch };
  localStorage.setItem(DEFAULTS_KEY, JSON.stringify(merged));
  return merged;
}
