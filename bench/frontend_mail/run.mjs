// Builds the mail bench page in release mode, serves it, runs each case in Debian's chromium and
// prints the medians and the ratios (the reading pane itself runs in the built view, view.mjs).
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const fe = join(here, "..", "..", "frontend");
const mod = (p) => import(join(fe, "node_modules", p));
const { build } = await mod("vite/dist/node/index.js");
const { chromium } = await mod("playwright-core/index.mjs");
const { startStatic } = await import(join(fe, "e2e", "harness.mjs"));

const out = mkdtempSync(join(tmpdir(), "tolvenar-bench-mail-"));
await build({ root: here, logLevel: "warn", mode: "production", resolve: { alias: { dompurify: join(fe, "node_modules/dompurify") } }, build: { outDir: out, emptyOutDir: true, target: "es2022" } });

// the page's own policy is the mail frame's; the page itself needs none
const site = await startStatic(out, "");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage();
page.setDefaultTimeout(600_000);
await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (r) => r.abort());
await page.goto(`${site.origin}/`);
await page.waitForFunction(() => document.title === "ready");
const LETTERS = Number(process.env.LETTERS ?? 200);
const bytes = await page.evaluate((n) => window.__bench.setup(20000, n), LETTERS);
const RUNS = Number(process.env.RUNS ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function pair(label, ours, peer, runs = RUNS, warm = true) {
  const a = [];
  const b = [];
  if (warm) await page.evaluate(ours);
  if (warm) await page.evaluate(peer);
  for (let i = 0; i < runs; i++) {
    a.push(await page.evaluate(ours));
    b.push(await page.evaluate(peer));
  }
  const ms = (v) => (Array.isArray(v) ? v[0] : v);
  const x = median(a.map(ms));
  const y = median(b.map(ms));
  console.log(`${label}: ${x.toFixed(1)} ms, peer ${y.toFixed(1)} ms, ratio ${(x / y).toFixed(2)}x`);
  return [a, b];
}

const [s] = await pair("parseMailSearch with three prefixes over 20000 mails vs filter with includes", "window.__bench.search()", "window.__bench.plainSearch()");
console.log(`  hits: ${s[0][1]}`);
// the decode worker's cleaner (here on the page) against DOMPurify's defaults on the same bodies,
// HTML in and out; the reading pane's own figures (first screen, longest task) come from view.mjs
await pair(`the mail cleaner on ${LETTERS} newsletters (${(bytes / 1048576).toFixed(1)} MB) vs DOMPurify defaults`, "window.__bench.clean()", "window.__bench.plainClean()", 3);

await browser.close();
await site.close();
