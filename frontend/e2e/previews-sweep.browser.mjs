// The previews' scale sweep in Debian's chromium over the real command layer: for each shape one
// unit of a document can take, a unit of 1, 10 and 100 times its bound (fixtures of
// previews_sweep.py). Each is shown on a fresh page: first content within a second, no task on the
// page's thread past 50 ms of processor time, the renderer's memory within its bound, and a unit
// over its bound shown by its head with the notice that says so. Prints the table.
// usage: node e2e/previews-sweep.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";

import { SLOWDOWN, check, closeRun, finish, freshContext, machineBound, ownWork, policyHeader, previewCopy, quietFor, rendererMemory, startInvoke, startIpcServer, startStatic, testRunner, threadClock } from "./harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const STEP = Math.round(20000 * SLOWDOWN);
const work = mkdtempSync(join(tmpdir(), "tolvenar-previews-sweep-"));
const { test, failures } = testRunner();
const fx = join(work, "fixtures");
execFileSync("/usr/bin/python3", [join(import.meta.dirname, "previews_sweep.py"), fx], { stdio: "inherit" });
const dist = join(work, "dist");
await build({ configFile: join(import.meta.dirname, "previews", "vite.config.mjs"), build: { outDir: dist }, logLevel: "error" });
const site = await startStatic(dist, policyHeader(policyExe));
const inv = startInvoke(invokeExe);
const ipc = await startIpcServer(inv, { origin: site.origin });
const files = {};
for (const name of readdirSync(fx)) files[name] = await previewCopy(inv, fx, name);

const ctx = await freshContext({ viewport: { width: 1200, height: 900 } });
await ctx.route("**/*", (route) => (["127.0.0.1", "localhost"].includes(new URL(route.request().url()).hostname) || !/^https?:/.test(route.request().url()) ? route.continue() : route.abort()));
const page = await ctx.newPage();
const clock = await threadClock(page);
await page.addInitScript(({ ipc, origin }) => (window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc })), { ipc: ipc.url, origin: site.origin });
const pane = page.getByTestId("pv-pane");
const frame = () => page.frameLocator('[data-testid="pv-frame"]');

// the renderer's processes (the page, its frames and workers) under this script's browser, in MB
const ppid = (pid) => Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
const browserPid = () => {
  for (const d of readdirSync("/proc").filter((x) => /^\d+$/.test(x)))
    try {
      if (ppid(d) === process.pid && readFileSync(`/proc/${d}/cmdline`, "utf8").includes("chrom")) return d;
    } catch {
      // gone meanwhile
    }
  return null;
};
const root = browserPid();
const memory = () => rendererMemory((pid) => pid === root);
const MEMORY_MB = 400;

// kind × shape: its files by scale, the text its head begins with, what is told once it is cut
const NOTE = { docx: "pv-docx-cut", rtf: "pv-md-cut", md: "pv-md-cut" };
const SHAPES = [
  ["docx", "one paragraph's bytes", "bytes", "Anfang Wort", "überlanger Absatz"],
  ["docx", "runs of one paragraph", "runs", "r0", "überlanger Absatz"],
  ["docx", "cells of one row", "cells", "Z0", "überlange Tabellenzeile"],
  ["docx", "rows of a table in a cell", "nested", "Innen 0", "überlange Tabellenzeile"],
  // RTF ends at a paragraph cut inside, and says what follows it is not shown
  ["rtf", "one paragraph's bytes", "bytes", "Anfang Wort", /Erste 1 von \d Textblöcken gezeigt · Ein überlanger Absatz/],
  ["rtf", "cells of one row", "cells", "Z0", "überlange Tabellenzeile"],
  ["md", "one paragraph's bytes", "bytes", "Anfang Wort", "überlanger Absatz"],
  ["md", "cells of one row", "cells", "S0", "überlange Tabellenzeile"],
  ["md", "rows of a table in a quote", "quoted", "R0", "überlanger Absatz"],
  ["md", "rows of a table in a list item", "listed", "R0", "überlanger Absatz"],
  ["tiff", "pixels of a raster", "pixels", "Das Bild ist zu groß", null],
  ["zip", "entries of an archive", "entries", "mehr als 20.000 Einträge", null, [1, 10]],
  ["pptx", "parts of a presentation", "parts", "Das Dokument besteht aus mehr als 20.000 Teilen.", null, [10]],
  ["eml", "parts of a mail", "parts", "Die Mail hat mehr als 1.000 Teile", null, [1, 10]],
];
const table = [];
for (const [kind, shape, stem, head, note, scales = [1, 10, 100]] of SHAPES)
  for (const scale of scales) {
    const name = `${stem}-${scale}.${kind}`;
    await test(`${kind}, ${shape} at ${scale}× its bound: its head at once, no long task, memory bounded`, async () => {
      await page.goto(site.origin + "/index.html");
      await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
      const before = memory();
      let peak = before;
      const sampler = setInterval(() => (peak = Math.max(peak, memory())), 100);
      await page.evaluate(() => window.__longTasks(true));
      await clock.start();
      const t0 = Date.now();
      await page.evaluate((f) => window.__show([f], "pane"), files[name]);
      // a raster within its bound is drawn, one past it refused with its reason
      // so is an archive's listing
      const refused = () => pane.locator(".pv-reason", { hasText: head });
      const within = { tiff: () => pane.locator("canvas"), zip: () => pane.getByTestId("pv-archive").getByText("e0.txt", { exact: true }), eml: () => pane.getByText("und 798 weitere Anhänge") };
      const shown = NOTE[kind] ? frame().getByText(head) : scale === 1 ? within[kind]() : refused();
      await shown.first().waitFor({ state: "visible", timeout: STEP });
      const first = Date.now() - t0;
      // a unit past its bound says it is shortened; one at it is shown whole
      const told = note ? await pane.getByTestId(NOTE[kind]).filter({ hasText: note }).count() : 0;
      await quietFor(1000);
      clearInterval(sampler);
      peak = Math.max(peak, memory());
      const long = Math.max(0, ...ownWork(await page.evaluate(() => window.__longTasks()), await clock.stop()).map(([, , cpu]) => cpu));
      table.push([kind, shape, `${scale}×`, files[name].size, first, long, peak - before]);
      check(long <= machineBound(50), `${name}: a task of ${long} ms of processor time (${machineBound(50)} ms on this machine now)`);
      // a raster at its bound is read whole by its decoder before it is scaled, an archive or a mail
      // at its bound is read whole to be listed: seconds, off the page
      const firstBound = machineBound(["tiff", "zip", "eml"].includes(kind) && scale === 1 ? 4000 : 1000);
      check(first <= firstBound, `${name}: first content after ${first} ms (${firstBound} ms on this machine now)`);
      check(peak - before <= MEMORY_MB, `${name}: the renderer grew by ${peak - before} MB`);
      if (scale > 1 && note) check(told === 1, `${name}: no notice "${note}"`);
    });
  }

console.log("kind | shape | scale | file | first content | longest task (processor) | renderer memory");
// the page's observer reports tasks from 50 ms on: none is "< 50"
for (const [kind, shape, scale, size, first, long, mb] of table) console.log(`${kind} | ${shape} | ${scale} | ${Math.round(size / 1024)} KB | ${first} ms | ${long || "< 50"} ms | +${Math.round(mb)} MB`);
await closeRun({ ctx, ipc, invoke: inv, site, dirs: [work] });
if (failures.length) {
  console.log(`${failures.length} failed: ${failures.join(", ")}`);
  process.exit(1);
}
await finish();
