import { Slider as ArkSlider } from "@ark-ui/react/slider";
import type { ReactNode } from "react";
import { mergeClasses } from "../utils/mergeClasses";

export interface SliderProps {
  label?: ReactNode;
  value: number;
  onChange: (value: number) => void;
  onChangeEnd?: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  showValue?: boolean;
  formatValue?: (value: number) => ReactNode;
  isDisabled?: boolean;
  className?: string;
  "aria-label"?: string;
}

export function Slider({
  label,
  value,
  onChange,
  onChangeEnd,
  min = 0,
  max = 100,
  step = 1,
  showValue = true,
  formatValue,
  isDisabled,
  className,
  ...rest
}: SliderProps) {
  return (
    <ArkSlider.Root
      min={min}
      max={max}
      step={step}
      value={[value]}
      disabled={isDisabled}
      aria-label={rest["aria-label"] ? [rest["aria-label"]] : undefined}
      onValueChange={(d) => onChange(d.value[0])}
      onValueChangeEnd={(d) => onChangeEnd?.(d.value[0])}
      className={mergeClasses("flex w-full flex-col gap-2 data-[disabled]:opacity-disabled", className)}
    >
      {label || showValue ? (
        <div className="flex items-center justify-between text-sm">
          {label ? (
            <ArkSlider.Label className="font-medium text-slate-700 dark:text-slate-300">{label}</ArkSlider.Label>
          ) : (
            <span />
          )}
          {showValue ? (
            <span className="tabular-nums text-slate-500 dark:text-slate-400">
              {formatValue ? formatValue(value) : value}
            </span>
          ) : null}
        </div>
      ) : null}
      <ArkSlider.Control className="relative flex h-5 items-center">
        <ArkSlider.Track className="h-1.5 w-full overflow-hidden rounded-full bg-slate-200 dark:bg-slate-700">
          <ArkSlider.Range className="h-full bg-primary" />
        </ArkSlider.Track>
        <ArkSlider.Thumb
          index={0}
          className="size-5 rounded-full border-2 border-primary bg-white shadow-md outline-none transition-transform focus-visible:ring-2 focus-visible:ring-focus data-[dragging]:scale-110"
        >
          <ArkSlider.HiddenInput />
        </ArkSlider.Thumb>
      </ArkSlider.Control>
    </ArkSlider.Root>
  );
}
