// The texts the batch pages show for a row and for the whole list.

import type { BatchItem } from "./types";

// The video table's Savings cell: "-" and one decimal when the output is
// smaller, "+" when it grew, "-" alone when there is no saving to show.
export function videoSavingsText(saving: number | undefined): { text: string; tone: "saved" | "grew" | "none" } {
  if (!saving) return { text: "-", tone: "none" };
  if (saving > 0) return { text: `-${saving.toFixed(1)}%`, tone: "saved" };
  return { text: `+${Math.abs(saving).toFixed(1)}%`, tone: "grew" };
}

// The image rows' saving, with no decimals: green when smaller, otherwise
// amber with "+" (a row without a source size reads +0%).
export function imageSavingsText(saving: number | undefined): { text: string; saved: boolean } {
  const s = saving ?? 0;
  if (s > 0) return { text: `-${s.toFixed(0)}%`, saved: true };
  return { text: `+${Math.abs(s).toFixed(0)}%`, saved: false };
}

export function encoderText(
  row: Pick<BatchItem, "actualEncoderLabel" | "didFallbackToCpu" | "fallbackReason">,
): string {
  if (!row.actualEncoderLabel) return "-";
  if (!row.didFallbackToCpu) return row.actualEncoderLabel;
  return `${row.actualEncoderLabel} (CPU Fallback${row.fallbackReason ? `: ${row.fallbackReason}` : ""})`;
}

export function filesText(count: number): string {
  return `${count} file${count === 1 ? "" : "s"}`;
}
