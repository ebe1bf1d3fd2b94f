import { Dialog } from "@ark-ui/react/dialog";
import { Portal } from "@ark-ui/react/portal";
import type { ReactNode } from "react";
import { GLASS_CLASSES, USE_GLASS } from "../utils/detectOs";
import { mergeClasses } from "../utils/mergeClasses";

export type ModalMotion = "zoomIn" | "bottomToTop";
export type ModalSize = "sm" | "md" | "lg" | "xl" | "2xl" | "full";

const SIZES: Record<ModalSize, string> = {
  sm: "max-w-sm",
  md: "max-w-md",
  lg: "max-w-lg",
  xl: "max-w-xl",
  "2xl": "max-w-2xl",
  full: "h-full max-h-none w-full max-w-none rounded-none",
};

// Overlays go into the document's "portal" element, above the page.
const portalRef = { current: typeof document === "undefined" ? null : document.getElementById("portal") };

export interface ModalProps {
  isOpen: boolean;
  onOpenChange?: (open: boolean) => void;
  children: ReactNode;
  motion?: ModalMotion;
  size?: ModalSize;
  isDismissable?: boolean;
  className?: string;
  role?: "dialog" | "alertdialog";
}

// A dialog without a close button; it zooms in (default) or slides up from
// below the window.
export function Modal({
  isOpen,
  onOpenChange,
  children,
  motion = "zoomIn",
  size = "md",
  isDismissable = true,
  className,
  role,
}: ModalProps) {
  portalRef.current ??= document.getElementById("portal");
  return (
    <Dialog.Root
      open={isOpen}
      onOpenChange={(d) => onOpenChange?.(d.open)}
      closeOnInteractOutside={isDismissable}
      closeOnEscape={isDismissable}
      lazyMount
      unmountOnExit
      role={role}
    >
      <Portal container={portalRef.current ? (portalRef as { current: HTMLElement }) : undefined}>
        <Dialog.Backdrop className="fixed inset-0 z-50 bg-black/50 data-[state=open]:animate-fade-in data-[state=closed]:animate-fade-out" />
        <Dialog.Positioner className="fixed inset-0 z-50 flex items-center justify-center p-4">
          <Dialog.Content
            data-motion={motion}
            className={mergeClasses(
              "relative flex max-h-[calc(100%-2rem)] w-full flex-col overflow-hidden rounded-large shadow-xl outline-none",
              "bg-white text-slate-900 dark:bg-slate-900 dark:text-slate-100",
              motion === "zoomIn"
                ? "data-[state=open]:animate-zoom-in data-[state=closed]:animate-zoom-out"
                : "data-[state=open]:animate-slide-up data-[state=closed]:animate-slide-down",
              SIZES[size],
              className,
            )}
          >
            {children}
          </Dialog.Content>
        </Dialog.Positioner>
      </Portal>
    </Dialog.Root>
  );
}

// The dialog's content; where the platform has frosted glass, the dialog is
// transparent with a glass layer behind its content.
export function ModalContent({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={mergeClasses("relative flex min-h-0 flex-1 flex-col", USE_GLASS && "bg-transparent", className)}>
      {USE_GLASS ? <div className={mergeClasses("absolute inset-0 -z-10", GLASS_CLASSES)} /> : null}
      {children}
    </div>
  );
}

export function ModalHeader({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <Dialog.Title className={mergeClasses("flex flex-col gap-1 px-6 pt-5 pb-2 text-lg font-semibold", className)}>
      {children}
    </Dialog.Title>
  );
}

export function ModalBody({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={mergeClasses("flex flex-1 flex-col gap-3 overflow-y-auto px-6 py-2", className)}>{children}</div>
  );
}

export function ModalFooter({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={mergeClasses("flex flex-row justify-end gap-2 px-6 pt-2 pb-5", className)}>{children}</div>;
}

export const ModalDescription = Dialog.Description;
