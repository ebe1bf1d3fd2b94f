import { PageLayout } from "@/frame/PageLayout";

export default function DashboardPage() {
  return (
    <PageLayout>
      <h1 className="text-3xl font-bold text-slate-900 dark:text-white">Dashboard</h1>
    </PageLayout>
  );
}
