const UNITS = ["B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"] as const;

const threeDigits = new Intl.NumberFormat("en-US", { maximumSignificantDigits: 3, useGrouping: false });

// The one byte-size text of the page: steps of 1000, three significant
// digits. The rounding may carry into the next power while the unit stays
// (999,500 bytes are "1000 kB"); 0 or no count gives an empty text.
export function formatSize(bytes?: number | null): string {
  if (bytes === undefined || bytes === null || !(bytes > 0) || !Number.isFinite(bytes)) return "";
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1000 ** (unit + 1)) unit += 1;
  return `${threeDigits.format(bytes / 1000 ** unit)} ${UNITS[unit]}`;
}
