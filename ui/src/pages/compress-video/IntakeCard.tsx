import * as m from "motion/react-m";
import { Icon } from "@/frame/icons";
import { SelectVideoButton } from "./SelectVideoButton";

export function IntakeCard({ onFile }: { onFile: (path: string) => void }) {
  return (
    <SelectVideoButton onSuccess={({ filePath }) => onFile(filePath)}>
      <m.div
        role="button"
        tabIndex={0}
        data-testid="intake-card"
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            (e.currentTarget as HTMLElement).click();
          }
        }}
        initial={{ scale: 0.9, opacity: 0 }}
        animate={{ scale: 1, opacity: 1 }}
        transition={{ duration: 0.4 }}
        className="flex min-h-[26rem] cursor-pointer flex-col items-center justify-center gap-4 rounded-3xl border-2 border-dashed border-zinc-300 bg-white/60 px-8 py-16 text-center transition-colors outline-none hover:border-primary hover:bg-primary/5 focus-visible:ring-2 focus-visible:ring-focus dark:border-zinc-700 dark:bg-zinc-900/40 dark:hover:border-primary"
      >
        <span className="rounded-2xl bg-primary/10 p-5 text-primary">
          <Icon name="videoFile" size={64} />
        </span>
        <h2 className="text-2xl font-semibold text-zinc-900 dark:text-zinc-100">Start New Compression</h2>
        <p className="max-w-md text-zinc-500 dark:text-zinc-400">
          Drag and drop your video file here, or click to browse
        </p>
      </m.div>
    </SelectVideoButton>
  );
}
