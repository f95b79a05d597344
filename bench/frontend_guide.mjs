// The IT guide written as a PDF in the page (two pages: script, link, permissions), against
// Chromium's own print to PDF of the same guide as HTML in the same browser. Debian's chromium,
// the built front end, the real command layer. Prints the medians and the ratio (target: ours
// under 500 ms). frontend_samples.mjs imports `guideFigures` for its own run.
// usage: node bench/frontend_guide.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "../frontend/node_modules/playwright-core/index.mjs";

import { launchChromium, policyHeader, startInvoke, startIpcServer, startStatic } from "../frontend/e2e/harness.mjs";

const g = { company: "Firma GmbH", name: "Anna Berg", email: "anna@firma.test", tenant: "firma.test", link: "https://login.microsoftonline.com/organizations/adminconsent?client_id=00000000-0000-0000-0000-000000000000", registered: false, lang: "de", date: "17.12.2026" };
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The desktop page of the built front end on the real command layer, with its test hooks.
export async function desktopPage(invokeExe, policyExe) {
  const site = await startStatic(join(import.meta.dirname, "..", "frontend", "dist-desktop"), policyHeader(policyExe));
  const inv = startInvoke(invokeExe, {});
  const ipc = await startIpcServer(inv, { origin: site.origin });
  const b = await launchChromium({ chromium, shell: { label: "main", origin: site.origin, ipc: ipc.url } });
  await b.page.goto(`${site.origin}/?lang=de&e2e=1`);
  await b.page.waitForFunction(() => window.__tolvenarTest?.guide, null, { timeout: 20000 });
  const close = async () => (await b.close(), await ipc.close(), await inv.stop(), await site.close());
  return { site, b, page: b.page, close };
}

// Ours in `page` and the browser's print of the same document in a page of `ctx`, medians of `runs`.
export async function guideFigures(page, ctx, runs) {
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
  }, { g, runs });

  // the same document as HTML, printed by the browser
  const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  const d = ours.doc;
  const html = `<!doctype html><meta charset="utf-8"><style>body{font:15px sans-serif;color:#4b4945;margin:0}h1{color:#1c1b19}pre{background:#f3f2ef;padding:8px;font:13px monospace;white-space:pre-wrap}a{color:#2b62b8}td{padding:3px 8px;border-top:1px solid #e3e1dc}</style>
<p>Tolvenar Doraduza</p><h1>${esc(d.title)}</h1><p>${esc(d.intro)}</p>${d.sections.map((s, i) => `<h2>${i + 1}. ${esc(s.title)}</h2><ul>${s.lines.map((l) => `<li>${esc(l)}</li>`).join("")}</ul>${s.link ? `<p><a href="${esc(s.link)}">${esc(s.link)}</a></p>` : ""}${s.code ? `<pre>${esc(s.code.join("\n"))}</pre>` : ""}`).join("")}
<h3>Berechtigungen</h3><table>${d.scopes.map((s) => `<tr><td><code>${esc(s.scope)}</code></td><td>${esc(s.why)}</td></tr>`).join("")}</table><footer>${esc(d.footer)}</footer>`;
  const peerPage = await ctx.newPage();
  await peerPage.setContent(html);
  await peerPage.pdf({ format: "A4" });
  const peer = [];
  let peerSize = 0;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    peerSize = (await peerPage.pdf({ format: "A4" })).length;
    peer.push(performance.now() - t0);
  }
  await peerPage.close();
  const o = median(ours.times);
  const p = median(peer);
  return { o, p, size: ours.size, peerSize, lines: [
    `guide PDF (2 pages, ours):     median ${o.toFixed(1)} ms over ${runs} runs, ${(ours.size / 1024).toFixed(0)} KB (target < 500 ms)`,
    `browser print of the same HTML: median ${p.toFixed(1)} ms, ${(peerSize / 1024).toFixed(0)} KB`,
    `ratio ours / print: ${(o / p).toFixed(2)}`,
  ] };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [invokeExe, policyExe] = process.argv.slice(2);
  const run = await desktopPage(invokeExe, policyExe);
  for (const line of (await guideFigures(run.page, run.b.ctx, 7)).lines) console.log(line);
  await run.close();
}
