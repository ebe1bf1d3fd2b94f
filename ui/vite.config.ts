import { defineConfig } from "vitest/config";

// The build output in dist/ is embedded into the executable when the native
// side is built; everything is served from the page server's root.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2022",
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
