import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The desktop build is embedded into the executable; no inline scripts (the page's policy
// allows scripts only by hash or from its own origin).
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  worker: { format: "es" },
  build: {
    outDir: "dist-desktop",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
    // ctest runs these beside the native suites; the property tests need room on a loaded machine.
    testTimeout: 30_000,
  },
});
