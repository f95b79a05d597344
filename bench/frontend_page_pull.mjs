// The first pull in the app's own page: the shipped front end (dist-desktop) in Debian's chromium,
// signed in at the mock Graph server that holds the sync benchmark's tenant (BENCH_SIZE=gross: 300
// projects with a plan each, 30,000 mails, 8,000 tasks; else 100, 10,000 and 2,000), traced from
// the sign-in's click until the pull's mails are in the state. Prints the page thread's tasks over
// 50 ms of processor time with what they did, and the machine's load. One run; no peer: the
// stand-in page of frontend_sync.mjs is the bare comparison.
// usage: node bench/frontend_page_pull.mjs <tolvenar_policy>
import { loadavg } from "node:os";
import { join } from "node:path";

const ROOT = join(import.meta.dirname, "..");
const { launchChromium, pageHooks, policyHeader, signInAtMock, startGraphMock, startStatic } = await import(join(ROOT, "frontend", "e2e", "harness.mjs"));
const { pageTasks } = await import(join(import.meta.dirname, "page_tasks.mjs"));
const { seedTenant } = await import(join(import.meta.dirname, "sync_tenant.mjs"));

const [policyExe] = process.argv.slice(2);
const GROSS = process.env.BENCH_SIZE === "gross";
const size = { projects: GROSS ? 300 : 100, tasks: GROSS ? 8_000 : 2_000, mails: GROSS ? 30_000 : 10_000 };
const DIST = process.env.TOLVENAR_DIST ?? join(ROOT, "frontend", "dist-desktop");
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");

const mock = await startGraphMock();
await seedTenant(mock, size);
const site = await startStatic(DIST, policyHeader(policyExe));
const { ctx, page } = await launchChromium({});
const { state } = pageHooks(page);
const trace = await pageTasks(ctx, page, { bundle: ".js" });
const atStart = load();
const t0 = Date.now();
try {
  // the first read takes the mails of 30 days: half of the tenant's
  const want = Math.ceil(size.mails / 2);
  await signInAtMock(page, `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(mock.url)}&graphUser=anna%40firma.test`, 120_000, { before: () => trace.start(), workspaceMs: 600_000 });
  for (;;) {
    const mails = await page.evaluate(() => window.__tolvenarTest.state.getState().mails.length);
    if (mails >= want) break;
    if (Date.now() - t0 > 900_000) throw new Error(`only ${mails} of ${want} mails after 15 minutes`);
    await new Promise((r) => setTimeout(r, 1000));
  }
  const long = await trace.stop(50);
  const s = await state();
  console.log(`load ${atStart} at the start, ${load()} at the end (1, 5, 15 min; ${GROSS ? "gross" : "medium"} tenant)`);
  console.log(`first pull in the app's page: ${s.mails.length} mails, ${s.tasks.length} tasks, ${s.doraduza.length} projects in the state after ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  console.log(`tasks over 50 ms of own work: ${long.length} (target none)${long.length ? ": " + long.map((t) => `${t.cpu.toFixed(0)} ms`).join(", ") : ""}; the longest ${long.longest ? `${long.longest.cpu.toFixed(0)} ms of own work (${long.longest.ms.toFixed(0)} ms long) in ${long.longest.doing}` : "none"}`);
  for (const t of long.slice(0, 8)) console.log(`  ${t.cpu.toFixed(0)} ms: ${t.doing}`);
} finally {
  await ctx.close();
  await site.close();
  mock.stop();
}
process.exit(0);
