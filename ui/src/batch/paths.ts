// Names and paths of a batch run: which entries a scan accepts, where the
// outputs go and what each one is called there.

export const OUTPUT_FOLDER_NAME = "Vorlintashmer Output";

// The extension a scan judges an entry by: the text after its last ".", or
// the whole name when it has none, lower-cased. So a file named just "mp4"
// counts as an mp4, as the folder listing gives no other hint.
export function scanExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

// The one separator of paths on this system. A backslash is an ordinary
// character of a name here: "pics\\2024" is one folder, not two.
export const PATH_SEPARATOR = "/";

// The output folder sits beside the first row's source, in its folder.
export function outputFolderFor(firstRowPath: string): string {
  const parts = firstRowPath.split(PATH_SEPARATOR);
  parts.pop();
  return `${parts.join(PATH_SEPARATOR)}${PATH_SEPARATOR}${OUTPUT_FOLDER_NAME}`;
}

// The source's name with its final extension (a last "." and one or more
// characters that are neither "." nor "/") replaced; a name without such an
// ending is kept as it is.
export function targetNameFor(name: string, extension: string): string {
  return /\.[^./]+$/.test(name) ? name.replace(/\.[^./]+$/, `.${extension}`) : name;
}

// Splits a target into what goes before a " (n)" counter and what after it:
// the file name's last "." starts the ending, unless it is the name's first
// character (".mp4" has no ending).
export function splitForCounter(target: string): { base: string; ending: string } {
  const nameStart = target.lastIndexOf(PATH_SEPARATOR) + 1;
  const dot = target.lastIndexOf(".");
  if (dot > nameStart) return { base: target.slice(0, dot), ending: target.slice(dot) };
  return { base: target, ending: "" };
}

// The first of target, "base (1).ext", "base (2).ext", ... that does not
// exist. `exists` resolves to false when the file is not there (the
// metadata call failed).
export async function findFreeTargetPath(target: string, exists: (path: string) => Promise<boolean>): Promise<string> {
  const { base, ending } = splitForCounter(target);
  let candidate = target;
  for (let n = 1; await exists(candidate); n++) candidate = `${base} (${n})${ending}`;
  return candidate;
}
