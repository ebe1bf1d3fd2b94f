// How much smaller the output is, as the result card writes it: two decimals,
// without a bare ".00"; null when the output is not smaller at all.
export function savingPercentText(sourceBytes: unknown, outputBytes: unknown): string | null {
  const p =
    typeof sourceBytes === "number" && typeof outputBytes === "number" && sourceBytes > 0
      ? ((sourceBytes - outputBytes) * 100) / sourceBytes
      : 0;
  if (!(p > 0)) return null;
  const text = p.toFixed(2);
  return `${text.endsWith(".00") ? text.slice(0, -3) : text}%`;
}
