import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useSnapshot } from "valtio";
import { PRESET_NAMES, SUPPORTED_EXTENSIONS } from "@/commands";
import { Divider, NumberInput, Select, Slider, Switch, Tooltip, type SelectItem } from "@/frame/controls";
import { Icon } from "@/frame/icons";
import { useVideoEncoders } from "@/stores/encoders";
import { videoJobStore } from "@/stores/videoJob";
import { baseSize, fitToBase, FPS_CHOICES, fpsSelection, qualityWord } from "./options";

// A write to the store waits this long after the slider's last move, so the
// page does not re-render from the store while the thumb is dragged.
export const QUALITY_CALM_MS = 500;

const config = () => videoJobStore.state.config;

function Reveal({ show, children }: { show: boolean; children: ReactNode }) {
  return (
    <AnimatePresence initial={false}>
      {show ? (
        <m.div
          initial={{ opacity: 0, y: -10 }}
          animate={{ opacity: 1, y: 0 }}
          exit={{ opacity: 0, y: -10 }}
          transition={{ duration: 0.2 }}
        >
          {children}
        </m.div>
      ) : null}
    </AnimatePresence>
  );
}

function Hint({ children }: { children: ReactNode }) {
  return <p className="text-xs text-zinc-500 dark:text-zinc-400">{children}</p>;
}

function CompressionSwitch({ disabled }: { disabled: boolean }) {
  const c = useSnapshot(videoJobStore).state.config;
  const presets: SelectItem[] = PRESET_NAMES.map((name) => ({
    label: name,
    value: name,
    endContent:
      name === "ironclad" ? (
        <Tooltip content="Recommended">
          <span className="text-amber-500" aria-label="Recommended">
            <Icon name="star" size={16} />
          </span>
        </Tooltip>
      ) : undefined,
  }));
  return (
    <div className="flex flex-col gap-3">
      <Switch
        checked={!c.shouldDisableCompression}
        isDisabled={disabled}
        onChange={(on) => (config().shouldDisableCompression = !on)}
      >
        Compress
      </Switch>
      <Reveal show={!c.shouldDisableCompression}>
        <Select
          label="Compression Preset:"
          items={presets}
          value={c.presetName}
          isDisabled={disabled}
          onChange={(v) => (config().presetName = v)}
        />
      </Reveal>
    </div>
  );
}

function EncoderSelect({ disabled }: { disabled: boolean }) {
  const c = useSnapshot(videoJobStore).state.config;
  const encoders = useVideoEncoders();
  const items: SelectItem[] = [
    { label: "Auto (Recommended)", value: "auto" },
    ...encoders.map((e) => ({ label: e.label, value: e.id })),
  ];
  return (
    <div className="flex flex-col gap-1.5">
      <Select
        label="Encoder"
        items={items}
        value={c.preferredEncoder ?? "auto"}
        isDisabled={disabled}
        onChange={(v) => (config().preferredEncoder = v)}
      />
      <Hint>Auto picks best available hardware encoder. Use CPU for maximum compatibility.</Hint>
    </div>
  );
}

function AudioRow({ disabled }: { disabled: boolean }) {
  const c = useSnapshot(videoJobStore).state.config;
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium text-zinc-700 dark:text-zinc-300">Audio</span>
      <div className="flex items-center gap-3 rounded-medium bg-zinc-100 px-3 py-2 dark:bg-zinc-800/60">
        <span aria-hidden="true" className="text-lg">
          🔇
        </span>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="text-sm font-medium text-zinc-800 dark:text-zinc-100">Mute Audio</span>
          <span className="text-xs text-zinc-500 dark:text-zinc-400">Remove audio track</span>
        </span>
        <Switch
          checked={c.shouldMuteVideo}
          isDisabled={disabled}
          aria-label="Mute Audio"
          onChange={(on) => (config().shouldMuteVideo = on)}
        />
      </div>
    </div>
  );
}

const QUALITY_MARKS = [
  { at: 0, label: "Low" },
  { at: 50, label: "Medium" },
  { at: 99, label: "High" },
];

function QualityControl({ disabled }: { disabled: boolean }) {
  const c = useSnapshot(videoJobStore).state.config;
  const stored = c.quality ?? 100;
  const [local, setLocal] = useState(stored);
  const lastLocal = useRef(stored);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // A restore puts another quality into the store: the slider follows it.
  useEffect(() => {
    if (stored !== lastLocal.current) {
      lastLocal.current = stored;
      setLocal(stored);
    }
  }, [stored]);
  useEffect(() => () => clearTimeout(timer.current), []);

  const move = (value: number) => {
    setLocal(value);
    lastLocal.current = value;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (config().quality !== value) config().quality = value;
    }, QUALITY_CALM_MS);
  };

  return (
    <div className="flex flex-col gap-3">
      <Switch
        checked={!!c.shouldEnableQuality}
        isDisabled={disabled}
        onChange={(on) => (config().shouldEnableQuality = on)}
      >
        Quality
      </Switch>
      <Reveal show={!!c.shouldEnableQuality}>
        <div className="flex flex-col gap-1 pb-1">
          <Slider
            aria-label="Quality"
            value={local}
            min={0}
            max={100}
            step={1}
            isDisabled={disabled || !c.shouldEnableQuality}
            formatValue={(v) => qualityWord(v)}
            onChange={move}
          />
          <div className="relative h-4 text-[0.7rem] text-zinc-500 dark:text-zinc-400">
            {QUALITY_MARKS.map((mark) => (
              <span
                key={mark.label}
                className="absolute top-0 -translate-x-1/2 first:translate-x-0 last:-translate-x-full"
                style={{ left: `${mark.at}%` }}
              >
                {mark.label}
              </span>
            ))}
          </div>
        </div>
      </Reveal>
    </div>
  );
}

function DimensionsControl({ disabled }: { disabled: boolean }) {
  const s = useSnapshot(videoJobStore).state;
  const c = s.config;
  const base = baseSize(s.dimensions, c.shouldTransformVideo, c.transformVideoConfig?.transforms.crop);
  const bw = base?.width ?? 0;
  const bh = base?.height ?? 0;
  const seen = useRef<string | null>(null);

  // The custom size follows the base size whenever that changes; a size the
  // user typed for this base survives leaving the page and a restore.
  useEffect(() => {
    const key = `${bw}x${bh}`;
    const first = seen.current === null;
    seen.current = key;
    if (first && config().customDimensions) return;
    config().customDimensions = [bw, bh];
  }, [bw, bh]);

  const type = (side: "width" | "height", value: number | null) => {
    const live = videoJobStore.state;
    const pair = fitToBase(
      baseSize(live.dimensions, live.config.shouldTransformVideo, live.config.transformVideoConfig?.transforms.crop),
      side,
      value,
    );
    if (pair) config().customDimensions = pair;
  };
  // A crop gives the base size in fractions of a pixel; the field shows the
  // whole pixels the job will be sent (rounded half up).
  const [w, h] = (c.customDimensions ?? [bw, bh]).map((v) => Math.round(v));
  return (
    <div className="flex flex-col gap-3">
      <Switch
        checked={!!c.shouldEnableCustomDimensions}
        isDisabled={disabled}
        onChange={(on) => (config().shouldEnableCustomDimensions = on)}
      >
        Dimensions
      </Switch>
      <Reveal show={!!c.shouldEnableCustomDimensions}>
        <div className="grid grid-cols-2 gap-3">
          <NumberInput label="Width" value={w} min={1} isDisabled={disabled} onChange={(v) => type("width", v)} />
          <NumberInput label="Height" value={h} min={1} isDisabled={disabled} onChange={(v) => type("height", v)} />
        </div>
      </Reveal>
    </div>
  );
}

function TransformSwitch({ disabled }: { disabled: boolean }) {
  const c = useSnapshot(videoJobStore).state.config;
  return (
    <Switch
      checked={!!c.shouldTransformVideo}
      isDisabled={disabled}
      onChange={(on) => {
        const live = config();
        live.shouldTransformVideo = on;
        if (!on && live.transformVideoConfig) {
          if (live.transformVideoConfig.previewUrl) URL.revokeObjectURL(live.transformVideoConfig.previewUrl);
          delete live.transformVideoConfig;
        }
      }}
    >
      Transform
    </Switch>
  );
}

function FpsControl({ disabled }: { disabled: boolean }) {
  const s = useSnapshot(videoJobStore).state;
  const c = s.config;
  return (
    <div className="flex flex-col gap-3">
      <Switch
        checked={!!c.shouldEnableCustomFPS}
        isDisabled={disabled}
        onChange={(on) => (config().shouldEnableCustomFPS = on)}
      >
        FPS
      </Switch>
      <Reveal show={!!c.shouldEnableCustomFPS}>
        <Select
          label="Frames Per Second:"
          items={FPS_CHOICES.map((f) => ({ label: String(f), value: String(f) }))}
          value={fpsSelection(c.customFPS, s.fps) ?? null}
          isDisabled={disabled}
          onChange={(v) => {
            const n = Number(v);
            if (v !== "" && Number.isFinite(n)) config().customFPS = n;
          }}
        />
      </Reveal>
    </div>
  );
}

function OutputFormat({ disabled }: { disabled: boolean }) {
  const c = useSnapshot(videoJobStore).state.config;
  return (
    <Select
      label="Output Format"
      items={SUPPORTED_EXTENSIONS.video.map((ext) => ({ label: ext.toUpperCase(), value: ext }))}
      value={c.convertToExtension}
      isDisabled={disabled}
      onChange={(v) => (config().convertToExtension = v)}
    />
  );
}

export function OptionsPanel() {
  const s = useSnapshot(videoJobStore).state;
  const disabled = s.isCompressing || s.isCompressionSuccessful;
  return (
    <div className="flex flex-col gap-5" data-testid="options-panel">
      <CompressionSwitch disabled={disabled} />
      <Hint>Ironclad prioritizes size/quality balance. Thunderbolt prioritizes speed.</Hint>
      <EncoderSelect disabled={disabled} />
      <AudioRow disabled={disabled} />
      <QualityControl disabled={disabled} />
      {s.dimensions ? (
        <>
          <Divider />
          <DimensionsControl disabled={disabled} />
          <TransformSwitch disabled={disabled} />
        </>
      ) : null}
      {s.fps ? <FpsControl disabled={disabled} /> : null}
      <Divider />
      <OutputFormat disabled={disabled} />
    </div>
  );
}
