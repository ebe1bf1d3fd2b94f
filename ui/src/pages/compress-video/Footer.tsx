import { useSnapshot } from "valtio";
import { Button, Tooltip } from "@/frame/controls";
import { Icon } from "@/frame/icons";
import { videoJobStore } from "@/stores/videoJob";
import { leaveVideo } from "./AlertModal";
import { CancelCompressionButton } from "./CancelCompressionButton";
import { revealSavedVideo, saveCompressedVideo, startCompression } from "./job";

function SaveVideoButton() {
  const out = useSnapshot(videoJobStore).state.compressedVideo;
  const saved = !!out?.isSaved;
  return (
    <div className="flex gap-2">
      <Button
        color="primary"
        variant="solid"
        size="lg"
        className="flex-1"
        isLoading={!!out?.isSaving}
        isDisabled={saved}
        startContent={<Icon name={saved ? "tick" : "save"} size={20} />}
        data-testid="save-video"
        onClick={() => void saveCompressedVideo()}
      >
        {saved ? "Saved" : "Save Video"}
      </Button>
      {saved ? (
        <Tooltip content="Show in File Explorer">
          <Button isIconOnly size="lg" aria-label="Show in File Explorer" onClick={() => void revealSavedVideo()}>
            <Icon name="fileExplorer" size={20} />
          </Button>
        </Tooltip>
      ) : null}
    </div>
  );
}

function SelectNewVideo() {
  return (
    <Button size="lg" variant="flat" className="w-full" onClick={leaveVideo}>
      Select New Video
    </Button>
  );
}

export function Footer() {
  const s = useSnapshot(videoJobStore).state;
  if (s.isCompressing) return <CancelCompressionButton />;
  if (s.isCompressionSuccessful) {
    return (
      <div className="flex flex-col gap-2">
        <SaveVideoButton />
        <SelectNewVideo />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <Button
        color="primary"
        variant="solid"
        size="lg"
        className="w-full"
        data-testid="start-compression"
        onClick={() => void startCompression()}
      >
        Start Compression
      </Button>
      <SelectNewVideo />
    </div>
  );
}
