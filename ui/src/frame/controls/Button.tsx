import { ark } from "@ark-ui/react/factory";
import { forwardRef, type ComponentPropsWithoutRef, type ReactNode } from "react";
import { mergeClasses } from "../utils/mergeClasses";
import { Spinner } from "./Spinner";

export type ButtonColor = "default" | "primary" | "secondary" | "success" | "warning" | "danger";
export type ButtonVariant = "solid" | "flat" | "light" | "bordered" | "ghost";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends Omit<ComponentPropsWithoutRef<"button">, "color"> {
  color?: ButtonColor;
  variant?: ButtonVariant;
  size?: ButtonSize;
  isIconOnly?: boolean;
  isLoading?: boolean;
  isDisabled?: boolean;
  startContent?: ReactNode;
  endContent?: ReactNode;
}

const SOLID: Record<ButtonColor, string> = {
  default: "bg-slate-200 text-slate-800 dark:bg-slate-700 dark:text-slate-100",
  primary: "bg-primary text-white",
  secondary: "bg-tk-secondary text-white",
  success: "bg-success text-black",
  warning: "bg-warning text-black",
  danger: "bg-danger text-white",
};

const FLAT: Record<ButtonColor, string> = {
  default: "bg-slate-200/50 text-slate-700 dark:bg-slate-700/40 dark:text-slate-200",
  primary: "bg-primary/15 text-primary dark:bg-primary/25 dark:text-blue-300",
  secondary: "bg-tk-secondary/15 text-tk-secondary",
  success: "bg-success/15 text-green-700 dark:text-success",
  warning: "bg-warning/20 text-amber-700 dark:text-warning",
  danger: "bg-danger/15 text-danger",
};

const TEXT: Record<ButtonColor, string> = {
  default: "text-slate-700 dark:text-slate-200",
  primary: "text-primary",
  secondary: "text-tk-secondary",
  success: "text-green-700 dark:text-success",
  warning: "text-amber-700 dark:text-warning",
  danger: "text-danger",
};

const BORDER: Record<ButtonColor, string> = {
  default: "border-slate-300 dark:border-slate-600",
  primary: "border-primary",
  secondary: "border-tk-secondary",
  success: "border-success",
  warning: "border-warning",
  danger: "border-danger",
};

const SIZE: Record<ButtonSize, string> = {
  sm: "h-8 min-w-16 px-3 text-xs gap-2 rounded-small",
  md: "h-10 min-w-20 px-4 text-sm gap-2 rounded-medium",
  lg: "h-12 min-w-24 px-6 text-base gap-3 rounded-large",
};

const ICON_ONLY: Record<ButtonSize, string> = {
  sm: "w-8 min-w-8 px-0",
  md: "w-10 min-w-10 px-0",
  lg: "w-12 min-w-12 px-0",
};

function variantClasses(color: ButtonColor, variant: ButtonVariant): string {
  switch (variant) {
    case "solid":
      return SOLID[color];
    case "flat":
      return FLAT[color];
    case "light":
      return mergeClasses(TEXT[color], "bg-transparent hover:bg-slate-500/10");
    case "bordered":
      return mergeClasses(TEXT[color], BORDER[color], "border-2 bg-transparent");
    case "ghost":
      return mergeClasses(TEXT[color], BORDER[color], "border-2 bg-transparent hover:bg-slate-500/10");
  }
}

// The toolkit button with the program's fixed look: no ripple, colour
// "default" and variant "flat" unless given, size "md", medium weight.
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    color = "default",
    variant = "flat",
    size = "md",
    isIconOnly = false,
    isLoading = false,
    isDisabled = false,
    startContent,
    endContent,
    className,
    children,
    type = "button",
    ...rest
  },
  ref,
) {
  const disabled = isDisabled || isLoading || rest.disabled;
  return (
    <ark.button
      ref={ref}
      type={type}
      {...rest}
      disabled={disabled}
      data-loading={isLoading || undefined}
      aria-busy={isLoading || undefined}
      className={mergeClasses(
        "font-medium",
        "relative inline-flex shrink-0 select-none items-center justify-center overflow-hidden whitespace-nowrap",
        "outline-none transition-[transform,background-color,opacity,color] duration-150 active:scale-[0.97]",
        "hover:opacity-hover disabled:pointer-events-none disabled:opacity-disabled",
        "focus-visible:ring-2 focus-visible:ring-focus focus-visible:ring-offset-2 focus-visible:ring-offset-white dark:focus-visible:ring-offset-slate-900",
        SIZE[size],
        isIconOnly && ICON_ONLY[size],
        variantClasses(color, variant),
        className,
      )}
    >
      {isLoading ? <Spinner size="sm" className="text-current" /> : startContent}
      {isLoading && isIconOnly ? null : children}
      {endContent}
    </ark.button>
  );
});
