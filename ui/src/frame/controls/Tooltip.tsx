import { Portal } from "@ark-ui/react/portal";
import { Tooltip as ArkTooltip } from "@ark-ui/react/tooltip";
import type { ReactElement, ReactNode } from "react";
import { GLASS_BEFORE_CLASSES, GLASS_CLASSES, USE_GLASS } from "../utils/detectOs";
import { mergeClasses } from "../utils/mergeClasses";

export type TooltipPlacement = "top" | "bottom" | "left" | "right";

export interface TooltipProps {
  content: ReactNode;
  children: ReactElement;
  placement?: TooltipPlacement;
  className?: string;
  isDisabled?: boolean;
}

// Opens after a second of hovering, small, with an arrow.
export function Tooltip({ content, children, placement = "top", className, isDisabled }: TooltipProps) {
  return (
    <ArkTooltip.Root openDelay={1000} closeDelay={100} positioning={{ placement, gutter: 8 }} disabled={isDisabled}>
      <ArkTooltip.Trigger asChild>{children}</ArkTooltip.Trigger>
      <Portal>
        <ArkTooltip.Positioner>
          <ArkTooltip.Content
            className={mergeClasses(
              "rounded-small px-2 py-1 text-xs shadow-md [--arrow-size:8px]",
              "[--arrow-background:white] dark:[--arrow-background:var(--color-slate-800)]",
              "bg-white text-slate-800 ring-1 ring-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:ring-slate-700",
              "data-[state=open]:animate-fade-in data-[state=closed]:animate-fade-out",
              USE_GLASS && GLASS_CLASSES,
              className,
            )}
          >
            <ArkTooltip.Arrow className={mergeClasses(USE_GLASS && GLASS_BEFORE_CLASSES)}>
              <ArkTooltip.ArrowTip className="border-t border-l border-slate-200 dark:border-slate-700" />
            </ArkTooltip.Arrow>
            <span>{content}</span>
          </ArkTooltip.Content>
        </ArkTooltip.Positioner>
      </Portal>
    </ArkTooltip.Root>
  );
}
