// Builds the state-save bench page in release mode, serves it (the loopback server takes the
// bridge's bodies), runs each case in Debian's chromium and prints the longest task of each save
// against one JSON.stringify of the same state (the task a save in one piece would be).
import { existsSync, mkdtempSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const fe = process.env.FRONTEND ?? join(here, "..", "..", "frontend");
const mod = (p) => import(join(fe, "node_modules", p));
const { build } = await mod("vite/dist/node/index.js");
const { chromium } = await mod("playwright-core/index.mjs");

const out = mkdtempSync(join(tmpdir(), "tolvenar-bench-save-"));
await build({ root: here, logLevel: "warn", mode: "production", build: { outDir: out, emptyOutDir: true, target: "es2022" } });

let received = 0;
const server = createServer((req, res) => {
  if (req.method === "POST") {
    req.on("data", (c) => (received += c.length));
    req.on("end", () => res.writeHead(200, { "content-type": "application/json" }).end("null"));
    return;
  }
  const path = normalize(decodeURIComponent((req.url ?? "/").split("?")[0])).replace(/^(\.\.[/\\])+/, "");
  let file = join(out, path);
  if (!existsSync(file) || statSync(file).isDirectory()) file = join(out, "index.html");
  res.writeHead(200, { "content-type": extname(file) === ".js" ? "text/javascript" : "text/html" }).end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const RUNS = Number(process.env.RUNS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const [kind, list, n] of [["desktop", "work", 100_000], ["desktop", "mails", 30_000], ["web", "work", 100_000], ["web", "mails", 30_000]]) {
  const rows = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.newPage();
    page.setDefaultTimeout(600_000);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.title === "ready");
    rows.push(await page.evaluate(([k, l, c]) => window.__bench.save(k, l, c), [kind, list, n]));
    await page.close();
  }
  const m = (k) => median(rows.map((r) => r[k]));
  console.log(
    `${kind} ${n} new ${list}: save ${m("whole").toFixed(0)} ms, longest task ${m("longest").toFixed(0)} ms (at most 50; ${m("longTasks")} over 50; fetch itself ${m("held").toFixed(0)} ms), a one-record save after it ${m("small").toFixed(0)} ms; peer JSON.stringify ${m("peer").toFixed(0)} ms, ratio ${(m("longest") / m("peer")).toFixed(2)}x`,
  );
}
console.log(`bodies received: ${(received / 1e6).toFixed(0)} MB`);
await browser.close();
server.close();
