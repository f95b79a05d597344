// The IT guide written as a PDF in the page (two pages: script, link, permissions), against
// Chromium's own print to PDF of the same guide as HTML in the same browser. Debian's chromium,
// the built front end, the real command layer. Prints the medians and the ratio (target: ours
// under 500 ms).
// usage: node bench/frontend_guide.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";
import { chromium } from "../frontend/node_modules/playwright-core/index.mjs";

import { launchChromium, policyHeader, startInvoke, startIpcServer, startStatic } from "../frontend/e2e/harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const RUNS = 7;
const site = await startStatic(join(import.meta.dirname, "..", "frontend", "dist-desktop"), policyHeader(policyExe));
const inv = startInvoke(invokeExe, {});
const ipc = await startIpcServer(inv, { origin: site.origin });
const b = await launchChromium({ chromium, shell: { label: "main", origin: site.origin, ipc: ipc.url } });
const page = b.page;
await page.goto(`${site.origin}/?lang=de&e2e=1`);
await page.waitForFunction(() => window.__tolvenarTest?.guide, null, { timeout: 20000 });

const g = { company: "Firma GmbH", name: "Anna Berg", email: "anna@firma.test", tenant: "firma.test", link: "https://login.microsoftonline.com/organizations/adminconsent?client_id=00000000-0000-0000-0000-000000000000", registered: false, lang: "de", date: "17.12.2026" };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const ours = await page.evaluate(async ({ g, runs }) => {
  const [, guide] = await window.__tolvenarTest.guide();
  await guide.guidePdfBytes(g); // warm: fonts and module
  const times = [];
  let size = 0;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    size = (await guide.guidePdfBytes(g)).length;
    times.push(performance.now() - t0);
  }
  return { times, size, doc: guide.guideDocument(g) };
}, { g, runs: RUNS });

// the same document as HTML, printed by the browser
const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
const d = ours.doc;
const html = `<!doctype html><meta charset="utf-8"><style>body{font:15px sans-serif;color:#4b4945;margin:0}h1{color:#1c1b19}pre{background:#f3f2ef;padding:8px;font:13px monospace;white-space:pre-wrap}a{color:#2b62b8}td{padding:3px 8px;border-top:1px solid #e3e1dc}</style>
<p>Tolvenar Doraduza</p><h1>${esc(d.title)}</h1><p>${esc(d.intro)}</p>${d.sections.map((s, i) => `<h2>${i + 1}. ${esc(s.title)}</h2><ul>${s.lines.map((l) => `<li>${esc(l)}</li>`).join("")}</ul>${s.link ? `<p><a href="${esc(s.link)}">${esc(s.link)}</a></p>` : ""}${s.code ? `<pre>${esc(s.code.join("\n"))}</pre>` : ""}`).join("")}
<h3>Berechtigungen</h3><table>${d.scopes.map((s) => `<tr><td><code>${esc(s.scope)}</code></td><td>${esc(s.why)}</td></tr>`).join("")}</table><footer>${esc(d.footer)}</footer>`;
const peerPage = await b.ctx.newPage();
await peerPage.setContent(html);
await peerPage.pdf({ format: "A4" });
const peer = [];
let peerSize = 0;
for (let i = 0; i < RUNS; i++) {
  const t0 = performance.now();
  peerSize = (await peerPage.pdf({ format: "A4" })).length;
  peer.push(performance.now() - t0);
}

const o = median(ours.times);
const p = median(peer);
console.log(`guide PDF (2 pages, ours):     median ${o.toFixed(1)} ms over ${RUNS} runs, ${(ours.size / 1024).toFixed(0)} KB (target < 500 ms)`);
console.log(`browser print of the same HTML: median ${p.toFixed(1)} ms, ${(peerSize / 1024).toFixed(0)} KB`);
console.log(`ratio ours / print: ${(o / p).toFixed(2)}`);
await b.close();
await ipc.close();
await inv.stop();
await site.close();
