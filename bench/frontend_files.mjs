// A 2,000-entry folder in the files tab: from the click on the folder to the first frame that
// shows its rows, against the bare files_scan round trip of the same folder from the same page
// and a static copy of the painted rows in the same page after that round trip (the floor) (Debian's
// chromium, the built front end, the real command layer). Prints the times and the ratio.
// usage: node bench/frontend_files.mjs <tolvenar-invoke> <tolvenar_policy>
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "../frontend/node_modules/playwright-core/index.mjs";

import { launchChromium, policyHeader, saveState, startInvoke, startIpcServer, startStatic } from "../frontend/e2e/harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const RUNS = Number(process.env.RUNS ?? 7);
const ENTRIES = 2000;
const LISTS = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails", "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages", "templates", "sync"];

const home = mkdtempSync(join(tmpdir(), "tolvenar-bench-files-"));
const company = join(home, "Firma");
mkdirSync(join(company, "Gross"), { recursive: true });
for (let i = 0; i < ENTRIES; i++) writeFileSync(join(company, "Gross", `Plan ${String(i).padStart(4, "0")}.pdf`), "x".repeat(i % 97));

const site = await startStatic(join(import.meta.dirname, "..", "frontend", "dist-desktop"), policyHeader(policyExe));
const inv = startInvoke(invokeExe, { HOME: home });
const ipc = await startIpcServer(inv, { origin: site.origin });
const info = JSON.parse((await inv.call({ name: "app_info", body: {} })).slice(3));
const b = await launchChromium({ chromium, shell: { label: "main", origin: site.origin, ipc: ipc.url } });
const page = b.page;

async function freshState() {
  const state = { version: 3, me: "u1", signedIn: true, company: { id: "co", name: "Bench", domain: "", sharedMailboxId: "", teamName: "" }, conversations: {}, timerMemory: null };
  for (const l of LISTS) state[l] = [];
  // signed in: past the gate into the workspace
  state.people = [{ id: "u1", name: "Ich" }];
  state.fileRoots = [{ id: "company", kind: "company", label: "Firma", localPaths: { [info.deviceId]: company } }];
  await saveState(inv, state);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ours = [];
const bare = [];
const floor = [];
try {
  for (let run = 0; run < RUNS; run++) {
    // the last page's state is written when it goes: gone before the fresh one is stored
    await page.goto("about:blank");
    await freshState();
    await page.goto(`${site.origin}/?lang=de&run=${run}#/company/files`);
    const folder = page.locator('.file-row[data-name="Gross"]');
    await folder.waitFor({ timeout: 30000 }).catch(async (e) => {
      await page.screenshot({ path: join(tmpdir(), "bench-files-timeout.png") });
      console.log(b.lines.slice(-20).join("\n"));
      throw e;
    });
    await page.waitForTimeout(300);
    // the bare round trip of the same listing, from this page
    bare.push(
      await page.evaluate(async ({ path }) => {
        const t0 = performance.now();
        const r = await fetch(window.__TOLVENAR_SHELL__.ipc + "files_scan", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ root: path, rel: "Gross", maxDepth: 1 }) });
        const list = await r.json();
        if (list.length !== 2000) throw new Error(`listed ${list.length}`);
        return performance.now() - t0;
      }, { path: company }),
    );
    ours.push(
      await page.evaluate(async () => {
        const row = document.querySelector('.file-row[data-name="Gross"]');
        const t0 = performance.now();
        row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
        // the first frame that shows the rows: the one whose callbacks first find them
        await new Promise((resolve) => {
          const look = () => (document.querySelector('.file-row[data-name="Plan 0000.pdf"]') ? resolve() : requestAnimationFrame(look));
          requestAnimationFrame(look);
        });
        return performance.now() - t0;
      }),
    );
    // the floor: the same listing's round trip, then a static copy of the painted rows put into
    // the same page with the same style sheets, to the frame that shows it
    floor.push(
      await page.evaluate(async ({ path }) => {
        const box = document.querySelector("[data-testid=files-content]");
        const copy = box.innerHTML;
        box.replaceChildren();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const t0 = performance.now();
        const r = await fetch(window.__TOLVENAR_SHELL__.ipc + "files_scan", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ root: path, rel: "Gross", maxDepth: 1 }) });
        if ((await r.json()).length !== 2000) throw new Error("listing");
        box.innerHTML = copy;
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        return performance.now() - t0;
      }, { path: company }),
    );
    if (process.env.BENCH_DEBUG) console.log(`run ${run}: ${ours.at(-1).toFixed(1)} ${bare.at(-1).toFixed(1)} ${floor.at(-1).toFixed(1)}`);
  }
} finally {
  await b.close();
  await ipc.close();
  await inv.stop();
  await site.close();
  rmSync(home, { recursive: true, force: true });
}
const o = median(ours);
const base = median(bare);
const f = median(floor);
console.log(
  `2,000-entry folder to the first frame with its rows ${o.toFixed(1).padStart(8)} ms   files_scan round trip ${base.toFixed(1).padStart(8)} ms   ratio ${(o / base).toFixed(2)} (target at most 1.5)   ` +
    `static copy's floor ${f.toFixed(1)} ms, ratio ${(f / base).toFixed(2)}; ours above the floor by ${((o - f) / base).toFixed(2)} (target at most 0.3)`,
);
process.exit(0);
