import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import {
  ArrowRight,
  Check,
  Download,
  Image as ImageIcon,
  RefreshCw,
  Sparkles,
  TriangleAlert,
  Upload,
  X,
  Zap,
} from "lucide-react";
import { useEffect, useState, type ComponentPropsWithoutRef } from "react";
import { proxy, useSnapshot } from "valtio";
import * as commands from "@/commands";
import { PageLayout } from "@/frame/PageLayout";
import { Button, Slider } from "@/frame/controls";
import { notify } from "@/frame/notices";
import { formatSize, mergeClasses } from "@/frame/utils";
import { createCompressImageController, initialCompressImageState, type CompressImageController } from "./controller";
import {
  conversionWarning,
  IMAGE_OUTPUT_FORMATS,
  IMAGE_QUALITY_LEVELS,
  savingText,
  type QualityLevelKey,
} from "./model";

const LEVEL_ICONS: Record<QualityLevelKey, typeof Zap> = { low: Zap, medium: Sparkles, high: ImageIcon };
const CHIPS = commands.IMAGE_FORMAT_LABELS;

function usePage(): [ReturnType<typeof initialCompressImageState>, CompressImageController] {
  const [page] = useState(() => {
    const state = proxy(initialCompressImageState());
    const controller = createCompressImageController(state, {
      openDialog: (o) => commands.openDialog(o),
      getFileMetadata: (p) => commands.getFileMetadata(p),
      toLocalFileUrl: (p) => commands.toLocalFileUrl(p),
      compressImage: (r) => commands.compressImage(r),
      moveFile: (f, t) => commands.moveFile(f, t),
      deleteFile: (p) => commands.deleteFile(p),
      formatSize,
      notify: { success: (t) => void notify.success(t), error: (t) => void notify.error(t) },
    });
    return { state, controller };
  });
  useEffect(() => {
    let unlisten: (() => Promise<void>) | undefined;
    let gone = false;
    commands
      .listenEvent<commands.DragDropPayload>(
        commands.DRAG_EVENTS.drop,
        (e) => void page.controller.drop(e.payload?.paths ?? []),
      )
      .then((u) => (gone ? void u() : (unlisten = u)))
      .catch(() => undefined);
    return () => {
      gone = true;
      void unlisten?.();
      page.controller.dispose();
    };
  }, [page]);
  return [page.state, page.controller];
}

// One of a set of which one is chosen (a format, a quality level).
function Choice({
  selected,
  className,
  ...rest
}: { selected: boolean; className: string } & Omit<ComponentPropsWithoutRef<"button">, "type">) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      className={mergeClasses(
        "rounded-medium border transition-colors",
        className,
        selected
          ? "border-emerald-500 bg-emerald-50 ring-2 ring-emerald-500/30 dark:bg-emerald-500/10"
          : "border-slate-200 hover:border-slate-300 dark:border-slate-700 dark:hover:border-slate-600",
      )}
      {...rest}
    />
  );
}

function Card({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="rounded-large border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-800 dark:bg-slate-900">
      <h2 className="mb-3 text-sm font-semibold text-slate-800 dark:text-slate-100">{title}</h2>
      {children}
    </section>
  );
}

export default function CompressImagePage() {
  const [state, c] = usePage();
  const s = useSnapshot(state);
  const image = s.selectedImage;
  const warning = image ? conversionWarning(image.extension, s.imageOptions.outputFormat) : null;

  return (
    <PageLayout>
      <div className="flex flex-col gap-6" data-page="compress-image">
        <div>
          <h1 className="bg-gradient-to-r from-emerald-500 to-teal-500 bg-clip-text text-3xl font-extrabold text-transparent">
            Image Compression
          </h1>
          <p className="mt-1 text-slate-500 dark:text-slate-400">Reduce image file size while preserving quality</p>
        </div>

        <AnimatePresence mode="wait" initial={false}>
          {!image ? (
            <m.button
              key="empty"
              type="button"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              exit={{ opacity: 0 }}
              transition={{ duration: 0.3 }}
              onClick={() => void c.pick()}
              className="flex min-h-80 w-full flex-col items-center justify-center gap-4 rounded-large border-2 border-dashed border-slate-300 bg-white p-10 transition-colors hover:border-emerald-500 dark:border-slate-700 dark:bg-slate-900 dark:hover:border-emerald-500"
            >
              <span className="flex size-16 items-center justify-center rounded-large bg-emerald-100 text-emerald-600 dark:bg-emerald-500/15 dark:text-emerald-400">
                <Upload size={30} />
              </span>
              <span className="text-xl font-semibold text-slate-800 dark:text-slate-100">Select an Image</span>
              <span className="text-sm text-slate-500 dark:text-slate-400">
                Click or drag your image here to compress
              </span>
              <span className="flex flex-wrap justify-center gap-2">
                {CHIPS.map((chip) => (
                  <span
                    key={chip}
                    className="rounded-full bg-slate-100 px-3 py-1 text-xs font-medium text-slate-600 dark:bg-slate-800 dark:text-slate-300"
                  >
                    {chip}
                  </span>
                ))}
              </span>
            </m.button>
          ) : (
            <m.div
              key="editor"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              exit={{ opacity: 0 }}
              transition={{ duration: 0.3 }}
              className="flex flex-col gap-6"
            >
              <div className="flex items-center gap-3 rounded-large border border-slate-200 bg-white p-3 shadow-sm dark:border-slate-800 dark:bg-slate-900">
                <img
                  src={image.previewUrl}
                  alt=""
                  className="size-12 shrink-0 rounded-medium bg-slate-100 object-cover dark:bg-slate-800"
                />
                <div className="min-w-0 flex-1">
                  <div
                    className="truncate font-medium text-slate-800 dark:text-slate-100"
                    title={image.name}
                    data-image-name
                  >
                    {image.name}
                  </div>
                  <div className="text-sm text-slate-500 dark:text-slate-400">
                    {image.sizeFormatted} • {image.extension.toUpperCase()}
                  </div>
                </div>
                <Button size="sm" onClick={() => void c.pick()}>
                  Change
                </Button>
                <Button
                  size="sm"
                  isIconOnly
                  color="danger"
                  aria-label="Remove"
                  title="Remove"
                  onClick={() => c.remove()}
                >
                  <X size={16} />
                </Button>
              </div>

              <div className="flex flex-col gap-6 lg:flex-row">
                <div className="flex w-full shrink-0 flex-col gap-4 lg:w-[18rem] xl:w-[20rem]">
                  <Card title="Output Format">
                    <div className="grid grid-cols-3 gap-2">
                      {IMAGE_OUTPUT_FORMATS.map((f) => {
                        const selected = s.imageOptions.outputFormat === f.key;
                        return (
                          <Choice
                            key={f.key}
                            data-format={f.key}
                            selected={selected}
                            onClick={() => c.setFormat(f.key)}
                            className="flex flex-col items-center px-1 py-2 text-center"
                          >
                            <span className="text-[13px] font-semibold leading-tight text-slate-800 dark:text-slate-100">
                              {f.label}
                            </span>
                            <span className="mt-0.5 text-[10.5px] leading-tight text-slate-500 dark:text-slate-400">
                              {f.description}
                            </span>
                          </Choice>
                        );
                      })}
                    </div>
                    {warning ? (
                      <div
                        className="mt-3 flex gap-2 rounded-medium border border-amber-200 bg-amber-50 p-3 text-xs text-amber-800 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-300"
                        data-warning
                      >
                        <TriangleAlert size={16} className="mt-px shrink-0" />
                        <span>{warning}</span>
                      </div>
                    ) : null}
                  </Card>

                  <Card title="Quality Level">
                    <div className="flex flex-col gap-2">
                      {IMAGE_QUALITY_LEVELS.map((level) => {
                        const Icon = LEVEL_ICONS[level.key];
                        const selected = s.imageOptions.qualityPreset === level.key;
                        return (
                          <Choice
                            key={level.key}
                            data-level={level.key}
                            selected={selected}
                            onClick={() => c.setLevel(level.key)}
                            className="flex items-center gap-3 px-3 py-2 text-left"
                          >
                            <Icon
                              size={18}
                              className={selected ? "text-emerald-600 dark:text-emerald-400" : "text-slate-400"}
                            />
                            <span className="min-w-0 flex-1">
                              <span className="block text-sm font-semibold text-slate-800 dark:text-slate-100">
                                {level.label}
                              </span>
                              <span className="block text-xs text-slate-500 dark:text-slate-400">
                                {level.description}
                              </span>
                            </span>
                            <span className="text-sm font-medium tabular-nums text-slate-600 dark:text-slate-300">
                              {level.value}%
                            </span>
                          </Choice>
                        );
                      })}
                    </div>
                    <div className="mt-4">
                      <Slider
                        label="Fine-tune"
                        aria-label="Fine-tune"
                        min={10}
                        max={100}
                        step={1}
                        value={s.imageOptions.quality}
                        formatValue={(v) => `${v}%`}
                        onChange={(v) => c.setQuality(v)}
                      />
                    </div>
                  </Card>

                  <Button
                    size="lg"
                    variant="solid"
                    className="w-full bg-gradient-to-r from-emerald-500 to-teal-500 text-white"
                    isDisabled={s.compressing}
                    startContent={
                      s.compressing ? <RefreshCw size={18} className="animate-spin" /> : <Sparkles size={18} />
                    }
                    onClick={() => void c.compress()}
                  >
                    {s.compressing ? "Compressing..." : "Compress Image"}
                  </Button>
                </div>

                <div className="flex min-w-0 flex-1 flex-col gap-4">
                  <div className="flex min-h-[200px] items-center justify-center overflow-hidden rounded-large border border-slate-200 bg-slate-100 p-4 dark:border-slate-800 dark:bg-slate-900">
                    <img
                      src={image.previewUrl}
                      alt={image.name}
                      className={mergeClasses(
                        "max-w-full object-contain",
                        s.result ? "max-h-[248px]" : "max-h-[368px]",
                      )}
                    />
                  </div>
                  <AnimatePresence>
                    {s.result ? (
                      <m.section
                        key="result"
                        initial={{ opacity: 0, y: 16 }}
                        animate={{ opacity: 1, y: 0 }}
                        exit={{ opacity: 0 }}
                        transition={{ duration: 0.3 }}
                        className="rounded-large border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-800 dark:bg-slate-900"
                        data-result
                      >
                        <h2 className="mb-3 flex items-center gap-2 font-semibold text-slate-800 dark:text-slate-100">
                          <Check size={18} className="text-emerald-500" />
                          Compression Complete
                        </h2>
                        <ResultBoxes
                          original={image.size}
                          originalText={image.sizeFormatted}
                          compressed={s.result.compressedSize}
                        />
                        <Button
                          className="mt-4 w-full"
                          color="success"
                          isDisabled={s.saved}
                          startContent={s.saved ? <Check size={18} /> : <Download size={18} />}
                          onClick={() => void c.save()}
                        >
                          {s.saved ? "Saved" : "Save Compressed Image"}
                        </Button>
                      </m.section>
                    ) : null}
                  </AnimatePresence>
                </div>
              </div>
            </m.div>
          )}
        </AnimatePresence>
      </div>
    </PageLayout>
  );
}

function ResultBoxes({
  original,
  originalText,
  compressed,
}: {
  original: number;
  originalText: string;
  compressed: number;
}) {
  const saving = savingText(original, compressed);
  const box = "flex-1 rounded-medium bg-slate-50 px-3 py-2 text-center dark:bg-slate-800/60";
  return (
    <div className="flex items-center gap-2">
      <div className={box}>
        <div className="text-xs text-slate-500 dark:text-slate-400">Original</div>
        <div className="font-semibold tabular-nums text-slate-800 dark:text-slate-100" data-original>
          {originalText}
        </div>
      </div>
      <ArrowRight size={16} className="shrink-0 text-slate-400" />
      <div className={box}>
        <div className="text-xs text-slate-500 dark:text-slate-400">Compressed</div>
        <div className="font-semibold tabular-nums text-slate-800 dark:text-slate-100" data-compressed>
          {formatSize(compressed)}
        </div>
      </div>
      <div className={box}>
        <div className="text-xs text-slate-500 dark:text-slate-400">Saved</div>
        <div
          className={mergeClasses(
            "font-semibold tabular-nums",
            saving.smaller ? "text-emerald-600 dark:text-emerald-400" : "text-amber-600 dark:text-amber-400",
          )}
          data-saving={saving.smaller ? "smaller" : "larger"}
        >
          {saving.text}
        </div>
      </div>
    </div>
  );
}
