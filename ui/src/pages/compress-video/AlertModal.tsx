import { useState } from "react";
import { proxy, useSnapshot } from "valtio";
import {
  Button,
  Divider,
  Modal,
  ModalBody,
  ModalContent,
  ModalDescription,
  ModalFooter,
  ModalHeader,
} from "@/frame/controls";
import { Icon } from "@/frame/icons";
import { videoJobStore } from "@/stores/videoJob";
import { discardResult, hasUnsavedResult } from "./job";

// One question for the page: the unsaved result would be lost.
const leaveQuestion = proxy({ isOpen: false });

// "Select New Video" and the chip's discard: ask first when a result would be
// lost, otherwise start afresh at once.
export function leaveVideo() {
  if (hasUnsavedResult(videoJobStore.state)) leaveQuestion.isOpen = true;
  else videoJobStore.resetProxy();
}

export function AlertModal() {
  const { isOpen } = useSnapshot(leaveQuestion);
  const [busy, setBusy] = useState(false);
  return (
    <Modal
      isOpen={isOpen}
      onOpenChange={(open) => (leaveQuestion.isOpen = open)}
      className="max-w-[20rem]"
      role="alertdialog"
    >
      <ModalContent>
        <ModalHeader className="items-center pt-6 text-center">
          <span className="text-warning">
            <Icon name="warning" size={70} />
          </span>
          <span>Video not saved!</span>
        </ModalHeader>
        <ModalBody className="text-center">
          <ModalDescription className="text-sm text-zinc-600 dark:text-zinc-400">
            Your compressed video is not yet saved. Are you sure you want to discard it?
          </ModalDescription>
          <Divider className="my-2" />
        </ModalBody>
        <ModalFooter className="justify-center">
          <Button onClick={() => (leaveQuestion.isOpen = false)}>Go Back</Button>
          <Button
            color="danger"
            variant="solid"
            isLoading={busy}
            onClick={async () => {
              setBusy(true);
              try {
                await discardResult();
              } finally {
                setBusy(false);
                leaveQuestion.isOpen = false;
              }
            }}
          >
            Yes
          </Button>
        </ModalFooter>
      </ModalContent>
    </Modal>
  );
}
