export interface DetectedOs {
  isLinux: boolean;
  isMacOS: boolean;
  isWindows: boolean;
}

export function detectOs(userAgent: string = globalThis.navigator?.userAgent ?? ""): DetectedOs {
  return {
    isLinux: userAgent.includes("Linux"),
    isMacOS: userAgent.includes("Mac"),
    isWindows: userAgent.includes("Win"),
  };
}

// Decided once when the page loads: controls take the frosted-glass look
// only where the platform's own windows have it.
const os = detectOs();
export const USE_GLASS = os.isMacOS || os.isWindows;

export const GLASS_CLASSES = "backdrop-blur-lg backdrop-saturate-150 bg-zinc-100/75 dark:bg-zinc-900/80";

// The same on the "before" pseudo-element (a tooltip's arrow), written out
// so that the style sheet's scanner finds every class.
export const GLASS_BEFORE_CLASSES =
  "before:backdrop-blur-lg before:backdrop-saturate-150 before:bg-zinc-100/75 dark:before:bg-zinc-900/80";
