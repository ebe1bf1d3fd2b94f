import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import { Trash2 } from "lucide-react";
import { useState } from "react";
import { deleteCache } from "@/commands";
import { Button } from "@/frame/controls";
import { notify } from "@/frame/notices";

// Two presses: the first arms the button, the second empties the cache
// folder. A failed clear stays armed, so one more press tries again.
export function ClearCacheButton() {
  const [confirmArmed, setConfirmArmed] = useState(false);
  const [clearing, setClearing] = useState(false);

  async function press() {
    if (!confirmArmed) {
      setConfirmArmed(true);
      return;
    }
    setClearing(true);
    try {
      await deleteCache();
      notify.success("All caches were cleared.");
      setConfirmArmed(false);
    } catch {
      notify.error("Could not clear cache at the moment.");
    } finally {
      setClearing(false);
    }
  }

  return (
    <Button
      color="danger"
      size="sm"
      variant={confirmArmed ? "solid" : "flat"}
      isLoading={clearing}
      onClick={press}
      data-clear-cache
      data-armed={confirmArmed || undefined}
      aria-label={confirmArmed ? "Confirm clearing the cache" : "Clear Cache"}
      className="min-w-[100px]"
      startContent={<Trash2 size={16} />}
    >
      <AnimatePresence initial={false}>
        {confirmArmed ? (
          <m.span
            key="confirm"
            className="overflow-hidden whitespace-nowrap"
            initial={{ width: 0, opacity: 0 }}
            animate={{ width: "auto", opacity: 1 }}
            exit={{ width: 0, opacity: 0 }}
            transition={{ duration: 0.2 }}
          >
            Confirm
          </m.span>
        ) : null}
      </AnimatePresence>
    </Button>
  );
}
