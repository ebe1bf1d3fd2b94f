import { useRouter, type ErrorComponentProps } from "@tanstack/react-router";
import { CircleAlert, LayoutGrid } from "lucide-react";
import { Button } from "./controls";
import { PageLayout } from "./PageLayout";

// What a page that could not be shown leaves in its place: the frame stays,
// so the sidebar and header still lead everywhere, and one button goes back
// to the dashboard.
export function RouteError({ error, reset }: ErrorComponentProps) {
  const router = useRouter();
  const detail = error instanceof Error ? error.message : String(error);
  const backToDashboard = () => {
    reset();
    void router.navigate({ to: "/" });
  };
  return (
    <PageLayout>
      <div
        role="alert"
        data-route-error
        className="mx-auto mt-16 flex max-w-lg flex-col items-center rounded-2xl border border-slate-200/70 bg-white px-8 py-10 text-center shadow-sm dark:border-slate-800 dark:bg-slate-900"
      >
        <div className="mb-4 flex size-14 items-center justify-center rounded-full bg-red-500/10 text-red-600 dark:bg-red-500/15 dark:text-red-400">
          <CircleAlert size={28} />
        </div>
        <h1 className="text-xl font-semibold text-slate-900 dark:text-white">Something went wrong!</h1>
        <p className="mt-2 text-sm text-slate-500 dark:text-slate-400">This page could not be shown.</p>
        {detail && (
          <p
            data-route-error-detail
            className="mt-3 max-w-full truncate font-mono text-xs text-slate-400 dark:text-slate-500"
            title={detail}
          >
            {detail}
          </p>
        )}
        <Button color="primary" className="mt-6" startContent={<LayoutGrid size={16} />} onClick={backToDashboard}>
          Back to Dashboard
        </Button>
      </div>
    </PageLayout>
  );
}
