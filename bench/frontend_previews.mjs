// Previews benchmark: time to first visible content in Debian's chromium for a 50-page plan PDF
// (against pdf.js's own viewer component on the same file, read the same way), a 5 MB Word
// document, a 100,000-row CSV, a 10 MB source file, a 1,000,000-point cloud in WebGL (first
// frame after the points arrive; orbiting frames per second), and for a Word document of 20,000
// paragraphs (and one of 300,000), a sheet as wide as a sheet goes, a CSV of 200,000 columns, a
// 200,000-point track, an RTF of 20,000 paragraphs, a mail of a 14,000-row table, the source
// file's highlighted window, a 200,000 × 30 workbook from openpyxl, a 300 MB CSV, a 3 GB tar.gz
// bomb and a 300,000-line plan from ezdxf (with zooming and dragging) also the longest task on
// the page and the renderer's memory; the workbook's first screen also against openpyxl's
// read-only reader on the same file. One run, ratios printed.
// usage: node bench/frontend_previews.mjs <tolvenar-invoke> <tolvenar_policy>
import { execFileSync } from "node:child_process";
import { mkdtempSync, renameSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [invokeExe, policyExe] = process.argv.slice(2);
const frontend = join(import.meta.dirname, "..", "frontend");
const { previewsPage } = await import(pathToFileURL(join(import.meta.dirname, "previews_page.mjs")).href);

const work = mkdtempSync(join(tmpdir(), "tolvenar-bench-previews-"));
const fx = join(work, "fixtures");
execFileSync("/usr/bin/python3", [join(import.meta.dirname, "frontend_previews_fixtures.py"), fx], { stdio: "inherit" });
const { page, origin, stored: storedIn, watch, close } = await previewsPage(invokeExe, policyExe, work);
const site = { origin };
const stored = (name) => storedIn(fx, name);

// `warm` keeps the page, so the kind's code and pdf.js's worker are loaded already
async function ours(file, selector, warm = false) {
  if (!warm) {
    await page.goto(site.origin + "/index.html");
    await page.waitForFunction(() => window.__ready === true);
  }
  return page.evaluate(
    ([f, sel]) =>
      new Promise((res) => {
        // what an earlier preview left is not this one's content
        for (const old of document.querySelectorAll(sel)) old.dataset.old = "1";
        const t0 = performance.now();
        window.__show([f], "pane");
        const tick = () =>
          document.querySelector(`${sel}:not([data-old])`) ? res(performance.now() - t0) : performance.now() - t0 > 60_000 ? res(NaN) : requestAnimationFrame(tick);
        tick();
      }),
    [file, selector],
  );
}

const fmt = (ms) => `${Math.round(ms)} ms`;
// a mail's body counts as shown once the frame holds its first piece
const MAIL_SHOWN = '[data-testid="pv-frame"][data-shown]';
const pdf = await stored("plan50.pdf");
const cold = await ours(pdf, ".pv-pages .pv-page canvas");
// the peer page has its code loaded before it is timed; ours the second time too
const mine = await ours(pdf, ".pv-pages .pv-page canvas", true);
await page.goto(site.origin + "/pdfjs-viewer.html");
const peer = await page.evaluate(([p, s]) => window.__open(p, s), [pdf.path, pdf.size]);
console.log(`pdf 50 pages   first page ${fmt(mine)} (first time, code loading: ${fmt(cold)})   pdf.js viewer ${fmt(peer)}   ratio ${(mine / peer).toFixed(2)} (target at most 1.2)`);

const docx = await stored("gutachten.docx");
const d = await ours(docx, '[data-testid="pv-frame"]');
console.log(`word ${(docx.size / 1e6).toFixed(1)} MB     first content ${fmt(d)}   target 500 ms   ratio ${(d / 500).toFixed(2)}`);
const csv = await stored("punkte100k.csv");
const c = await ours(csv, ".pv-row:not(.head)");
console.log(`csv 100k rows  first screen ${fmt(c)}   target 300 ms   ratio ${(c / 300).toFixed(2)}`);
const src = await stored("gross.py");
const s = await ours(src, '[data-testid="pv-text"]');
console.log(`source 10 MB   first screen ${fmt(s)}   target 200 ms   ratio ${(s / 200).toFixed(2)}`);


// First content, the longest task meanwhile (and two seconds after), and the renderer's memory:
// its peak while the preview loads, and that peak above the empty page's.
// A preview that goes on reading after its first content (`whole`: shown once all is read) is
// measured until then.
async function heavy(label, name, selector, unpacked, whole = null) {
  const file = typeof name === "string" ? await stored(name) : name;
  const { value: first, long, empty, peak } = await watch(async () => {
    const at = await ours(file, selector, true);
    if (whole) await page.locator(whole).first().waitFor({ state: "visible", timeout: 120_000 });
    return at;
  });
  const cap = (2 * unpacked) / 1e6 + 100;
  console.log(`${label}   first content ${fmt(first)}   target 1000 ms   ratio ${(first / 1000).toFixed(2)}   longest task ${fmt(long)} (target 50 ms)   renderer memory ${peak.toFixed(0)} MB, ${(peak - empty).toFixed(0)} MB above the empty page (cap ${cap.toFixed(0)} MB)`);
  return first;
}
const unpackedSize = (name) => Number(execFileSync("/usr/bin/python3", ["-c", "import sys, zipfile; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()))", join(fx, name)]).toString());
await heavy("word 20,000 paragraphs", "protokoll20k.docx", '[data-testid="pv-frame"]', unpackedSize("protokoll20k.docx"));
await heavy("sheet to column XFD ", "breit.xlsx", ".pv-row:not(.head)", unpackedSize("breit.xlsx"));
await heavy("track 200,000 points", "spur200k.gpx", '[data-testid="pv-scale"]', (await stored("spur200k.gpx")).size);
await heavy("source 10 MB highlighted", "gross.py", '[data-testid="pv-text"] .hljs-keyword', (await stored("gross.py")).size);
await heavy("rtf 20,000 paragraphs ", "bericht20k.rtf", '[data-testid="pv-frame"][data-loaded]', (await stored("bericht20k.rtf")).size);
await heavy("word 300,000 paragraphs", "riesig300k.docx", '[data-testid="pv-frame"]', unpackedSize("riesig300k.docx"));
await heavy("csv 200,000 columns ", "breit200k.csv", ".pv-row:not(.head)", (await stored("breit200k.csv")).size);
await heavy("mail of a 14,000-row table", "punktliste.eml", MAIL_SHOWN, (await stored("punktliste.eml")).size);
// one table or one text as long as a file makes it, written by the programs that make such files
execFileSync("/usr/bin/python3", [join(frontend, "e2e", "office_fixtures.py"), fx, "tabelle-lo.docx", "tabelle-lo.rtf"], { stdio: "inherit" });
await heavy("word table of 20,000 rows (LibreOffice)", "tabelle-lo.docx", '[data-testid="pv-frame"]', unpackedSize("tabelle-lo.docx"));
await heavy("word table of 5,000 rows (pandoc)", "tabelle-pandoc.docx", '[data-testid="pv-frame"]', unpackedSize("tabelle-pandoc.docx"));
await heavy("markdown table of 20,000 rows", "tabelle.md", '[data-testid="pv-frame"][data-loaded]', (await stored("tabelle.md")).size);
await heavy("rtf table of 20,000 rows (LibreOffice)", "tabelle-lo.rtf", '[data-testid="pv-frame"][data-loaded]', (await stored("tabelle-lo.rtf")).size);
await heavy("plain-text mail of 8 MB", "rohdaten.eml", MAIL_SHOWN, (await stored("rohdaten.eml")).size);
const bookFirst = await heavy("workbook 200,000 × 30", "gross200k.xlsx", ".pv-row:not(.head)", unpackedSize("gross200k.xlsx"), '.pv-bar :text("200.000 Zeilen")');
// the peer: openpyxl's streaming reader on the same file, from opening it to its first 50 rows (the
// median of three runs)
const peerRows = `import sys, time
from openpyxl import load_workbook
t0 = time.perf_counter()
wb = load_workbook(sys.argv[1], read_only=True)
rows = [r for _, r in zip(range(50), wb.worksheets[0].iter_rows(values_only=True))]
assert len(rows) == 50
print((time.perf_counter() - t0) * 1000)`;
const peerMs = [0, 1, 2].map(() => Number(execFileSync("/usr/bin/python3", ["-c", peerRows, join(fx, "gross200k.xlsx")]).toString())).sort((a, b) => a - b)[1];
console.log(`workbook 200,000 × 30   first screen ${fmt(bookFirst)}   openpyxl read-only, first 50 rows ${fmt(peerMs)}   ratio ${(bookFirst / peerMs).toFixed(3)}`);
// too large for the command's body: beside a preview copy, which the native side accepts
const besideCopy = (name) => {
  const path = join(pdf.path, "..", name);
  renameSync(join(fx, name), path);
  return { key: path, name, path, size: statSync(path).size };
};
const bigCsv = besideCopy("gross300m.csv");
await heavy("csv 300 MB, its head", bigCsv, ".pv-row:not(.head)", bigCsv.size);
await heavy("tar.gz bomb of 3 GB", "bombe3g.tar.gz", '[data-testid="pv-message"]', (await stored("bombe3g.tar.gz")).size);
// the plan's first content is its layer list, its drawing follows in the worker; then three zoom
// clicks and a drag, the longest task meanwhile
const plan = besideCopy("plan300k.dxf");
await heavy("dxf 300,000 lines", plan, '[data-testid="pv-layers"]', plan.size);
await page.evaluate(() => (window.__long = 0));
for (let i = 0; i < 3; i++) await page.getByRole("button", { name: "Vergrößern" }).click(), await page.waitForTimeout(300);
const canvasBox = await page.getByTestId("pv-drawing").boundingBox();
await page.mouse.move(canvasBox.x + canvasBox.width / 2, canvasBox.y + canvasBox.height / 2);
await page.mouse.down();
for (let i = 1; i <= 10; i++) await page.mouse.move(canvasBox.x + canvasBox.width / 2 + i * 20, canvasBox.y + canvasBox.height / 2 + i * 10);
await page.mouse.up();
await page.waitForTimeout(2000);
console.log(`dxf 300,000 lines   three zoom clicks and a drag: longest task ${fmt(await page.evaluate(() => window.__long))} (target 50 ms)`);

const ply = await stored("wolke1m.ply");
await ours(ply, '[data-testid="pv-cloud3d"]');
const frame = await page.evaluate(() => {
  const [ready] = performance.getEntriesByName("pv-cloud-ready");
  const [drawn] = performance.getEntriesByName("pv-cloud-frame");
  return drawn.startTime - ready.startTime;
});
const box = await page.getByTestId("pv-cloud3d").boundingBox();
const moves = 20;
await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
await page.mouse.down();
const t0 = Date.now();
for (let i = 0; i < moves; i++) await page.mouse.move(box.x + box.width / 2 + (i % 60) * 3, box.y + box.height / 2 + 1, { steps: 1 });
await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
const fps = moves / ((Date.now() - t0) / 1000);
await page.mouse.up();
console.log(`cloud 1M pts   first frame ${fmt(frame)} after the points   target 1500 ms   ratio ${(frame / 1500).toFixed(2)}   orbiting ${fps.toFixed(1)} frames/s (software renderer)`);

await close();
rmSync(work, { recursive: true, force: true });
