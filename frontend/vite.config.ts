import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { join } from "node:path";
import { availableParallelism } from "node:os";

// @ts-expect-error a plain script of the build
import { licenceList } from "./scripts/licenses.mjs";
// @ts-expect-error a plain script of the tests
import { SLOWDOWN } from "./e2e/slowdown.mjs";
// @ts-expect-error a plain script of the build
import { rtfCodepages } from "./scripts/rtf-codepages.mjs";

// The licence list of what the application contains, written with every build.
const licences = {
  name: "tolvenar-licences",
  apply: "build" as const,
  generateBundle(this: { emitFile(f: { type: "asset"; fileName: string; source: string }): void }) {
    this.emitFile({ type: "asset", fileName: "licenses.json", source: JSON.stringify(licenceList(__dirname, join(__dirname, ".."))) });
  },
};

// Vitest's workers, as processes (the time-zone tests set TZ, which threads would share): half the
// cores, the other half for what ctest runs beside, but at least two: on two processors two took
// half the time of one.
const workers = Math.max(2, Math.floor(availableParallelism() / 2));

// The Outlook message reader's character sets, on the web view's own decoders.
const MESSAGE_READER = { "iconv-lite": join(__dirname, "src", "previews", "iconv.ts") };

// The desktop build is embedded into the executable; no inline scripts (the page's policy
// allows scripts only by hash or from its own origin).
export default defineConfig({
  plugins: [react(), licences, rtfCodepages()],
  resolve: { alias: MESSAGE_READER },
  base: "/",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  worker: { format: "es", plugins: () => [rtfCodepages()] },
  build: {
    outDir: "dist-desktop",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "node",
    // with the layering check of the sources
    include: ["src/**/*.test.ts", "scripts/**/*.test.mjs"],
    setupFiles: ["src/test/seed.ts"],
    // the RTF renderer as the build ships it, its code page tables replaced
    server: { deps: { inline: [/rtf\.js/] } },
    // ctest runs these beside the native suites and the browsers; the property tests, the
    // sandbox's memory limits and the contract tests' start of the sanitizer build's command layer
    // need room on a loaded machine, more the slower it is now.
    testTimeout: Math.round(120_000 * SLOWDOWN),
    hookTimeout: Math.round(120_000 * SLOWDOWN),
    pool: "forks",
    maxWorkers: workers,
    minWorkers: 1,
  },
});
