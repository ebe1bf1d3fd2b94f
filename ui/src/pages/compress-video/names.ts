// A long file name would push the chip's buttons out of the column: keep its
// start and its end, which is where people recognise their files.
export function shortenFileName(name: string): string {
  return name.length > 50 ? `${name.slice(0, 20)}...${name.slice(-10)}` : name;
}

// The output's name as the user knows the source: the source's name with the
// output's extension in place of its own ("clip.mov" to mp4 is "clip.mp4").
// A source without an extension keeps its whole name.
export function outputDisplayName(
  sourceName: string,
  sourceExtension: string | null | undefined,
  outputExtension: string,
): string {
  const base = sourceExtension ? sourceName.slice(0, sourceName.length - sourceExtension.length - 1) : sourceName;
  return `${base}.${outputExtension}`;
}
