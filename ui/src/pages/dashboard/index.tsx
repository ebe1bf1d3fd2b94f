import { Activity, HardDrive, Save } from "lucide-react";
import { useSnapshot } from "valtio";
import { PageLayout } from "@/frame/PageLayout";
import { formatSize } from "@/frame/utils";
import { statsStore, type Activity as ActivityEntry } from "@/stores/stats";
import { ActivityList } from "./ActivityList";
import { QuickActions } from "./QuickActions";
import { StatCard } from "./StatCard";

// The start page: totals and recent jobs, live on the statistics store.
export default function DashboardPage() {
  const stats = useSnapshot(statsStore);
  return (
    <PageLayout>
      <div className="flex flex-col gap-8">
        <div className="relative">
          <div className="pointer-events-none absolute -top-10 -left-10 h-32 w-96 rounded-full bg-gradient-to-r from-blue-500/20 via-purple-500/20 to-emerald-500/20 blur-3xl" />
          <h1 className="relative bg-gradient-to-r from-slate-900 to-slate-600 bg-clip-text pb-1 text-4xl font-bold tracking-tight text-transparent dark:from-white dark:to-slate-300">
            Welcome back, User
          </h1>
          <p className="relative mt-2 text-slate-500 dark:text-slate-400">
            Here's what's happening with your compressions.
          </p>
        </div>

        <div className="grid grid-cols-1 gap-6 sm:grid-cols-2 lg:grid-cols-3">
          <StatCard
            title="Total Space Saved"
            value={formatSize(stats.totalSavedBytes)}
            change="All time"
            icon={Save}
            color="green"
          />
          <StatCard
            title="Files Processed"
            value={String(stats.filesProcessed)}
            change="All time"
            icon={HardDrive}
            color="blue"
          />
          <StatCard
            title="Recent Activity"
            value={String(stats.recentActivities.length)}
            change="Jobs"
            icon={Activity}
            color="purple"
          />
        </div>

        <section className="flex flex-col gap-4">
          <h2 className="text-xl font-bold text-slate-900 dark:text-white">Quick Actions</h2>
          <QuickActions />
        </section>

        <ActivityList activities={stats.recentActivities as readonly ActivityEntry[]} />
      </div>
    </PageLayout>
  );
}
