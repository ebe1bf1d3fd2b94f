// ffmpeg writes durations and time positions as hours:minutes:seconds with a
// fraction ("00:01:30.500000"). Anything that does not read as such a time is
// worth nothing (0), so callers only have to test for a positive result.

const WHOLE = /^\s*[+-]?\d+/;
const DECIMAL = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?/;

function leading(part: string | undefined, pattern: RegExp): number {
  if (part === undefined) return NaN;
  const m = pattern.exec(part);
  return m ? Number(m[0]) : NaN;
}

export function parseDurationMs(text: unknown): number {
  if (typeof text !== "string") return 0;
  const [h, m, s] = text.split(":");
  const ms = leading(h, WHOLE) * 3_600_000 + leading(m, WHOLE) * 60_000 + leading(s, DECIMAL) * 1_000;
  return Number.isFinite(ms) ? ms : 0;
}
