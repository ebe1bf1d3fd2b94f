import "./index.css";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import * as bridge from "@/bridge";
import { makeRouter } from "@/frame/routes";
import { addActivity, completeActivity } from "@/stores/stats";
import { applyTheme, themeStore } from "@/stores/theme";

export const APP_VERSION = "1.0.1";

declare global {
  interface Window {
    __appVersion?: string;
    __envMode?: string;
    // What the window tests reach the page through: the bridge module, the
    // statistics operations the job pages call, and a promise that settles
    // once the page has rendered.
    vorlinPage?: {
      bridge: typeof bridge;
      stats: { addActivity: typeof addActivity; completeActivity: typeof completeActivity };
      ready: Promise<void>;
    };
  }
}

// Boot: the globals the page scripts and the splash read, then one render
// into an empty "app" (a second run finds it filled and changes nothing).
export function boot(): Promise<void> {
  if (typeof window === "undefined") return Promise.resolve();
  window.__appVersion = APP_VERSION;
  window.__envMode = "production";
  const app = document.getElementById("app");
  if (!app || app.hasChildNodes()) return Promise.resolve();
  applyTheme(themeStore.theme);
  const root = createRoot(app);
  root.render(
    <StrictMode>
      <RouterProvider router={makeRouter()} />
    </StrictMode>,
  );
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

const ready = boot();
if (typeof window !== "undefined") window.vorlinPage = { bridge, stats: { addActivity, completeActivity }, ready };
