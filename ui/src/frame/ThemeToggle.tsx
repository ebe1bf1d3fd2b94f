import { useTheme, themeStore } from "@/stores/theme";
import { Button, Tooltip } from "./controls";
import { Icon } from "./icons";

export function ThemeToggle() {
  const { theme } = useTheme();
  return (
    <Tooltip content="Toggle theme" placement="right">
      <Button
        isIconOnly
        size="sm"
        variant="light"
        aria-label="Toggle theme"
        data-theme-toggle
        onClick={() => themeStore.toggleTheme()}
      >
        <Icon name={theme === "dark" ? "sun" : "moon"} size={18} />
      </Button>
    </Tooltip>
  );
}
