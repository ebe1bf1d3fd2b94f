import { PageLayout } from "@/frame/PageLayout";

// Not built yet: the frame with the page's name.
export default function BatchVideosPage() {
  return (
    <PageLayout>
      <h1 className="text-3xl font-bold text-slate-900 dark:text-white">Batch Videos</h1>
      <p className="mt-2 text-slate-500 dark:text-slate-400">This page is not built yet.</p>
    </PageLayout>
  );
}
