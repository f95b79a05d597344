// The previews' test page in Debian's chromium, for a benchmark: the page built into `work`, served
// with the build's policy, its commands answered by the build's command layer; the renderer's
// memory (its page, frames and workers) in MB.
import { mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const frontend = join(import.meta.dirname, "..", "frontend");
const need = createRequire(join(frontend, "package.json"));
const load = (name) => import(pathToFileURL(need.resolve(name)).href);

export async function previewsPage(invokeExe, policyExe, work) {
  const pw = await load("playwright-core");
  const chromium = pw.chromium ?? pw.default.chromium;
  const { build } = await load("vite");
  const { closeRun, policyHeader, previewCopy, rendererMemory, startInvoke, startIpcServer, startStatic } = await import(pathToFileURL(join(frontend, "e2e", "harness.mjs")).href);
  const dist = join(work, "dist");
  await build({ configFile: join(frontend, "e2e", "previews", "vite.config.mjs"), build: { outDir: dist }, logLevel: "error" });
  const site = await startStatic(dist, policyHeader(policyExe));
  const inv = startInvoke(invokeExe);
  const ipc = await startIpcServer(inv, { origin: site.origin });
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-chromium-"));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
    headless: true,
    viewport: { width: 1200, height: 900 },
  });
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  await page.addInitScript(({ ipc, origin }) => (window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc })), { ipc: ipc.url, origin: site.origin });
  const renderers = () => rendererMemory((_pid, cmd) => cmd.includes(`--user-data-dir=${dir}`) && !cmd.includes("--type="));
  return {
    page,
    origin: site.origin,
    /** A fixture of `dir` as a preview copy, which the native previews accept like a file in a root. */
    stored: (fx, name) => previewCopy(inv, fx, name),
    renderers,
    /** On a fresh page, what `act` answers, the longest task while it runs and two seconds after,
     * and the renderer's memory: the empty page's and its peak meanwhile. */
    async watch(act) {
      await page.goto(site.origin + "/index.html");
      await page.waitForFunction(() => window.__ready === true);
      await page.evaluate(() => {
        window.__long = 0;
        new PerformanceObserver((l) => l.getEntries().forEach((e) => (window.__long = Math.max(window.__long, e.duration)))).observe({ type: "longtask" });
      });
      const empty = renderers();
      let peak = empty;
      const sampler = setInterval(() => (peak = Math.max(peak, renderers())), 100);
      const value = await act();
      await page.waitForTimeout(2000);
      clearInterval(sampler);
      peak = Math.max(peak, renderers());
      return { value, long: await page.evaluate(() => window.__long), empty, peak };
    },
    close: () => closeRun({ ctx, ipc, invoke: inv, site, dirs: [dir] }),
  };
}
