import { mergeClasses } from "../utils/mergeClasses";

const SIDE = { sm: "size-4 border-2", md: "size-6 border-[3px]", lg: "size-9 border-[3px]" } as const;

export function Spinner({
  size = "md",
  className,
  label,
}: {
  size?: keyof typeof SIDE;
  className?: string;
  label?: string;
}) {
  return (
    <span
      role="status"
      aria-label={label ?? "Loading"}
      className={mergeClasses("inline-flex items-center gap-2 text-primary", className)}
    >
      <span className={mergeClasses("animate-spin rounded-full border-current border-b-transparent", SIDE[size])} />
      {label ? <span className="text-sm">{label}</span> : null}
    </span>
  );
}
