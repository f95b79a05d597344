// Browser tests of the Graph client's start: the built front end in Debian's chromium, served
// with the shell's policy header, against the mock Graph server in its own process.
// usage: node e2e/graph.browser.mjs <tolvenar_policy> [<tolvenar-invoke>] (the desktop cases need the second)
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { mockControl, policyHeader, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, finish, freshContext, quietFor, test, until } from "./runner.mjs";

const [policyExe, invokeExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");

const mockProc = spawn(process.execPath, [join(import.meta.dirname, "..", "..", "tests", "graph-mock", "server.mjs"), "--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
const port = await new Promise((resolve) => createInterface({ input: mockProc.stdout }).once("line", resolve));
const MOCK = `http://127.0.0.1:${port}`;
const control = mockControl(MOCK);

const site = await startStatic(DIST, policyHeader(policyExe));

// A page of the browser kind, or with `desktop` of the desktop kind before the real command layer.
async function withPage(query, fn, desktop = null) {
  await control("POST", "reset");
  await control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" }] });
  const ctx = await freshContext({ viewport: { width: 1400, height: 900 } });
  const inv = desktop ? startInvoke(invokeExe, desktop.env) : null;
  const ipc = inv ? await startIpcServer(inv, { origin: site.origin }) : null;
  try {
    const page = ctx.pages()[0] ?? (await ctx.newPage());
    if (ipc) await page.addInitScript(({ ipc, origin }) => (window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc })), { ipc: ipc.url, origin: site.origin });
    const requests = [];
    page.on("request", (r) => requests.push(r.url()));
    const violations = [];
    // the test mode's own self-check connects to blocked.invalid on purpose
    page.on("console", (m) => /Content Security Policy/.test(m.text()) && !m.text().includes("blocked.invalid") && violations.push(m.text()));
    await page.goto(`${site.origin}/?lang=de&${query}`);
    // in the desktop kind's test run the self-checks take the page elsewhere afterwards
    // the large sample of a test run is generated before the first paint: a loaded machine needs room
    if (!desktop?.env?.TOLVENAR_E2E) await page.waitForSelector("#root *", { timeout: query.includes("seed=gross") ? 4 * STEP : STEP });
    await fn({ page, requests });
    check(violations.length === 0, `policy violations: ${violations.join(" | ")}`);
  } finally {
    await ctx.close();
    await ipc?.close();
    await inv?.stop();
  }
}

await test("in a test run the page signs in at the test server", async () => {
  await withPage(`e2e=1&seed=gross&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna@firma.test`, async () => {
    await until(async () => (await control("GET", "log")).some((l) => l.path === "/token" && l.status === 200), "no sign-in at the test server");
  });
});

await test("without the test mark the test server sees nothing", async () => {
  await withPage(`graphMock=${encodeURIComponent(MOCK)}&graphUser=anna@firma.test`, async ({ requests }) => {
    await quietFor(1500);
    check((await control("GET", "log")).length === 0, "the test server was reached");
    check(!requests.some((u) => u.startsWith(MOCK)), "the page asked the test server");
  });
});

await test("a test run ignores a server that is not loopback http", async () => {
  await withPage("e2e=1&seed=gross&graphMock=http%3A%2F%2Fgraph.invalid%3A80", async ({ requests }) => {
    await quietFor(1500);
    check(!requests.some((u) => new URL(u).hostname === "graph.invalid"), "the page asked the named server");
  });
});

if (invokeExe) {
  const query = `graphMock=${encodeURIComponent(MOCK)}&graphUser=anna@firma.test`;
  await test("desktop kind in a test run (TOLVENAR_E2E): the page signs in at the test server", async () => {
    await withPage(query, async () => {
      await until(async () => (await control("GET", "log")).some((l) => l.path === "/token" && l.status === 200), "no sign-in at the test server");
    }, { env: { TOLVENAR_E2E: "1" } });
  });
  await test("desktop kind without TOLVENAR_E2E: the test server sees nothing", async () => {
    await withPage(query, async ({ requests }) => {
      await quietFor(1500);
      check((await control("GET", "log")).length === 0, "the test server was reached");
      check(!requests.some((u) => u.startsWith(MOCK)), "the page asked the test server");
    }, { env: {} });
  });
}

await site.close();
mockProc.stdin.end();
await finish();
