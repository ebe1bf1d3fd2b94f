import { Trash2 } from "lucide-react";
import { useState } from "react";
import { deleteCache } from "@/commands";
import { Button } from "@/frame/controls";
import { notify } from "@/frame/notices";
import { mergeClasses } from "@/frame/utils";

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
      <span
        aria-hidden={!confirmArmed}
        className={mergeClasses(
          "overflow-hidden whitespace-nowrap transition-[max-width,opacity] duration-200",
          confirmArmed ? "max-w-24 opacity-100" : "-ml-2 max-w-0 opacity-0",
        )}
      >
        Confirm
      </span>
    </Button>
  );
}
