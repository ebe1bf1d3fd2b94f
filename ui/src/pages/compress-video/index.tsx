import { useCallback } from "react";
import { useSnapshot } from "valtio";
import { PageLayout } from "@/frame/PageLayout";
import { videoJobStore } from "@/stores/videoJob";
import { AlertModal } from "./AlertModal";
import { IntakeCard } from "./IntakeCard";
import { takeInVideo } from "./intake";
import { VideoDropOverlay } from "./VideoDropOverlay";
import { Workspace } from "./Workspace";

export default function CompressVideoPage() {
  const { isFileSelected } = useSnapshot(videoJobStore).state;
  const onFile = useCallback((path: string) => void takeInVideo(path), []);
  return (
    <PageLayout>
      <VideoDropOverlay disable={isFileSelected} onFile={onFile} />
      {isFileSelected ? <Workspace /> : <IntakeCard onFile={onFile} />}
      <AlertModal />
    </PageLayout>
  );
}
