import { useEffect, useMemo, useRef } from "react";
import { Cropper, type CropperRef, type CropperState } from "react-advanced-cropper";
import "react-advanced-cropper/dist/style.css";
import { useSnapshot } from "valtio";
import { Button, Divider, Tooltip } from "@/frame/controls";
import { Icon, type IconName } from "@/frame/icons";
import { videoJobStore } from "@/stores/videoJob";
import {
  appendEdit,
  coversWhole,
  FLIP_HORIZONTAL,
  FLIP_VERTICAL,
  ROTATE_LEFT,
  TransformRecorder,
  turnedSize,
} from "./transformHistory";

function ToolButton({ title, icon, onPress }: { title: string; icon: IconName; onPress: () => void }) {
  return (
    <Tooltip content={title}>
      <Button
        isIconOnly
        variant="light"
        size="sm"
        aria-label={title}
        onClick={onPress}
        className="text-zinc-200 hover:bg-white/10"
      >
        <Icon name={icon} size={20} />
      </Button>
    </Tooltip>
  );
}

// Crop, rotate and flip on the video's thumbnail. Button edits enter the
// history at once; the cropper's changes are recorded once they are still.
export function TransformEditor() {
  const { thumbnailPath } = useSnapshot(videoJobStore).state;
  const cropper = useRef<CropperRef>(null);
  // The record as it was when this editor appeared: its defaults.
  const start = useMemo(() => {
    const t = videoJobStore.state.config.transformVideoConfig?.transforms;
    return t ? JSON.parse(JSON.stringify(t)) : undefined;
  }, []);

  const recorder = useMemo(
    () =>
      new TransformRecorder({
        config: () => videoJobStore.state.config,
        read: () => {
          const state = cropper.current?.getState();
          if (!state) return null;
          return { coordinates: state.coordinates, rotate: state.transforms.rotate, flip: state.transforms.flip };
        },
        drawPng: () =>
          new Promise<Blob | null>((resolve) => {
            const canvas = cropper.current?.getCanvas();
            if (!canvas) return resolve(null);
            canvas.toBlob((blob) => resolve(blob), "image/png");
          }),
        createUrl: (picture) => URL.createObjectURL(picture),
        revokeUrl: (url) => URL.revokeObjectURL(url),
        frozen: () => videoJobStore.state.isCompressing || videoJobStore.state.isCompressionSuccessful,
      }),
    [],
  );
  useEffect(() => () => recorder.dispose(), [recorder]);

  const resetZoom = () => cropper.current?.zoomImage({ factor: 0, center: { left: 0, top: 0 } });
  const edit = (entry: typeof ROTATE_LEFT) => appendEdit(videoJobStore.state.config, entry);

  // The cropper keeps the frame's size through a turn and cuts it to the
  // turned picture, so a frame over the whole picture would silently lose a
  // part of it: such a frame covers the whole turned picture instead.
  const rotateLeft = () => {
    const c = cropper.current;
    if (!c) return;
    const before = c.getState();
    const whole = !!before && coversWhole(before.coordinates, turnedSize(before.imageSize, before.transforms.rotate));
    c.rotateImage(-90);
    const after = c.getState();
    if (whole && after) c.setCoordinates({ left: 0, top: 0, ...turnedSize(after.imageSize, after.transforms.rotate) });
  };

  return (
    <div className="flex h-full w-full flex-col" data-testid="transform-editor">
      <div className="min-h-0 flex-1">
        {thumbnailPath ? (
          <Cropper
            ref={cropper}
            src={thumbnailPath}
            checkOrientation={false}
            className="h-full max-h-[60vh] w-full max-w-[65vw] 2xl:max-w-[80vw]"
            backgroundClassName="bg-black"
            stencilProps={{ grid: true }}
            defaultTransforms={start ? { rotate: start.rotate, flip: { ...start.flip } } : undefined}
            defaultCoordinates={({ imageSize }: CropperState) => {
              const crop = start?.crop;
              const recorded = crop && crop.width && crop.height;
              return {
                left: recorded ? crop.left : 0,
                top: recorded ? crop.top : 0,
                width: recorded ? crop.width : imageSize.width,
                height: recorded ? crop.height : imageSize.height,
              };
            }}
            onChange={() => recorder.changed()}
          />
        ) : null}
      </div>
      <div className="flex h-12 shrink-0 items-center justify-center gap-2 bg-zinc-950/90 px-3">
        <ToolButton
          title="Rotate Left"
          icon="rotateLeft"
          onPress={() => {
            rotateLeft();
            edit(ROTATE_LEFT);
            resetZoom();
          }}
        />
        <Divider orientation="vertical" className="h-6 bg-zinc-700 dark:bg-zinc-700" />
        <ToolButton
          title="Flip Vertical"
          icon="flipVertical"
          onPress={() => {
            cropper.current?.flipImage(false, true);
            edit(FLIP_VERTICAL);
          }}
        />
        <Divider orientation="vertical" className="h-6 bg-zinc-700 dark:bg-zinc-700" />
        <ToolButton
          title="Flip Horizontal"
          icon="flipHorizontal"
          onPress={() => {
            cropper.current?.flipImage(true, false);
            edit(FLIP_HORIZONTAL);
          }}
        />
        <Divider orientation="vertical" className="h-6 bg-zinc-700 dark:bg-zinc-700" />
        <ToolButton title="Reset Zoom" icon="resetZoom" onPress={resetZoom} />
        <Divider orientation="vertical" className="h-6 bg-zinc-700 dark:bg-zinc-700" />
        <ToolButton
          title="Expand"
          icon="expand"
          onPress={() => {
            const area = cropper.current?.getVisibleArea();
            if (area) cropper.current?.setCoordinates({ top: 0, left: 0, width: area.width, height: area.height });
          }}
        />
      </div>
    </div>
  );
}
