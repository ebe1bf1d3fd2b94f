import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { DRAG_EVENTS, listenEvent, type DragDropPayload, type UnlistenFn } from "@/commands";
import { Icon } from "@/frame/icons";
import { notify } from "@/frame/notices";
import { isVideoPath } from "./intake";

// After a handled drop, further drop events within this time are echoes of
// the same gesture (the shell may deliver more than one) and are ignored.
export const DROP_IGNORE_MS = 1000;

type DropState = "idle" | "dragging" | "dropped";

export function VideoDropOverlay({ disable, onFile }: { disable: boolean; onFile: (path: string) => void }) {
  const [state, setState] = useState<DropState>("idle");
  const ignoring = useRef(false);

  useEffect(() => {
    if (disable) {
      setState("idle");
      return;
    }
    let alive = true;
    const offs: UnlistenFn[] = [];
    const hold = (registration: Promise<UnlistenFn>) =>
      registration.then(
        (off) => (alive ? offs.push(off) : void off()),
        () => undefined,
      );
    hold(
      listenEvent<DragDropPayload>(DRAG_EVENTS.drop, (event) => {
        setState("dropped");
        if (ignoring.current) return;
        ignoring.current = true;
        setTimeout(() => (ignoring.current = false), DROP_IGNORE_MS);
        notify.dismissAll();
        const path = event.payload?.paths?.[0];
        if (!path) return;
        if (isVideoPath(path)) onFile(path);
        else notify.error("Invalid video file.");
      }),
    );
    hold(listenEvent(DRAG_EVENTS.enter, () => setState("dragging")));
    hold(listenEvent(DRAG_EVENTS.leave, () => setState("idle")));
    return () => {
      alive = false;
      for (const off of offs) void off();
    };
  }, [disable, onFile]);

  const portal = typeof document === "undefined" ? null : document.getElementById("portal");
  if (!portal) return null;
  return createPortal(
    <AnimatePresence>
      {state === "dragging" ? (
        <m.div
          key="drop-overlay"
          data-testid="drop-overlay"
          className="fixed inset-0 z-[60] flex items-center justify-center bg-white/60 backdrop-blur-md dark:bg-slate-950/70"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
        >
          <m.div
            className="flex flex-col items-center gap-3 rounded-3xl border-2 border-dashed border-primary/60 bg-white/80 px-16 py-12 text-center shadow-2xl dark:bg-zinc-900/80"
            initial={{ scale: 0.9, opacity: 0 }}
            animate={{ scale: 1, opacity: 1, transition: { type: "spring", duration: 0.6, bounce: 0.3 } }}
            exit={{ scale: 0.9, opacity: 0, transition: { type: "spring", duration: 0.2, bounce: 0.2 } }}
          >
            <m.span
              className="text-primary"
              animate={{ scale: [1, 1.1, 1] }}
              transition={{ duration: 1.5, repeat: Infinity }}
            >
              <Icon name="dragAndDrop" size={56} />
            </m.span>
            <p className="text-lg font-bold text-zinc-900 dark:text-zinc-100">Drop your video here</p>
            <p className="text-sm text-zinc-500 dark:text-zinc-400">Release to start compression</p>
          </m.div>
        </m.div>
      ) : null}
    </AnimatePresence>,
    portal,
  );
}
