import { NumberInput as ArkNumberInput } from "@ark-ui/react/number-input";
import { ChevronDown, ChevronUp } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClasses } from "../utils/mergeClasses";

export interface NumberInputProps {
  label?: ReactNode;
  value: number | null;
  onChange: (value: number | null) => void;
  min?: number;
  max?: number;
  step?: number;
  isDisabled?: boolean;
  className?: string;
  endContent?: ReactNode;
  "aria-label"?: string;
}

// A number field with step buttons. An emptied field reports null.
export function NumberInput({
  label,
  value,
  onChange,
  min,
  max,
  step = 1,
  isDisabled,
  className,
  endContent,
  ...rest
}: NumberInputProps) {
  return (
    <ArkNumberInput.Root
      value={value === null || Number.isNaN(value) ? "" : String(value)}
      min={min}
      max={max}
      step={step}
      disabled={isDisabled}
      formatOptions={{ useGrouping: false, maximumFractionDigits: 3 }}
      onValueChange={(d) => onChange(Number.isNaN(d.valueAsNumber) ? null : d.valueAsNumber)}
      className={mergeClasses("flex w-full flex-col gap-1.5", className)}
    >
      {label ? (
        <ArkNumberInput.Label className="text-sm font-medium text-slate-700 dark:text-slate-300">
          {label}
        </ArkNumberInput.Label>
      ) : null}
      <ArkNumberInput.Control className="flex h-9 items-center overflow-hidden rounded-small bg-slate-100 focus-within:ring-2 focus-within:ring-focus dark:bg-slate-800">
        <ArkNumberInput.Input
          aria-label={rest["aria-label"]}
          className="h-full min-w-0 flex-1 bg-transparent px-3 text-sm text-slate-900 outline-none dark:text-slate-100"
        />
        {endContent ? <span className="pr-2 text-xs text-slate-500">{endContent}</span> : null}
        <span className="flex h-full flex-col border-l border-slate-200 dark:border-slate-700">
          <ArkNumberInput.IncrementTrigger
            aria-label="Increase"
            className="flex flex-1 items-center px-1.5 text-slate-500 hover:bg-slate-200 dark:hover:bg-slate-700"
          >
            <ChevronUp size={12} />
          </ArkNumberInput.IncrementTrigger>
          <ArkNumberInput.DecrementTrigger
            aria-label="Decrease"
            className="flex flex-1 items-center px-1.5 text-slate-500 hover:bg-slate-200 dark:hover:bg-slate-700"
          >
            <ChevronDown size={12} />
          </ArkNumberInput.DecrementTrigger>
        </span>
      </ArkNumberInput.Control>
    </ArkNumberInput.Root>
  );
}
