// Builds the previews' test page (and the benchmark's peer page) with the production settings
// (workers as modules, no inline scripts).
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { join } from "node:path";

import { rtfCodepages } from "../../scripts/rtf-codepages.mjs";

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), rtfCodepages()],
  // as the desktop build: the Outlook message reader's character sets on the web view's decoders
  resolve: { alias: { "iconv-lite": join(import.meta.dirname, "..", "..", "src", "previews", "iconv.ts") } },
  base: "/",
  logLevel: "warn",
  worker: { format: "es", plugins: () => [rtfCodepages()] },
  build: {
    rollupOptions: { input: { index: `${import.meta.dirname}/index.html`, peer: `${import.meta.dirname}/pdfjs-viewer.html` } },
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    target: "es2022",
    chunkSizeWarningLimit: 4096,
  },
});
