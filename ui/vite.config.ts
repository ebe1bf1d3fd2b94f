import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The build output in dist/ is embedded into the executable when the native
// side is built; everything is served from the page server's root.
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
  resolve: {
    alias: { "@": new URL("./src", import.meta.url).pathname },
  },
  // React's automatic JSX runtime through esbuild: no Babel plugin needed.
  esbuild: { jsx: "automatic", jsxImportSource: "react" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2022",
    // Every page is its own chunk (the route table imports them lazily); the
    // libraries all pages share stay in the first chunk.
    rollupOptions: {
      // The toolkit marks its modules "use client", which means nothing here.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
      output: {
        chunkFileNames: "assets/[name]-[hash].js",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    environmentMatchGlobs: [["src/**/*.test.tsx", "jsdom"]],
    setupFiles: ["src/test-setup.ts"],
  },
});
