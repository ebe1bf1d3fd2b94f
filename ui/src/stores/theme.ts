// The colour theme, remembered under "theme" as the plain text "dark" or
// "light". Nothing is written until the theme first changes.
import { useEffect } from "react";
import { proxy, subscribe, useSnapshot } from "valtio";

export type Theme = "dark" | "light";

const THEME_KEY = "theme";

function storedTheme(): Theme {
  const stored = localStorage.getItem(THEME_KEY);
  if (stored === "dark" || stored === "light") return stored;
  if (stored !== null) localStorage.removeItem(THEME_KEY);
  return "light";
}

export const themeStore = proxy({
  theme: storedTheme(),
  toggleTheme() {
    themeStore.theme = themeStore.theme === "dark" ? "light" : "dark";
  },
});

subscribe(themeStore, () => {
  localStorage.setItem(THEME_KEY, themeStore.theme);
});

export function applyTheme(theme: Theme) {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

// The current theme for a component that shows or switches it; keeps the
// root element's "dark" class in line with the store.
export function useTheme() {
  const snap = useSnapshot(themeStore);
  useEffect(() => applyTheme(snap.theme), [snap.theme]);
  return snap;
}
