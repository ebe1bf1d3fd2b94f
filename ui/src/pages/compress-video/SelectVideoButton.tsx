import { cloneElement, type MouseEvent, type ReactElement } from "react";
import { openDialog, SUPPORTED_EXTENSIONS } from "@/commands";

export interface SelectVideoButtonProps {
  children: ReactElement<{ onClick?: (e: MouseEvent) => void }>;
  onSuccess?: (picked: { filePath: string }) => void;
  onError?: (failure: { message: string; data: unknown }) => void;
}

// Gives its child the click that opens the open-file dialog for one video.
export function SelectVideoButton({ children, onSuccess, onError }: SelectVideoButtonProps) {
  const pick = async () => {
    try {
      const picked = await openDialog({
        directory: false,
        multiple: false,
        title: "Select video to compress",
        filters: [{ name: "video", extensions: [...SUPPORTED_EXTENSIONS.video] }],
      });
      if (typeof picked === "string" && picked) onSuccess?.({ filePath: picked });
      else console.warn("File selection config is invalid.");
    } catch (error) {
      const message = typeof error === "string" ? error : error instanceof Error ? error.message : "";
      onError?.({ message: message || "Could not select video.", data: error });
    }
  };
  return cloneElement(children, { onClick: () => void pick() });
}
