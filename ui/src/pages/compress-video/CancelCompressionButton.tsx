import { useEffect, useRef, useState } from "react";
import { useSnapshot } from "valtio";
import { COMPRESSION_EVENTS, listenEvent, type UnlistenFn, type VideoCompressionProgressPayload } from "@/commands";
import { Button } from "@/frame/controls";
import { videoJobStore } from "@/stores/videoJob";
import { cancelCompression } from "./job";
import { progressFromEvent } from "./progress";

// Two presses end the job: the first asks, the second sends the cancel. It
// also holds the job's progress listener, so that exists only while a job of
// this page runs and the page is shown.
export function CancelCompressionButton() {
  const s = useSnapshot(videoJobStore).state;
  const [confirming, setConfirming] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const holdEvents = useRef(false);

  useEffect(() => {
    if (!s.videoDurationMilliseconds) return;
    let alive = true;
    let off: UnlistenFn | undefined;
    listenEvent<VideoCompressionProgressPayload>(COMPRESSION_EVENTS.videoCompressionProgress, (event) => {
      if (holdEvents.current) return;
      const live = videoJobStore.state;
      if (!live.isCompressing) return;
      const share = progressFromEvent(event.payload, live.id, live.videoDurationMilliseconds);
      if (share !== null) live.compressionProgress = share;
    }).then(
      (unlisten) => (alive ? (off = unlisten) : void unlisten()),
      () => undefined,
    );
    return () => {
      alive = false;
      if (off) void off();
    };
  }, [s.videoDurationMilliseconds, s.id]);

  const press = async () => {
    if (cancelling) return;
    if (!confirming) {
      setConfirming(true);
      return;
    }
    setCancelling(true);
    holdEvents.current = true;
    const sent = await cancelCompression();
    setConfirming(false);
    if (!sent) {
      holdEvents.current = false;
      setCancelling(false);
    }
  };

  return (
    <Button
      color="danger"
      size="lg"
      variant={confirming ? "solid" : "light"}
      className="w-full"
      isLoading={cancelling}
      data-testid="cancel-compression"
      onClick={() => void press()}
    >
      {cancelling ? "Cancelling..." : confirming ? "Confirm Cancel" : "Cancel"}
    </Button>
  );
}
