import { PageLayout } from "@/frame/PageLayout";

export default function SettingsPage() {
  return (
    <PageLayout>
      <h1 className="text-3xl font-bold text-slate-900 dark:text-white">Settings</h1>
    </PageLayout>
  );
}
