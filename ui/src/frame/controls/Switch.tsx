import { Switch as ArkSwitch } from "@ark-ui/react/switch";
import type { ReactNode } from "react";
import { mergeClasses } from "../utils/mergeClasses";

export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  children?: ReactNode;
  isDisabled?: boolean;
  className?: string;
  "aria-label"?: string;
}

// A small switch; its text, if any, stands to the right.
export function Switch({ checked, onChange, children, isDisabled, className, ...rest }: SwitchProps) {
  return (
    <ArkSwitch.Root
      checked={checked}
      disabled={isDisabled}
      onCheckedChange={(d) => onChange(d.checked)}
      className={mergeClasses(
        "inline-flex cursor-pointer items-center gap-2 data-[disabled]:cursor-default data-[disabled]:opacity-disabled",
        className,
      )}
    >
      <ArkSwitch.Control
        className={mergeClasses(
          "inline-flex h-5 w-9 shrink-0 items-center rounded-full px-0.5 transition-colors",
          "bg-slate-300 data-[state=checked]:bg-primary dark:bg-slate-700 dark:data-[state=checked]:bg-primary",
          "data-[focus-visible]:ring-2 data-[focus-visible]:ring-focus",
        )}
      >
        <ArkSwitch.Thumb className="size-4 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-4" />
      </ArkSwitch.Control>
      {children ? (
        <ArkSwitch.Label className="text-sm text-slate-700 dark:text-slate-300">{children}</ArkSwitch.Label>
      ) : null}
      <ArkSwitch.HiddenInput aria-label={rest["aria-label"]} />
    </ArkSwitch.Root>
  );
}
