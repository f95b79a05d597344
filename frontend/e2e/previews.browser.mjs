// Browser test of the previews: each file kind from a fixture written by an independent tool, and
// hostile files, on a page of their own in Debian's chromium, reading through the real command
// layer. No probe global may be set, no request may leave the machine, the heartbeat keeps ticking.
// usage: node e2e/previews.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, renameSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";

import { SLOWDOWN, check, closeRun, finish, freshContext, machineBound, ownWork, policyHeader, quietFor, rendererMemory, settle, previewCopy, startInvoke, startIpcServer, startStatic, testRunner, threadClock, waitFor } from "./harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
// a preview's step has more to do than a view's
const STEP = Math.round(20000 * SLOWDOWN);
const work = mkdtempSync(join(tmpdir(), "tolvenar-previews-"));

const { test, failures } = testRunner();

// Fixtures and the page, built with the production settings.
const fx = join(work, "fixtures");
// LibreOffice lays its long table out for a minute or more: its fixtures are made meanwhile
const office = new Promise((resolve, reject) =>
  spawn("/usr/bin/python3", [join(import.meta.dirname, "office_fixtures.py"), fx], { stdio: "inherit" }).on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`office fixtures: exit ${code}`)))),
);
execFileSync("/usr/bin/python3", [join(import.meta.dirname, "previews_fixtures.py"), fx], { stdio: "inherit" });
await office;
const dist = join(work, "dist");
await build({ configFile: join(import.meta.dirname, "previews", "vite.config.mjs"), build: { outDir: dist }, logLevel: "error" });

const csp = policyHeader(policyExe);
const site = await startStatic(dist, csp);
const inv = startInvoke(invokeExe);
const ipc = await startIpcServer(inv, { origin: site.origin });

const files = {};
// files too large for the command's body lie beside a preview copy, which the native side accepts
const BESIDE = ["gross.csv"];
for (const name of readdirSync(fx)) if (!BESIDE.includes(name)) files[name] = await previewCopy(inv, fx, name);
for (const name of BESIDE) {
  const path = join(files["foto.png"].path, "..", name);
  renameSync(join(fx, name), path);
  files[name] = { key: path, name, path, size: statSync(path).size };
}
// 2 GB without the bytes: sparse files beside a preview copy, which the native side accepts
for (const name of ["riesig.pdf", "riesig.log"]) {
  const path = join(files["foto.png"].path, "..", name);
  writeFileSync(path, "");
  truncateSync(path, 2 * 1024 ** 3);
  files[name] = { key: path, name, path, size: statSync(path).size };
}

const ctx = await freshContext({ viewport: { width: 1200, height: 900 } });
const leaked = [];
await ctx.route("**/*", (route) => {
  const url = new URL(route.request().url());
  if (["127.0.0.1", "localhost"].includes(url.hostname) || ["data:", "blob:", "about:"].includes(url.protocol)) return route.continue();
  leaked.push(url.href);
  return route.abort();
});
const page = await ctx.newPage();
const clock = await threadClock(page);
const consoleLines = [];
page.on("console", (m) => consoleLines.push(m.text()));
page.on("pageerror", (e) => consoleLines.push(`pageerror ${e.message}`));
page.on("dialog", (d) => {
  leaked.push(`dialog ${d.message()}`);
  void d.dismiss();
});
await page.addInitScript(({ ipc, origin }) => {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.documentURI} ${e.sample} ${e.target?.outerHTML?.slice(0,80)}`));
  window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc });
}, { ipc: ipc.url, origin: site.origin });
await page.goto(site.origin + "/index.html");
await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });

const pane = page.getByTestId("pv-pane");
const frame = () => page.frameLocator('[data-testid="pv-frame"]');
const message = (text) => pane.getByTestId("pv-message").filter({ hasText: text });

async function show(list, mode = "pane", index = 0, spot = undefined) {
  await page.evaluate(([l, m, i, s]) => window.__show(l, m, i, s), [list, mode, index, spot]);
}

// What every preview must keep: no script of the file ran, nothing left the machine, the page ticked.
async function clean(since) {
  const probe = await page.evaluate(() => window.__probe ?? null);
  check(probe === null, `a file's script ran (probe ${probe})`);
  check(leaked.length === 0, `requests left the machine: ${leaked.join(", ")}`);
  const gap = await page.evaluate((t0) => {
    const b = window.__beats.filter((x) => x >= t0);
    let max = 0;
    for (let i = 1; i < b.length; i++) max = Math.max(max, b[i] - b[i - 1]);
    return { max, n: b.length };
  }, since);
  const bound = machineBound(1500);
  check(gap.max < bound, `the page stood still for ${Math.round(gap.max)} ms (${bound} ms on this machine now)`);
  const v = await page.evaluate(() => window.__violations.splice(0));
  check(v.length === 0, `policy violations: ${v.join(", ")}`);
}

async function kind(name, body) {
  await test(name, async () => {
    const since = await page.evaluate(() => performance.now());
    await body();
    await clean(since);
    // PREVIEWS_SHOTS=<folder> keeps a picture of each case to look at
    if (process.env.PREVIEWS_SHOTS) await page.screenshot({ path: join(process.env.PREVIEWS_SHOTS, `${name.replace(/[^\w]+/g, "-").slice(0, 40)}.png`) });
  });
}

const visible = (loc, what) => loc.first().waitFor({ state: "visible", timeout: STEP }).catch((e) => { throw new Error(`not shown: ${what} (${String(e.message).split("\n")[0]})`); });

await kind("PDF: pages, text layer, thumbnails, find", async () => {
  const fonts = [];
  const seen = (r) => r.url().includes("/assets/LiberationSans") && fonts.push(r.status());
  page.on("response", seen);
  await show([files["plan.pdf"]]);
  await visible(pane.locator(".textLayer", { hasText: "Deckblatt Vermessung" }), "page 1 text");
  // reportlab names Helvetica without embedding it: drawn with the shipped standard font
  await settle(async () => fonts.length > 0);
  page.off("response", seen);
  check(fonts.length > 0 && fonts.every((s) => s === 200), `standard font data loaded (${fonts})`);
  check((await pane.locator(".pv-thumbs button").count()) === 3, "three thumbnails");
  await pane.getByRole("searchbox").fill("Kirchplatz");
  await visible(pane.getByTestId("pv-find").filter({ hasText: "1 Treffer" }), "one match");
  await visible(pane.locator(".textLayer .pv-hit", { hasText: "Kirchplatz" }), "the match marked on page 2");
});

await kind("PDF at a content-search hit: its page shown, its words marked", async () => {
  await show([files["plan.pdf"]], "pane", 0, { page: 3, words: ["Koordinaten"] });
  await visible(pane.locator(".pv-thumbs button[aria-current=true]", { hasText: "" }).and(pane.getByRole("button", { name: "Seite 3" })), "page 3 current");
  await visible(pane.locator(".textLayer .pv-hit", { hasText: "Koordinaten" }), "the hit's word marked");
});

await kind("PDF of 20,000 pages: only the pages near the view exist", async () => {
  await show([files["dick.pdf"]]);
  await visible(pane.locator(".textLayer", { hasText: "Seite 1" }), "page 1 text");
  await visible(pane.locator(".pv-thumbs canvas"), "a page's picture");
  const pages = await pane.getByTestId("pv-pdf").locator(".pv-page").count();
  const thumbs = await pane.locator(".pv-thumbs .pv-page").count();
  check(pages < 100 && thumbs < 100, `${pages} pages and ${thumbs} pictures of pages in the document`);
  await pane.getByTestId("pv-pdf").evaluate((el) => (el.scrollTop = el.scrollHeight));
  await visible(pane.locator(".textLayer", { hasText: "Seite 20000" }), "the last page after scrolling");
});

await kind("Word: heading and table", async () => {
  await show([files["angebot.docx"]]);
  await visible(frame().getByText("Angebot Vermessung"), "heading");
  await visible(frame().locator("td", { hasText: "Grenzvermessung" }), "table cell");
});

await kind("Word: a long document fills in after its first pages, in order, its picture by object address", async () => {
  await show([files["bericht.docx"]]);
  await visible(frame().getByText("Schlusszeile des Anhangs."), "the appendix after the first paint");
  const text = await frame().locator("body").innerText();
  const order = [...text.matchAll(/Absatz (\d+) der/g)].map((m) => Number(m[1]));
  check(order.length === 150 && order.every((n, i) => n === i + 1), `paragraphs in order once each: ${order.length}`);
  check(text.indexOf("Absatz 150") < text.indexOf("Anhang Festpunkte"), "the appendix after the last paragraph");
  const img = frame().locator("img").first();
  check(/^blob:/.test((await img.getAttribute("src")) ?? "") && (await img.getAttribute("loading")) === "lazy", "the picture as a lazy object address");
  check(await img.evaluate((i) => i.complete && i.naturalWidth === 120), "the picture decoded");
});

// The page's long tasks since the clock started, with the processor time each took, and the most
// of that one task took.
const traced = async () => ownWork(await page.evaluate(() => window.__longTasks()), await clock.stop());
const longestWork = (tasks) => Math.max(0, ...tasks.map(([, , cpu]) => cpu));

// The longest task while a Word document is shown on a fresh page, until its line `last` is there.
async function longestShowing(name, last) {
  await page.goto(site.origin + "/index.html");
  await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
  await page.evaluate(() => window.__longTasks(true));
  await clock.start();
  await show([files[name]]);
  await visible(frame().getByText(last), `${name} to its last line`);
  return longestWork(await traced());
}

// Weighed against a document of about one slice, shown before and after on the same machine: a
// document ten times as long must not hold the page much longer at a time.
await kind("Word of 20,000 paragraphs: its beginning, told so, laid out in short tasks", async () => {
  const before = await longestShowing("bericht.docx", "Schlusszeile des Anhangs.");
  const long = await longestShowing("protokoll.docx", "Zeile 1500 des langen Protokolls.");
  await visible(pane.getByTestId("pv-docx-cut").filter({ hasText: "Erste 1.500 von 20.000 Absätzen und Tabellen gezeigt" }), "the cut told");
  const text = await frame().locator("body").innerText();
  const order = [...text.matchAll(/Zeile (\d+) des/g)].map((m) => Number(m[1]));
  check(order.length === 1500 && order.every((n, i) => n === i + 1), `paragraphs in order once each: ${order.length}`);
  const after = await longestShowing("bericht.docx", "Schlusszeile des Anhangs.");
  const unit = Math.max(before, after, 50);
  console.log(`  longest task ${Math.round(long)} ms, with 150 paragraphs ${Math.round(before)} and ${Math.round(after)} ms`);
  check(long < 3 * unit, `a task of ${Math.round(long)} ms against ${Math.round(unit)} ms`);
});

// Long, deep, dense and wide files, each on a fresh page: shown to the end of what is shown, and no
// task held the page past 50 ms meanwhile (scaled by the machine's slowdown).
const last = (text) => () => frame().getByText(text, { exact: true });
const HEAVY = [
  ["riesig.docx", last("Nr 1500"), () => pane.getByTestId("pv-docx-cut").filter({ hasText: "Erste 1.500 von 300.000 Absätzen und Tabellen gezeigt" })],
  ["protokoll.docx", last("Zeile 1500 des langen Protokolls.")],
  ["tief.rtf", () => message("Vorschau nicht möglich")],
  ["bericht.rtf", last("Absatz 3000 mit fetter Messung und rotem Punkt für das Flurstück 3000."), () => pane.getByTestId("pv-md-cut").filter({ hasText: "Erste 3.000 von 20.000 Textblöcken gezeigt" })],
  ["lang.gpx", () => pane.getByTestId("pv-scale")],
  ["lang.kml", () => pane.getByTestId("pv-scale")],
  ["lang.py", () => pane.locator(".pv-code .hljs-keyword", { hasText: "return" })],
  // each section a heading, a paragraph, a list of two, a table of one row and a line of code
  ["handbuch.md", last("Text mit Betonung und Code zu Punkt 429."), () => pane.getByTestId("pv-md-cut").filter({ hasText: "Erste 2.143 von 100.001 Textblöcken gezeigt" })],
  ["dick.pdf", () => pane.locator(".textLayer", { hasText: "Seite 1" })],
  ["breit.xlsx", () => pane.getByTestId("pv-sheet").getByText("Zeile 2", { exact: true })],
  ["breit.csv", () => pane.getByTestId("pv-sheet").getByText("B-0", { exact: true })],
  ["lang.xlsx", () => pane.getByTestId("pv-sheet").getByText("P1", { exact: true }), () => pane.getByText("100.000 Zeilen")],
  ["gross.csv", () => pane.getByTestId("pv-sheet").getByText("G0", { exact: true }), () => pane.getByText(/^Nur der Anfang der Datei gezeigt: [\d.]+ Zeilen$/)],
  ["punktliste.eml", last("P00832"), () => pane.getByTestId("pv-mail-cut").filter({ hasText: "Erste 832 von 14.000 Tabellenzeilen gezeigt" })],
  // one table, one list or one text as long as a file makes it: cut inside, in rows or characters
  ["tabelle-lo.docx", last("P00499"), () => pane.getByTestId("pv-docx-cut").filter({ hasText: "Erste 499 von 20.000 Tabellenzeilen gezeigt" })],
  ["tabelle-pandoc.docx", last("P00498"), () => pane.getByTestId("pv-docx-cut").filter({ hasText: "Erste 499 von 5.001 Tabellenzeilen gezeigt" })],
  ["tabelle.md", last("P02999"), () => pane.getByTestId("pv-md-cut").filter({ hasText: "Erste 2.999 von 20.000 Tabellenzeilen gezeigt" })],
  ["tabelle-lo.rtf", last("P00749"), () => pane.getByTestId("pv-md-cut").filter({ hasText: "Erste 749 von 20.000 Tabellenzeilen gezeigt" })],
  ["rohdaten.eml", () => frame().getByText("Messwert 000001:", { exact: false }), () => pane.getByTestId("pv-mail-cut").filter({ hasText: "Erste 1.000.000 von 8.000.000 Zeichen gezeigt" })],
  ["endtags.eml", () => frame().getByText("Diese Mail ist zu groß, um sie wie gesendet zu zeigen. Hier steht ihr Text."), last("Text von Endtags")],
];
// The resident memory of the browser's page processes (the page, its frames and workers) after a
// collection of the page's heap, in MB.
const cdp = await page.context().newCDPSession(page);
function pageProcessesMB() {
  const parent = new Map();
  const renderers = [];
  for (const d of readdirSync("/proc").filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      if (readFileSync(`/proc/${d}/cmdline`, "utf8").includes("--type=renderer")) renderers.push(Number(d));
    } catch {
      // gone meanwhile
    }
  }
  const ours = (p) => {
    for (let q = p, n = 0; q > 1 && n < 20; q = parent.get(q) ?? 0, n++) if (q === process.pid) return true;
    return false;
  };
  let kb = 0;
  for (const p of renderers.filter(ours)) {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return Math.round(kb / 1024);
}
const heapMB = async () => {
  await cdp.send("HeapProfiler.collectGarbage");
  return pageProcessesMB();
};
for (const [name, ...shown] of HEAVY) {
  await kind(`${name}: shown, no task holds the page past 50 ms`, async () => {
    await page.goto(site.origin + "/index.html");
    await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
    await page.evaluate(() => window.__longTasks(true));
    await clock.start();
    const t0 = Date.now();
    await show([files[name]]);
    // the first content: the kind's own view in place of "loading"
    await page.waitForFunction(() => (document.querySelector('[data-testid="pv-body"]') && !document.querySelector(".pv-status")) || document.querySelector('[data-testid="pv-fallback"]'), null, { timeout: STEP });
    const first = Date.now() - t0;
    for (const what of shown) await visible(what(), `${name}: ${what}`);
    const whole = Date.now() - t0;
    // what is filled in or drawn after the first content
    await quietFor(1000);
    const tasks = await traced();
    const long = longestWork(tasks);
    const bound = machineBound(50);
    console.log(`  ${name}: first content after ${first} ms, all shown after ${whole} ms, longest task ${Math.round(long)} ms of processor time, page processes ${await heapMB()} MB; long tasks [at, length, processor time] ${JSON.stringify(tasks)}`);
    check(long <= bound, `${name}: a task of ${Math.round(long)} ms of processor time (${bound} ms on this machine now)`);
  });
}

await kind("Word of one 20,000-row table left while it fills in: its decoding ends, the page's memory goes back", async () => {
  await page.goto(site.origin + "/index.html");
  await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
  const before = await heapMB();
  const workers = page.workers().length;
  await show([files["tabelle-lo.docx"]]);
  await visible(frame().getByText("P00001", { exact: true }), "the first row");
  await show([files["angebot.docx"]]);
  await visible(frame().getByText("Angebot Vermessung"), "the next file");
  // the decoder's worker ended, no further package comes
  await settle(async () => page.workers().length <= workers + 1);
  check(page.workers().length <= workers + 1, `${page.workers().length} workers, ${workers} before`);
  const left = await heapMB();
  await quietFor(2000);
  const later = await heapMB();
  console.log(`  page processes ${before} MB before, ${left} MB on leaving, ${later} MB two seconds later`);
  check(later - left < 50, `the page processes grew by ${later - left} MB after leaving`);
});

await kind("LibreOffice's RTF of a 3 × 3 table: rows of cells", async () => {
  await show([files["zellen-lo.rtf"]]);
  await visible(frame().locator("td", { hasText: "Zelle 2/2" }), "a cell");
  const rows = await frame().locator("tr").evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.innerText.trim())));
  check(JSON.stringify(rows) === JSON.stringify([1, 2, 3].map((r) => [1, 2, 3].map((c) => `Zelle ${r}/${c}`))), `rows ${JSON.stringify(rows)}`);
  await visible(frame().getByText("Punktliste"), "the paragraph before");
});

for (const [name, lines] of [
  ["folien.pptx", ["Folie 1", "Aufmaß Kirchplatz", "Stand Dezember", "Folie 2", "Ergebnisse der Messung"]],
  ["folien.odp", ["Folie 1", "Aufmaß Kirchplatz", "Stand Dezember", "Folie 2", "Ergebnisse der Messung"]],
  ["messung.ods", ["Tabelle 1", "Punkt", "P1", "Tabelle 2", "Festpunkt gesichert"]],
  ["notiz.odt", ["Bericht ohne Vorschaubild", "Zweiter Absatz des Berichts"]],
]) {
  await kind(`office file without a picture ${name}: its text, slides and sheets under their headings`, async () => {
    await show([files[name]]);
    await visible(frame().getByText(lines[lines.length - 1], { exact: false }), "its last line");
    const text = await frame().locator("body").innerText();
    const at = lines.map((l) => text.indexOf(l));
    check(at.every((x, i) => x >= 0 && (i === 0 || x > at[i - 1])), `in order: ${JSON.stringify(at)} in ${JSON.stringify(text.slice(0, 300))}`);
    check((await pane.getByTestId("pv-fallback").count()) === 0, "not the properties");
  });
}

await kind("workbook: header, cells, sheet tabs", async () => {
  await show([files["punkte.xlsx"]]);
  const sheet = pane.getByTestId("pv-sheet");
  await visible(sheet.locator(".pv-row.head", { hasText: "Höhe" }), "header");
  await visible(sheet.getByText("P1", { exact: true }), "first cell");
  check((await sheet.locator(".pv-row").count()) < 120, "rows are virtualised");
  await pane.getByRole("tab", { name: "Notizen" }).click();
  await visible(pane.getByTestId("pv-sheet").getByText("Festpunkt gesichert"), "second sheet");
  // openpyxl's date and date-time cells as dates, not serial numbers
  await visible(pane.getByTestId("pv-sheet").getByText("2026-01-02", { exact: true }), "the date");
  await visible(pane.getByTestId("pv-sheet").getByText("2026-01-02 12:30", { exact: true }), "the date and time");
});

for (const name of ["breit.xlsx", "breit.csv"]) {
  await kind(`wide table ${name}: only the columns in view are drawn`, async () => {
    await show([files[name]]);
    const sheet = pane.getByTestId("pv-sheet");
    await visible(sheet.getByText(name.endsWith(".csv") ? "A-0" : "Zeile 2", { exact: true }), "first column");
    const cells = await sheet.locator(".pv-cell").count();
    check(cells < 2000, `${cells} cells drawn`);
    await sheet.evaluate((el) => (el.scrollLeft = el.scrollWidth));
    if (name.endsWith(".csv")) await visible(sheet.getByText("B-199999", { exact: true }), "last column after scrolling");
    else await visible(pane.getByText("100 Zeilen"), "row count");
  });
}

// The renderer's memory while `act` runs, at its peak, above an empty page's: at most twice what the
// file is (or unpacks to) and 100 MB.
async function withinMemory(name, size, act) {
  await page.goto(site.origin + "/index.html");
  await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
  // the browser this script started, and its renderers, are below this process
  const memory = () => rendererMemory(process.pid);
  const empty = memory();
  let peak = empty;
  const sampler = setInterval(() => (peak = Math.max(peak, memory())), 100);
  try {
    await act();
  } finally {
    clearInterval(sampler);
  }
  const cap = (2 * size) / 1e6 + 100;
  console.log(`  ${name}: ${(size / 1e6).toFixed(0)} MB, renderer memory ${Math.round(peak - empty)} MB above the empty page (cap ${Math.round(cap)} MB)`);
  check(peak - empty <= cap, `${Math.round(peak - empty)} MB above the empty page (cap ${Math.round(cap)} MB)`);
}

await kind("long workbook from openpyxl: rows read as the view reaches them, to the last, within its memory", async () => {
  const name = "lang.xlsx";
  const unpacked = Number(execFileSync("/usr/bin/python3", ["-c", "import sys, zipfile; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()))", join(fx, name)]).toString());
  await withinMemory(name, unpacked, async () => {
    await show([files[name]]);
    const sheet = pane.getByTestId("pv-sheet");
    await visible(pane.getByText("100.000 Zeilen"), "row count");
    for (const at of [0.5, 1]) {
      await sheet.evaluate((el, f) => (el.scrollTop = f * el.scrollHeight), at);
      await visible(sheet.getByText(at === 1 ? "P99999" : /^P[45]\d{4}$/).first(), `a row near ${at * 100} %`);
    }
    check((await sheet.locator(".pv-row").count()) < 120, "rows are virtualised");
    await quietFor(1000);
  });
});

// What the page asked the command layer to read of a file, in bytes, while `body` ran.
async function bytesAsked(path, body) {
  let asked = 0;
  const seen = (r) => {
    if (!r.url().endsWith("/files_read_range")) return;
    const args = JSON.parse(r.postData() ?? "{}");
    if (args.path === path) asked += args.length;
  };
  page.on("request", seen);
  try {
    await body();
  } finally {
    page.off("request", seen);
  }
  return asked;
}

await kind("long workbook from openpyxl: its first rows come from the start of its sheet, the rest is read as they show", async () => {
  const file = files["lang.xlsx"];
  await page.goto(site.origin + "/index.html");
  await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
  const sheet = pane.getByTestId("pv-sheet");
  const asked = await bytesAsked(file.path, async () => {
    await show([file]);
    await visible(sheet.getByText("P1", { exact: true }), "first row");
  });
  console.log(`  lang.xlsx: ${(asked / 1e6).toFixed(1)} of ${(file.size / 1e6).toFixed(1)} MB asked for before its first row showed`);
  check(asked < file.size / 2, `${asked} of ${file.size} bytes read before the first row showed`);
  // scrolled to the last row read so far while the sheet is read: the rows there fill once read
  const at = await sheet.evaluate((el) => ((el.scrollTop = el.scrollHeight), el.scrollTop));
  await visible(pane.getByText("100.000 Zeilen"), "row count");
  const filled = () =>
    sheet.evaluate((el) => {
      const rows = [...el.querySelectorAll(".pv-row:not(.head)")].filter((r) => r.offsetTop >= el.scrollTop && r.offsetTop < el.scrollTop + el.clientHeight);
      return rows.length > 0 && rows.every((r) => /^P\d+$/.test(r.children[2]?.textContent ?? ""));
    });
  await waitFor(filled, `the rows at ${at} px filled`, 20000);
});

await kind("workbook declaring rows two billion down and columns past the last: its first row, cut, at once", async () => {
  const t0 = Date.now();
  await show([files["weit.xlsx"]]);
  await visible(pane.getByTestId("pv-sheet").getByText("Anfang", { exact: true }), "first cell");
  await visible(pane.getByText("1 Zeile gezeigt – was nach Zeile 1.000.000 steht, wird nicht gezeigt"), "the cut told");
  check(Date.now() - t0 < machineBound(3000), `shown after ${Date.now() - t0} ms`);
});

await kind("CSV in windows-1252 with semicolons", async () => {
  await show([files["punkte.csv"]]);
  const sheet = pane.getByTestId("pv-sheet");
  await visible(sheet.locator(".pv-row.head", { hasText: "Höhe" }), "header decoded");
  await visible(pane.getByText("5.001 Zeilen"), "row count");
  await sheet.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await visible(sheet.getByText("P5000", { exact: true }), "last row after scrolling");
});

await kind("code highlighted; UTF-16 and windows-1252 text", async () => {
  await show([files["skript.py"]]);
  await visible(pane.locator(".hljs-keyword", { hasText: "def" }), "keyword span");
  await show([files["notiz-utf16.txt"]]);
  await visible(pane.getByTestId("pv-text").filter({ hasText: "Grüße aus Köln – UTF-16" }), "UTF-16 text");
  await show([files["alt.txt"]]);
  await visible(pane.getByTestId("pv-text").filter({ hasText: "Maße und Gebühren" }), "windows-1252 text");
  await visible(pane.getByText("Zeichensatz windows-1252"), "encoding named");
});

await kind("Markdown: raw HTML as text, javascript: link inert", async () => {
  await show([files["lies.md"]]);
  await visible(frame().locator("h1", { hasText: "Überschrift" }), "heading");
  await visible(frame().getByText('<b onclick="top.__probe=1">rohem HTML</b>', { exact: false }), "raw HTML as text");
  const link = frame().getByText("klick");
  await visible(link, "link text");
  check((await link.getAttribute("href")) === null, "no javascript: address");
  await link.click();
});

await kind("pictures: PNG; SVG with script as an image", async () => {
  await show([files["foto.png"]]);
  await page.waitForFunction(() => document.querySelector('[data-testid="pv-image"]')?.naturalWidth === 320, null, { timeout: STEP });
  await show([files["bild.svg"]]);
  await page.waitForFunction(() => document.querySelector('[data-testid="pv-image"]')?.naturalWidth === 200, null, { timeout: STEP });
  check((await page.locator("svg script").count()) === 0, "SVG never inlined");
});

for (const t of ["lzw.tif", "packbits.tif", "deflate.tif", "raw.tif"]) {
  await kind(`TIFF ${t}`, async () => {
    await show([files[t]]);
    await visible(pane.getByTestId("pv-facts").filter({ hasText: "300 × 200" }), "size");
    const [top, bottom] = await pane.getByTestId("pv-tiff").evaluate((c) => [0, 199].map((y) => [...c.getContext("2d").getImageData(150, y, 1, 1).data]));
    check(top[0] < 10 && bottom[0] > 245 && bottom[3] === 255, `dark top, bright bottom; got ${top} and ${bottom}`);
  });
}

for (const t of ["rgb16.tif", "rgb16-ebenen.tif", "cmyk16.tif", "hoehen.tif", "dgm.tif"]) {
  await kind(`TIFF ${t}: wide samples scaled to the screen`, async () => {
    await show([files[t]]);
    await visible(pane.getByTestId("pv-facts").filter({ hasText: /64 × 16/ }), "size");
    const [left, right, last] = await pane.getByTestId("pv-tiff").evaluate((c) => [1, 62, 63].map((x) => [...c.getContext("2d").getImageData(x, 8, 1, 1).data]));
    if (t !== "cmyk16.tif") check(left[0] < 20 && right[0] > 235 && right[3] === 255, `dark left, bright right; got ${left} and ${right}`);
    if (t.startsWith("rgb16")) check(right[1] < 10 && right[2] < 10, `pure red; got ${right}`);
    if (t === "cmyk16.tif") {
      // the ink's share of each column, not its low byte
      const reds = await pane.getByTestId("pv-tiff").evaluate((c) => [...c.getContext("2d").getImageData(0, 8, 64, 1).data].filter((_, i) => i % 4 === 0));
      const off = reds.map((r, x) => Math.abs(r - 255 * (1 - x / 63)));
      check(Math.max(...off) < 12 && right[1] > 245 && right[2] > 245, `white to cyan; got reds ${reds}`);
    }
    // "no data" stays out of the range and out of the picture
    if (t === "dgm.tif") check(last[3] === 0, `the column without data transparent; got ${last}`);
  });
}

await kind("GeoTIFF: georeference", async () => {
  await show([files["geo.tif"]]);
  const facts = pane.getByTestId("pv-facts");
  await visible(facts.filter({ hasText: "EPSG:25832" }), "reference system");
  await visible(facts.filter({ hasText: "500.000" }), "origin");
});

await kind("Outlook message: subject, sender, body and its attachments", async () => {
  await show([files["anhang.msg"]]);
  await visible(pane.getByTestId("pv-mailhead").filter({ hasText: "Viele Anhänge" }), "subject");
  await visible(pane.getByTestId("pv-mailhead").filter({ hasText: "Anna Berg" }), "sender");
  await visible(frame().getByText("Anhänge anbei."), "body");
  await visible(pane.getByRole("button", { name: /a1\.bin/ }), "the second attachment");
});

await kind("mail file: header, attachment, script and remote picture blocked", async () => {
  await show([files["protokoll.eml"]]);
  await visible(pane.getByTestId("pv-mailhead").filter({ hasText: "Messprotokoll Kirchplatz" }), "subject");
  await visible(pane.getByTestId("pv-mailhead").filter({ hasText: "Anna Berger <anna@example.org>" }), "sender");
  await visible(frame().getByText("Protokoll"), "body");
  await visible(pane.getByText("1 Bild aus dem Internet blockiert"), "remote picture blocked");
  await page.waitForSelector('[data-testid="pv-frame"][data-filled]', { timeout: STEP });
  const doc = await frame().locator("html").evaluate((h) => h.outerHTML);
  check(!/<script|onerror/i.test(doc), "no script or handler in the frame");
  // once allowed, the picture is cleaned again with its address kept: the one request it makes is caught here
  await pane.getByRole("button", { name: "Bilder laden" }).click();
  await visible(frame().locator('img[src="https://example.com/track.png"]'), "the remote picture let through");
  await settle(async () => leaked.includes("https://example.com/track.png"));
  if (leaked.includes("https://example.com/track.png")) leaked.splice(leaked.indexOf("https://example.com/track.png"), 1);
  check(await frame().locator("img[data-blocked]").count() === 1, "the picture without an address still a blank box");
  await pane.getByRole("button", { name: /protokoll\.txt/ }).click();
  await visible(pane.getByTestId("pv-text").filter({ hasText: "Punkt 1: 32500001,00" }), "attachment in its own preview");
  await pane.getByRole("button", { name: "Zurück zum Archiv" }).click();
  await visible(pane.getByTestId("pv-mailhead"), "back at the mail");
});

// End tags HTML lets one leave out are repaired by the parser, not counted as nesting: each mail
// shows as sent, its blocks apart
for (const [name, selector, count, lastText] of [
  ["absaetze.eml", "body > p", 450, "Absatz 450"],
  ["liste.eml", "ul > li", 450, "Punkt 450"],
  ["zellen.eml", "tr > td", 300, "Zelle 150"],
]) {
  await kind(`mail file ${name}: shown as sent, end tags left out`, async () => {
    await show([files[name]]);
    await page.waitForSelector('[data-testid="pv-frame"][data-filled]', { timeout: STEP });
    await visible(frame().getByText(lastText, { exact: true }), "the last block on its own");
    check((await frame().getByText("Diese Mail ist zu groß", { exact: false }).count()) === 0, "the mail was refused");
    check((await frame().locator(selector).count()) === count, `${count} of ${selector}, not ${await frame().locator(selector).count()}`);
  });
}

for (const a of ["ablage.zip", "ablage.tar", "ablage.tar.gz", "ablage.tar.zst"]) {
  await kind(`archive ${a}: listing, member opened`, async () => {
    await show([files[a]]);
    await pane.getByTestId("pv-archive").getByRole("button", { name: "Ordner/notiz.txt" }).click();
    await visible(pane.getByTestId("pv-text").filter({ hasText: "Inhalt der Notiz im Archiv" }), "member text");
  });
}

await kind("font: sample lines in the file's face", async () => {
  await show([files["DejaVuSans.ttf"]]);
  await visible(pane.getByTestId("pv-font").getByText("Zwölf Boxkämpfer", { exact: false }), "sample");
  check(await page.evaluate(() => [...document.fonts].some((f) => f.family.startsWith("pv-font") && f.status === "loaded")), "face loaded");
});

await kind("sound in the player", async () => {
  await show([files["ton.wav"]]);
  await page.waitForFunction(() => document.querySelector('[data-testid="pv-media"]')?.readyState >= 1, null, { timeout: STEP });
});

await kind("vCard as a card", async () => {
  await show([files["kontakt.vcf"]]);
  await visible(pane.getByTestId("pv-cards").filter({ hasText: "Anna Berger" }).filter({ hasText: "+49 221 123456" }), "card");
});

// Pixels drawn on a canvas that differ from its first pixel (the background).
// A canvas's pixels as shown (its drawing may be done in a worker): those unlike the first one, or
// the green ones.
async function pixels(loc, green = false) {
  const png = (await loc.screenshot()).toString("base64");
  return page.evaluate(async ([b64, green]) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], { type: "image/png" }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = c.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4)
      if (green ? d[i + 1] > 180 && d[i] < 90 && d[i + 2] < 90 : d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2] || d[i + 3] !== d[3]) n++;
    return n;
  }, [png, green]);
}
const inked = (loc) => pixels(loc);

await kind("DXF drawing: layers on and off", async () => {
  await show([files["lageplan.dxf"]]);
  const layers = pane.getByTestId("pv-layers");
  await visible(layers.getByText("Gebaeude"), "layer listed");
  await visible(layers.getByText("Beschriftung"), "text layer listed");
  const canvas = pane.getByTestId("pv-drawing");
  await settle(async () => (await inked(canvas)) > 200);
  const all = await inked(canvas);
  check(all > 200, `drawing inked (${all})`);
  await layers.getByLabel("Gebaeude").uncheck();
  await settle(async () => (await inked(canvas)) < all * 0.75);
  const less = await inked(canvas);
  check(less < all * 0.75 && less > 0, `a layer off takes its lines away (${all} then ${less})`);
});

await kind("DXF drawing: every entity kind drawn, each layer switchable", async () => {
  await show([files["formen.dxf"]]);
  const layers = pane.getByTestId("pv-layers");
  const canvas = pane.getByTestId("pv-drawing");
  await visible(layers.getByText("Ellipse"), "layers listed");
  await settle(async () => (await inked(canvas)) > 200);
  const box = await layers.getByText("0", { exact: true }).boundingBox();
  check(box && box.width > 4, `layer "0" has room (${JSON.stringify(box)})`);
  // the hatch in its own colour index 3, green
  const green = await pixels(canvas, true);
  check(green > 50, `the hatch drawn green (${green} pixels)`);
  for (const layer of ["0", "Ellipse", "Spline", "Schraffur", "Flaeche", "Flaeche3D", "Bemassung", "Punkt", "Punktnummer"]) {
    const all = await inked(canvas);
    await layers.getByLabel(layer, { exact: true }).uncheck();
    await settle(async () => (await inked(canvas)) < all);
    const less = await inked(canvas);
    check(less < all, `layer ${layer} off takes its drawing away (${all} then ${less})`);
    await layers.getByLabel(layer, { exact: true }).check();
    await settle(async () => (await inked(canvas)) >= all);
  }
});

// Each view of a large plan is drawn off the page: zooming and dragging never hold it. The plan is
// read within what the previews allow a file of its size.
await kind("DXF plan of 100,000 lines from ezdxf: drawn, zoomed and dragged, no task holds the page past 50 ms, within its memory", async () => {
  await withinMemory("plan.dxf", files["plan.dxf"].size, async () => {
    await page.evaluate(() => window.__longTasks(true));
    await clock.start();
    await show([files["plan.dxf"]]);
    const canvas = pane.getByTestId("pv-drawing");
    await visible(pane.getByTestId("pv-layers").getByText("Leitung"), "layers listed");
    // the frame is the file's last entity: the plan was read to its end
    await visible(pane.getByTestId("pv-layers").getByText("Rahmen"), "the last entity's layer listed");
    await settle(async () => (await inked(canvas)) > 2000);
    const fitted = await inked(canvas);
    for (let i = 0; i < 3; i++) await pane.getByRole("button", { name: "Vergrößern" }).click(), await quietFor(200);
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width / 2 + i * 20, box.y + box.height / 2 + i * 10);
    await page.mouse.up();
    await settle(async () => (await inked(canvas)) !== fitted);
    await pane.getByRole("button", { name: "Verkleinern" }).click();
    await quietFor(1000);
  });
  const tasks = await traced();
  const long = longestWork(tasks);
  const bound = machineBound(50);
  console.log(`  plan.dxf: longest task ${Math.round(long)} ms of processor time; long tasks [at, length, processor time] ${JSON.stringify(tasks)}`);
  check(long <= bound, `plan.dxf: a task of ${Math.round(long)} ms of processor time (${bound} ms on this machine now)`);
});

for (const [name, label] of [["runde.gpx", "Festpunkt 12"], ["weg.kml", "Messpunkt Nord"]]) {
  await kind(`track ${name}: lines, points, scale bar`, async () => {
    await show([files[name]]);
    await visible(pane.getByTestId("pv-track-names").filter({ hasText: label }), "waypoint name");
    await visible(pane.getByTestId("pv-scale").filter({ hasText: / k?m$/ }), "scale bar");
    check((await inked(pane.getByTestId("pv-track"))) > 100, "track drawn");
  });
}

await kind("track of 200,000 points: drawn, the page not held", async () => {
  await show([files["lang.gpx"]]);
  await visible(pane.getByTestId("pv-scale"), "scale bar");
  check((await inked(pane.getByTestId("pv-track"))) > 100, "track drawn");
});

for (const name of ["bericht.odt", "tabelle.ods"]) {
  await kind(`office document ${name}: the picture it carries`, async () => {
    await show([files[name]]);
    const img = pane.getByTestId("pv-embedded").locator("img");
    await visible(img, "the stored picture");
    await page.waitForFunction(() => document.querySelector('[data-testid="pv-embedded"] img')?.naturalWidth > 0, null, { timeout: STEP });
  });
}

await kind("older Word and PowerPoint files, a workbook named .msg: their properties without a failure; a text named .msg as text", async () => {
  for (const name of ["alt.doc", "folien.ppt", "mappe.msg"]) {
    await show([files[name]]);
    await visible(pane.getByTestId("pv-fallback").filter({ hasText: name.slice(-3).toUpperCase() }), `properties of ${name}`);
    check((await pane.getByTestId("pv-message").count()) === 0, `no failure shown for ${name}`);
  }
  await show([files["notiz.msg"]]);
  await visible(pane.getByTestId("pv-text").filter({ hasText: "Nur eine Notiz" }), "the text");
});

await kind("quick look of a file without a preview: one way to its program", async () => {
  await show([files["alt.doc"]], "quick", 0);
  const quick = page.getByTestId("pv-quick");
  await visible(quick.getByTestId("pv-fallback"), "properties");
  const n = await quick.getByRole("button", { name: "Mit zugehörigem Programm öffnen" }).count();
  check(n === 1, `${n} buttons to open with the program`);
  await page.keyboard.press("Escape");
});

await kind("RTF of 100,000 nested groups: no preview, the page not held", async () => {
  await show([files["tief.rtf"]]);
  await visible(pane.getByTestId("pv-message").filter({ hasText: "Vorschau nicht möglich" }), "no preview");
});

await kind("RTF: text and bold, link inert", async () => {
  await show([files["brief.rtf"]]);
  await visible(frame().getByText("Angebot für die", { exact: false }), "text");
  await visible(frame().locator("span,b,strong", { hasText: "Vermessung" }), "bold word");
  const doc = await pane.getByTestId("pv-frame").getAttribute("srcdoc");
  check(!/javascript:/i.test(doc), "no javascript: address");
});

for (const [name, format, count] of [["wolke.ply", "PLY", "800"], ["scan.las", "PDRF 2", "2.000"]]) {
  await kind(`point cloud ${name}: picture and facts, then 3-D`, async () => {
    await show([files[name]]);
    await visible(pane.getByTestId("pv-facts").filter({ hasText: format }).filter({ hasText: count }), "facts");
    await visible(pane.getByRole("tab", { name: "3D" }), "3-D view offered");
    await page.waitForFunction(() => document.querySelector('[data-testid="pv-cloud3d"]')?.width > 0, null, { timeout: STEP });
    const lit = await pane.getByTestId("pv-cloud3d").evaluate((gl) => {
      const c = document.createElement("canvas");
      c.width = gl.width;
      c.height = gl.height;
      const x = c.getContext("2d");
      x.drawImage(gl, 0, 0);
      const d = x.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2]) n++;
      return n;
    });
    check(lit > 100, `points drawn in 3-D (${lit} pixels)`);
    await pane.getByRole("tab", { name: "Draufsicht" }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="pv-points"]')?.naturalWidth > 0, null, { timeout: STEP });
  });
}

await kind("survey records as a table", async () => {
  await show([files["messung.gsi"]]);
  const sheet = pane.getByTestId("pv-sheet");
  await visible(sheet.locator(".pv-row.head", { hasText: "Rechts" }), "header");
  await visible(sheet.getByText("32500.123", { exact: true }), "easting scaled");
});

await kind("generated sample descriptor", async () => {
  await show([{ key: "g1", name: "Lageplan.pdf", generated: { type: "generated", preview: "plan", seed: 7, title: "Lageplan Kirchplatz" } }]);
  await visible(pane.getByTestId("pv-generated").filter({ hasText: "Lageplan Kirchplatz" }), "title");
});

// Hostile files
await kind("zip bomb: too large, with the reason", async () => {
  await show([files["bombe.zip"]]);
  await visible(message("Vorschau zu groß"), "too large");
  await visible(pane.getByText("verdächtig stark gepackt", { exact: false }), "reason");
});
await kind("tar.gz of 3 GB of zeros: too large at once, with the reason", async () => {
  const t0 = Date.now();
  await show([files["bombe.tar.gz"]]);
  await visible(pane.getByText("verdächtig stark gepackt", { exact: false }), "reason");
  const took = Date.now() - t0;
  check(took < machineBound(3000), `the reason after ${took} ms`);
});
await kind("Word with 10,000 nested elements: no preview", async () => {
  await show([files["nested.docx"]]);
  await visible(message("Vorschau nicht möglich"), "no preview");
});
await kind("PDF where its worker cannot draw: drawn on the page, a page heavier than one task not drawn and said so", async () => {
  await page.goto(site.origin + "/index.html?pdfOnPage");
  await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
  await show([files["plan.pdf"]]);
  await visible(pane.locator(".textLayer", { hasText: "Deckblatt Vermessung" }), "page 1 text");
  await visible(pane.getByTestId("pv-pdf").locator("canvas"), "page 1 drawn");
  await page.evaluate(() => window.__longTasks(true));
  await clock.start();
  await show([files["linien.pdf"]]);
  await visible(pane.getByText("Diese Seite ist zu aufwendig für die Vorschau."), "the heavy page's notice");
  const long = longestWork(await traced());
  check(long <= machineBound(50), `a task of ${long} ms of processor time`);
  await page.goto(site.origin + "/index.html");
  await page.waitForFunction(() => window.__ready === true, null, { timeout: STEP });
});
await kind("PDF with JavaScript actions: shown, nothing runs", async () => {
  await show([files["script.pdf"]]);
  await visible(pane.locator(".textLayer", { hasText: "Skript ohne Wirkung" }), "text");
  await quietFor(500);
});
await kind("30,000 × 30,000 PNG: too large", async () => {
  await show([files["riesig.png"]]);
  await visible(message("Vorschau zu groß"), "too large");
});
await kind("2 GB sparse files: too large, or the properties", async () => {
  await show([files["riesig.pdf"]]);
  await visible(message("Vorschau zu groß"), "too large");
  await visible(pane.getByRole("button", { name: "Mit zugehörigem Programm öffnen" }), "the way out");
  await show([files["riesig.log"]]);
  await visible(pane.getByTestId("pv-fallback").filter({ hasText: "2 GB" }), "properties");
});

await kind("quick look: next and previous among the shown files, Escape closes", async () => {
  const list = [files["foto.png"], files["skript.py"], files["kontakt.vcf"]];
  await show(list, "quick", 0);
  const quick = page.getByTestId("pv-quick");
  await visible(quick.locator("h3", { hasText: "foto.png" }), "first");
  await page.keyboard.press("ArrowRight");
  await visible(quick.locator("h3", { hasText: "skript.py" }), "next");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await visible(quick.locator("h3", { hasText: "kontakt.vcf" }), "previous wraps");
  await visible(quick.getByText("3 von 3"), "position");
  await page.keyboard.press("Escape");
  await visible(page.getByTestId("closed"), "closed");
});

await kind("a name with a direction override shows its control, not a reversed extension", async () => {
  await show([{ ...files["plan.pdf"], key: "rlo", name: "Rechnung\u202Efdp.exe" }]);
  const head = pane.locator("h3 bdi");
  await visible(head, "the name isolated");
  const shown = await head.innerText();
  check(shown === "Rechnung\uFFFDfdp.exe", `shown as ${JSON.stringify(shown)}`);
});

await kind("stored bytes: read once on first use for the kind and the page", async () => {
  await page.evaluate(() => (window.__loads = 0));
  await show([{ ...files["plan.pdf"], key: "stored-plan", stored: true }]);
  await visible(pane.locator(".textLayer", { hasText: "Deckblatt Vermessung" }), "page 1 text");
  const loads = await page.evaluate(() => window.__loads);
  check(loads === 1, `read ${loads} times`);
});

await closeRun({ ctx, ipc, invoke: inv, site, dirs: [work] });
if (failures.length) {
  console.log(consoleLines.slice(-40).join("\n"));
  console.log(`${failures.length} failed: ${failures.join(", ")}`);
  process.exit(1);
}
await finish();
