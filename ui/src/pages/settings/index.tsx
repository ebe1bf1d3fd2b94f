import { Info, Monitor, Shield } from "lucide-react";
import { useState, type ReactNode } from "react";
import { SUPPORTED_EXTENSIONS, type EncoderInfo, type PresetName, type VideoExtension } from "@/commands";
import { Button, ImageWithFallback, Select, Slider, Switch, type SelectItem } from "@/frame/controls";
import { PageLayout } from "@/frame/PageLayout";
import { ThemeToggle } from "@/frame/ThemeToggle";
import { mergeClasses } from "@/frame/utils";
import {
  COMPRESSION_TEMPLATES,
  readCompressionDefaults,
  saveCompressionDefaults,
  type CompressionDefaults,
} from "@/stores/compressionDefaults";
import { useVideoEncoders } from "@/stores/encoders";
import { ClearCacheButton } from "./ClearCacheButton";

const PRESETS: SelectItem[] = [
  { label: "Ironclad", value: "ironclad" },
  { label: "Thunderbolt", value: "thunderbolt" },
];

const FORMATS: SelectItem[] = SUPPORTED_EXTENSIONS.video.map((ext) => ({ label: ext.toUpperCase(), value: ext }));

// "Auto" and the CPU encoder always stand first; detected encoders follow,
// the CPU one not listed twice.
export function encoderChoices(detected: readonly EncoderInfo[]): SelectItem[] {
  return [
    { label: "Auto (Recommended)", value: "auto" },
    { label: "CPU (libx264)", value: "cpu" },
    ...detected.filter((e) => e.id !== "cpu").map((e) => ({ label: e.label, value: e.id })),
  ];
}

function Section({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section
      data-section={title}
      className="rounded-2xl border border-slate-200/70 bg-white p-6 shadow-sm dark:border-slate-800 dark:bg-slate-900"
    >
      <h2 className="mb-5 flex items-center gap-3 text-lg font-semibold text-slate-900 dark:text-white">
        {icon}
        {title}
      </h2>
      {children}
    </section>
  );
}

const headingIcon = "flex size-8 items-center justify-center rounded-lg";

export default function SettingsPage() {
  const [settings, setSettings] = useState<CompressionDefaults>(readCompressionDefaults);
  const encoders = useVideoEncoders();

  const save = (patch: Partial<CompressionDefaults>) => setSettings(saveCompressionDefaults(patch));

  return (
    <PageLayout>
      <div className="mx-auto flex w-full max-w-[42rem] flex-col gap-8">
        <div>
          <h1 className="text-3xl font-bold tracking-tight text-slate-900 dark:text-white">Settings</h1>
          <p className="mt-1 text-slate-500 dark:text-slate-400">Manage your application preferences</p>
        </div>

        <Section
          title="Appearance"
          icon={
            <span className={mergeClasses(headingIcon, "bg-blue-500/10 text-blue-600 dark:text-blue-400")}>
              <Monitor size={18} />
            </span>
          }
        >
          <div className="flex items-center justify-between gap-4">
            <div>
              <p className="font-medium text-slate-800 dark:text-slate-100">Theme Preference</p>
              <p className="text-sm text-slate-500 dark:text-slate-400">Toggle between light and dark mode</p>
            </div>
            <ThemeToggle />
          </div>
        </Section>

        <Section
          title="Compression Defaults"
          icon={<span className={mergeClasses(headingIcon, "bg-emerald-500/15 text-sm")}>⚡</span>}
        >
          <div className="flex flex-col gap-6">
            <div>
              <p className="mb-2 text-xs font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
                Templates
              </p>
              <div className="flex flex-wrap gap-2">
                {COMPRESSION_TEMPLATES.map((t) => (
                  <Button
                    key={t.name}
                    size="sm"
                    data-template={t.name}
                    onClick={() => setSettings(saveCompressionDefaults({ ...t.values }))}
                  >
                    {t.name}
                  </Button>
                ))}
              </div>
            </div>

            <div className="grid grid-cols-1 gap-5 md:grid-cols-2">
              <Select
                label="Preset"
                items={PRESETS}
                value={settings.presetName}
                onChange={(v) => save({ presetName: v as PresetName })}
              />
              <Select
                label="Output Format"
                items={FORMATS}
                value={settings.outputFormat}
                onChange={(v) => save({ outputFormat: v as VideoExtension })}
              />
              <Select
                label="Encoder"
                items={encoderChoices(encoders)}
                value={settings.preferredEncoder}
                onChange={(v) => save({ preferredEncoder: v })}
              />
              <div className="flex items-end">
                <div className="flex h-9 w-full items-center justify-between gap-3 rounded-small bg-slate-100 px-3 dark:bg-slate-800">
                  <span className="text-sm font-medium text-slate-700 dark:text-slate-300">Mute Audio by default</span>
                  <Switch
                    aria-label="Mute Audio by default"
                    checked={settings.shouldMuteVideo}
                    onChange={(checked) => save({ shouldMuteVideo: checked })}
                  />
                </div>
              </div>
            </div>

            <div className="flex flex-col gap-3">
              <div className="flex items-center justify-between gap-4">
                <span className="text-sm font-medium text-slate-700 dark:text-slate-300">Quality Setting</span>
                <Switch
                  checked={settings.shouldEnableQuality}
                  onChange={(checked) => save({ shouldEnableQuality: checked })}
                >
                  Use custom quality
                </Switch>
              </div>
              <Slider
                aria-label="Quality"
                value={settings.quality}
                min={0}
                max={100}
                step={1}
                formatValue={(v) => `${v}%`}
                onChange={(v) => save({ quality: v })}
              />
            </div>
          </div>
        </Section>

        <Section
          title="System"
          icon={
            <span className={mergeClasses(headingIcon, "bg-red-500/10 text-red-600 dark:text-red-400")}>
              <Shield size={18} />
            </span>
          }
        >
          <div className="flex items-center justify-between gap-4">
            <div>
              <p className="font-medium text-red-600 dark:text-red-400">Clear Cache</p>
              <p className="text-sm text-slate-500 dark:text-slate-400">Remove temporary files and free up space</p>
            </div>
            <ClearCacheButton />
          </div>
        </Section>

        <Section
          title="About"
          icon={
            <span className={mergeClasses(headingIcon, "bg-slate-500/10 text-slate-600 dark:text-slate-300")}>
              <Info size={18} />
            </span>
          }
        >
          <div className="flex items-center gap-4">
            <ImageWithFallback
              src="/logo.png"
              alt="Vorlintashmer Logo"
              width={64}
              height={64}
              className="size-16 rounded-xl"
            />
            <div>
              <p className="text-lg font-bold text-slate-900 dark:text-white">Vorlintashmer</p>
              <p
                data-version
                className="text-sm text-slate-500 dark:text-slate-400"
              >{`Version ${window.__appVersion ?? ""} (Enterprise Edition)`}</p>
            </div>
          </div>
        </Section>
      </div>
    </PageLayout>
  );
}
