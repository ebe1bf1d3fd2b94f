// What a batch run does to the activity list besides adding and completing
// entries: an item that failed is marked "failed", one that was skipped
// leaves no entry behind.

import { statsStore } from "@/stores/stats";

function newestProcessing(id: string) {
  return statsStore.recentActivities.findIndex((a) => a.id === id);
}

export function failActivity(id: string) {
  const i = newestProcessing(id);
  if (i >= 0 && statsStore.recentActivities[i].status === "processing")
    statsStore.recentActivities[i].status = "failed";
}

export function removeActivity(id: string) {
  const i = newestProcessing(id);
  if (i >= 0 && statsStore.recentActivities[i].status === "processing") statsStore.recentActivities.splice(i, 1);
}
