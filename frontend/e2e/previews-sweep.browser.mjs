// The previews' scale sweep in Debian's chromium over the real command layer: for each shape one
// unit of a document can take, a unit of 1, 10 and 100 times its bound (fixtures of
// previews_sweep.py). Each is shown on a fresh page: first content within a second, no task on the
// page's thread past 50 ms of processor time, the renderer's memory within its bound, and a unit
// over its bound shown by its head with the notice that says so. Prints the table.
// usage: node e2e/previews-sweep.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";

import { SLOWDOWN, check, closeRun, finish, freshContext, machineBound, ownWork, policyHeader, quietFor, rendererMemory, startInvoke, startIpcServer, startStatic, testRunner, threadClock } from "./harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const STEP = Math.round(20000 * SLOWDOWN);
const work = mkdtempSync(join(tmpdir(), "tolvenar-previews-sweep-"));
const { test, failures } = testRunner();
// the fixtures are written while the page is built; SWEEP_FIXTURES names a folder written before
const fx = process.env.SWEEP_FIXTURES ?? join(work, "fixtures");
const written = existsSync(fx)
  ? Promise.resolve()
  : new Promise((done, failed) => spawn("/usr/bin/python3", [join(import.meta.dirname, "previews_sweep.py"), fx], { stdio: "inherit" }).on("exit", (code) => (code === 0 ? done() : failed(new Error(`previews_sweep.py: exit ${code}`)))));
const dist = join(work, "dist");
await Promise.all([written, build({ configFile: join(import.meta.dirname, "previews", "vite.config.mjs"), build: { outDir: dist }, logLevel: "error" })]);
const site = await startStatic(dist, policyHeader(policyExe));
const inv = startInvoke(invokeExe);
const ipc = await startIpcServer(inv, { origin: site.origin });
// each fixture copied into the command layer's preview folder: an empty copy made there, filled
// here (a zip of 200 MB would not pass as one line of hex)
const files = {};
for (const name of readdirSync(fx)) {
  const line = await inv.call({ name: "preview_temp_file", bodyHex: "", headers: { "x-tolvenar-name": encodeURIComponent(name) } });
  if (!line.startsWith("ok ")) throw new Error(`preview_temp_file ${name}: ${line}`);
  const path = JSON.parse(line.slice(3));
  copyFileSync(join(fx, name), path);
  files[name] = { key: path, name, path, size: statSync(path).size };
}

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
const memory = () => rendererMemory(root);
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
  ["zip", "entries of an archive", "entries", "mehr als 20.000 Einträge", null],
  ["tar.gz", "entries of an archive", "entries", "mehr als 20.000 Einträge", null],
  ["pptx", "parts of a presentation", "parts", "Das Dokument besteht aus mehr als 20.000 Teilen.", null, [1, 10]],
  ["eml", "parts of a mail", "parts", "Die Mail hat mehr als 1.000 Teile", null],
  ["msg", "parts of a mail", "parts", "Die Mail hat mehr als 1.000 Teile", null, [1, 10]],
  // a sheet's row and a text's line or lines are shown by their head at every scale
  ["xlsx", "cells of one row", "cells", () => pane.getByTestId("pv-sheet").getByText("C0", { exact: true }), null],
  ["xlsx", "rows of a sheet", "rows", () => pane.getByTestId("pv-sheet").getByText("C0", { exact: true }), null],
  ["xlsx", "parts of a workbook", "parts", "Das Dokument besteht aus mehr als 20.000 Teilen.", null, [1, 10]],
  ["txt", "one line's bytes", "line", () => pane.getByTestId("pv-text").getByText(/^Anfang Wort/), null],
  ["txt", "lines of a text", "lines", () => pane.getByTestId("pv-text").getByText("Zeile 0", { exact: false }), null],
  // a page is drawn off the page's thread at every scale: its frame comes at once, its picture
  // when drawn
  ["pdf", "segments of one page's path", "segments", () => pane.getByText("1 Seite", { exact: true }), null, [1, 10, 100], () => pane.getByTestId("pv-pdf").locator("canvas")],
];
// Playwright's own wait looks again after 0, 20, 50, 100, 100 and then every 500 ms: a first
// content shown at 450 ms was counted at up to 950. Looked for every 20 ms here.
async function seen(locator, timeout) {
  const until = Date.now() + timeout;
  while (!(await locator.isVisible().catch(() => false))) {
    if (Date.now() > until) throw new Error(`${locator} not shown within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const table = [];
for (const [kind, shape, stem, head, note, scales = [1, 10, 100], then] of SHAPES)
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
      const listed = () => pane.getByTestId("pv-archive").getByText("e0.txt", { exact: true });
      const attached = () => pane.getByText("und 798 weitere Anhänge");
      const within = { tiff: () => pane.locator("canvas"), zip: listed, "tar.gz": listed, eml: attached, msg: attached, pptx: () => pane.getByTestId("pv-embedded").locator("img"), xlsx: () => pane.getByTestId("pv-sheet").getByText("C0", { exact: true }) };
      const shown = typeof head === "function" ? head() : NOTE[kind] ? frame().getByText(head) : scale === 1 ? within[kind]() : refused();
      await seen(shown.first(), STEP).catch(async (e) => {
        throw new Error(`${String(e.message).split("\n")[0]}; the pane shows: ${(await pane.innerText()).slice(0, 400)}`);
      });
      const first = Date.now() - t0;
      // what follows the first content, within a step
      if (then) await then().first().waitFor({ state: "visible", timeout: STEP });
      const drawn = then ? Date.now() - t0 : null;
      // a unit past its bound says it is shortened; one at it is shown whole
      const told = note ? await pane.getByTestId(NOTE[kind]).filter({ hasText: note }).count() : 0;
      await quietFor(1000);
      clearInterval(sampler);
      peak = Math.max(peak, memory());
      const long = Math.max(0, ...ownWork(await page.evaluate(() => window.__longTasks()), await clock.stop()).map(([, , cpu]) => cpu));
      table.push([kind, shape, `${scale}×`, files[name].size, drawn ? `${first} ms (drawn ${drawn} ms)` : `${first} ms`, long, peak - before]);
      check(long <= machineBound(50), `${name}: a task of ${long} ms of processor time (${machineBound(50)} ms on this machine now)`);
      // a raster at its bound is read whole by its decoder before it is scaled, an archive or a mail
      // at its bound is read whole to be listed: seconds, off the page
      const firstBound = machineBound(["tiff", "zip", "tar.gz", "eml", "msg", "pptx"].includes(kind) && scale === 1 ? 4000 : 1000);
      check(first <= firstBound, `${name}: first content after ${first} ms (${firstBound} ms on this machine now)`);
      check(peak - before <= MEMORY_MB, `${name}: the renderer grew by ${peak - before} MB`);
      if (scale > 1 && note) check(told === 1, `${name}: no notice "${note}"`);
    });
  }

console.log("kind | shape | scale | file | first content | longest task (processor) | renderer memory");
// the page's observer reports tasks from 50 ms on: none is "< 50"
for (const [kind, shape, scale, size, first, long, mb] of table) console.log(`${kind} | ${shape} | ${scale} | ${Math.round(size / 1024)} KB | ${first} | ${long || "< 50"} ms | +${Math.round(mb)} MB`);
await closeRun({ ctx, ipc, invoke: inv, site, dirs: [work] });
if (failures.length) {
  console.log(`${failures.length} failed: ${failures.join(", ")}`);
  process.exit(1);
}
await finish();
