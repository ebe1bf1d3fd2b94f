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
              "[--arrow-background:white] dark:[--arrow-background:var(--color-zinc-800)]",
              "bg-white text-zinc-800 ring-1 ring-zinc-200 dark:bg-zinc-800 dark:text-zinc-100 dark:ring-zinc-700",
              "data-[state=open]:animate-fade-in data-[state=closed]:animate-fade-out",
              USE_GLASS && GLASS_CLASSES,
              className,
            )}
          >
            <ArkTooltip.Arrow className={mergeClasses(USE_GLASS && GLASS_BEFORE_CLASSES)}>
              <ArkTooltip.ArrowTip className="border-t border-l border-zinc-200 dark:border-zinc-700" />
            </ArkTooltip.Arrow>
            <span>{content}</span>
          </ArkTooltip.Content>
        </ArkTooltip.Positioner>
      </Portal>
    </ArkTooltip.Root>
  );
}
