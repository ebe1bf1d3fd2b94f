import { defineConfig } from "vite";

// The bridge script the shell injects into the page (src/bridge/injected.ts),
// built on its own into one classic script beside the page's build, where the
// native build embeds it with the page's other files.
export default defineConfig({
  build: {
    outDir: "dist",
    emptyOutDir: false,
    target: "es2022",
    lib: {
      entry: "src/bridge/injected.ts",
      formats: ["iife"],
      name: "vorlinInjectedBridge",
      fileName: () => "bridge/injected.js",
    },
  },
});
