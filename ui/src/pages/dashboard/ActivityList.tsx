import { AlertCircle, CheckCircle2, Clock, FileVideo, type LucideIcon } from "lucide-react";
import { formatSize, mergeClasses } from "@/frame/utils";
import type { Activity } from "@/stores/stats";

const timeFormat = new Intl.DateTimeFormat(undefined, { timeStyle: "medium" });

// Any other status reads as still in progress.
const STATUS_MARKS: Record<string, { Icon: LucideIcon; tone: string }> = {
  completed: { Icon: CheckCircle2, tone: "text-green-600 dark:text-green-400" },
  failed: { Icon: AlertCircle, tone: "text-red-600 dark:text-red-400" },
};
const IN_PROGRESS_MARK = { Icon: Clock, tone: "text-blue-600 dark:text-blue-400" };

function StatusMark({ status }: { status: string }) {
  const { Icon, tone } = STATUS_MARKS[status] ?? IN_PROGRESS_MARK;
  return (
    <span className={mergeClasses("flex items-center gap-1.5 text-sm font-medium", tone)}>
      <Icon size={16} />
      {status.charAt(0).toUpperCase() + status.slice(1)}
    </span>
  );
}

export function activityDetail(a: Activity): string {
  const time = timeFormat.format(new Date(a.timestamp));
  if (a.status === "completed")
    return `${time} • ${formatSize(a.originalSize)} -> ${formatSize(a.compressedSize ?? 0)}`;
  return `${time} • Processing...`;
}

// Rows are keyed by the activity's id. Ids repeat across runs ("batch-0" in
// every batch), so the key takes the entry's time along, which never
// changes either: each row keeps its key as new entries arrive and old ones
// leave. Two entries of one id and one millisecond are told apart by a count.
export function activityKeys(activities: readonly Activity[]): string[] {
  const seen = new Set<string>();
  return activities.map((a) => {
    let key = `${a.id}@${a.timestamp}`;
    for (let n = 1; seen.has(key); n++) key = `${a.id}@${a.timestamp}#${n}`;
    seen.add(key);
    return key;
  });
}

const card = "rounded-2xl border border-slate-200/70 bg-white shadow-sm dark:border-slate-800 dark:bg-slate-900";

export function ActivityList({ activities }: { activities: readonly Activity[] }) {
  if (activities.length === 0)
    return (
      <div data-activity-empty className={mergeClasses(card, "flex flex-col items-center px-6 py-12 text-center")}>
        <div className="mb-4 flex size-14 items-center justify-center rounded-full bg-slate-100 text-slate-400 dark:bg-slate-800 dark:text-slate-500">
          <Clock size={26} />
        </div>
        <h3 className="text-base font-semibold text-slate-900 dark:text-white">No Recent Activity</h3>
        <p className="mt-1 text-sm text-slate-500 dark:text-slate-400">
          Your compression history and active jobs will appear here.
        </p>
      </div>
    );
  const keys = activityKeys(activities);
  return (
    <div className={mergeClasses(card, "overflow-hidden")}>
      <h3 className="border-b border-slate-200/70 px-6 py-4 text-xs font-bold tracking-wider text-slate-500 uppercase dark:border-slate-800 dark:text-slate-400">
        Recent Activity
      </h3>
      <ul data-activity-list className="max-h-[400px] divide-y divide-slate-100 overflow-y-auto dark:divide-slate-800">
        {activities.map((a, i) => (
          <li key={keys[i]} data-activity-row={a.id} className="flex items-center gap-4 px-6 py-3.5">
            <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-blue-500/10 text-blue-600 dark:bg-blue-500/15 dark:text-blue-400">
              <FileVideo size={20} />
            </div>
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-medium text-slate-900 dark:text-white">{a.fileName}</p>
              <p data-activity-detail className="mt-0.5 truncate text-xs text-slate-500 dark:text-slate-400">
                {activityDetail(a)}
              </p>
            </div>
            <div className="shrink-0">
              <StatusMark status={a.status} />
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
