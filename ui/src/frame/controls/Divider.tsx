import { mergeClasses } from "../utils/mergeClasses";

export function Divider({
  orientation = "horizontal",
  className,
}: {
  orientation?: "horizontal" | "vertical";
  className?: string;
}) {
  return (
    <hr
      role="separator"
      aria-orientation={orientation}
      className={mergeClasses(
        "shrink-0 border-none bg-zinc-200 dark:bg-zinc-800",
        orientation === "vertical" ? "h-full w-px" : "h-px w-full",
        className,
      )}
    />
  );
}
