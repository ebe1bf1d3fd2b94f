import { useSnapshot } from "valtio";
import { ImageWithFallback } from "@/frame/controls";
import { videoJobStore } from "@/stores/videoJob";

export function ThumbnailPreview() {
  const { thumbnailPath } = useSnapshot(videoJobStore).state;
  return (
    <ImageWithFallback
      src={thumbnailPath ?? undefined}
      alt="video to compress"
      data-testid="thumbnail-preview"
      className="max-h-[50vh] w-full object-contain"
    />
  );
}
