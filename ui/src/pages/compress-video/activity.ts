// What happens to a job's recent-activity entry when the job does not end
// with an output: a failure is shown as such, a cancel leaves no trace, so no
// entry stays "processing" for ever.
import { statsStore } from "@/stores/stats";

function newestProcessing(id: string): number {
  return statsStore.recentActivities.findIndex((a) => a.id === id && a.status === "processing");
}

export function markActivityFailed(id: string): void {
  const at = newestProcessing(id);
  if (at !== -1) statsStore.recentActivities[at].status = "failed";
}

export function removeActivity(id: string): void {
  const at = newestProcessing(id);
  if (at !== -1) statsStore.recentActivities.splice(at, 1);
}
