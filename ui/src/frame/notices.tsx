// The one notice service of the page: short success and error lines, shown
// once each in the root notice area (bottom centre, following the theme).
import { toast, Toaster } from "sonner";
import { useTheme } from "@/stores/theme";

export const NOTICE_DURATION_MS = 2500;

export const notify = {
  success: (text: string) => toast.success(text),
  error: (text: string) => toast.error(text),
  dismissAll: () => toast.dismiss(),
};

export function NoticeArea() {
  const { theme } = useTheme();
  return (
    <Toaster
      position="bottom-center"
      theme={theme}
      duration={NOTICE_DURATION_MS}
      richColors
      toastOptions={{
        classNames: {
          toast:
            "!w-auto !max-w-[90vw] !left-1/2 !-translate-x-1/2 !rounded-full !px-5 !py-2.5 !gap-2 whitespace-nowrap",
          title: "!text-sm !font-medium",
        },
      }}
    />
  );
}
