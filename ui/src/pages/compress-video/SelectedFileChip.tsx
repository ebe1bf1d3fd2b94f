import { useSnapshot } from "valtio";
import { Button, Code, Tooltip } from "@/frame/controls";
import { Icon } from "@/frame/icons";
import { videoJobStore } from "@/stores/videoJob";
import { leaveVideo } from "./AlertModal";
import { reconfigure } from "./job";
import { shortenFileName } from "./names";

export function SelectedFileChip() {
  const s = useSnapshot(videoJobStore).state;
  const succeeded = s.isCompressionSuccessful && !!s.compressedVideo;
  const name = succeeded ? s.compressedVideo!.fileNameToDisplay : s.fileName;
  if (!name) return null;
  return (
    <div className="flex min-w-0 items-center gap-2 self-start rounded-full bg-white py-1 pr-1 pl-3 shadow-sm ring-1 ring-zinc-200 dark:bg-zinc-900 dark:ring-zinc-800">
      <span className="text-primary">
        <Icon name="videoFile" size={18} />
      </span>
      <span className="min-w-0 truncate" data-testid="selected-file-name">
        <Code className="bg-transparent px-0 dark:bg-transparent">{shortenFileName(name)}</Code>
      </span>
      {succeeded ? (
        <Tooltip content="Reconfigure">
          <Button
            isIconOnly
            size="sm"
            variant="light"
            aria-label="Reconfigure"
            className="rounded-full"
            onClick={reconfigure}
          >
            <Icon name="redo" size={18} />
          </Button>
        </Tooltip>
      ) : null}
      <Tooltip content="Cancel compression">
        <Button
          isIconOnly
          size="sm"
          variant="light"
          color="danger"
          aria-label="Cancel compression"
          className="rounded-full"
          isDisabled={s.isCompressing}
          onClick={leaveVideo}
        >
          <Icon name="cross" size={18} />
        </Button>
      </Tooltip>
    </div>
  );
}
