// Pages of the desktop kind over the views' fixture workspace, for the browser tests of the views:
// the built front end in Debian's chromium, talking to the real command layer through the
// loopback server (state saved and loaded by `tolvenar-invoke`).
import { join } from "node:path";

import { policyHeader, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, freshContext, waitFor } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

export const [invokeExe, policyExe] = process.argv.slice(2);
// "web" instead of the tool: the browser kind, for a quick look without a native build
const WEB = invokeExe === "web";
const DIST = join(import.meta.dirname, "..", "dist-desktop");

export const site = await startStatic(DIST, policyHeader(policyExe));

// A page of the desktop kind on a fresh data folder and a fresh browser context, the workspace
// seeded through the store.
export async function withWorkspace(opts, fn) {
  const inv = WEB ? { stop: async () => undefined } : startInvoke(invokeExe);
  const ipc = WEB ? { url: null, close: async () => undefined } : await startIpcServer(inv, { origin: site.origin });
  const phone = opts.phone;
  const ctx = await freshContext({
    viewport: opts.viewport ?? (phone ? { width: 390, height: 844 } : { width: 1400, height: 900 }),
    // the browser's own language: what its date fields would follow
    ...(opts.locale ? { locale: opts.locale } : {}),
    ...(phone ? { isMobile: true, hasTouch: true, deviceScaleFactor: 2 } : {}),
    ...(opts.scale ? { deviceScaleFactor: opts.scale } : {}),
  });
  try {
    const page = await ctx.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.addInitScript(
      ({ ipc, origin, noIdle }) => {
        if (ipc) window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc });
        // the shell hands links to outside addresses to the system's opener; the page stays
        if (ipc)
          window.addEventListener("click", (e) => {
            const a = e.target instanceof Element ? e.target.closest("a[href]") : null;
            if (a && new URL(a.href).origin !== location.origin) e.preventDefault();
          }, true);
        if (noIdle) delete window.requestIdleCallback;
      },
      { ipc: ipc.url, origin: site.origin, noIdle: !!opts.noIdle },
    );
    // a page clock set to a time of day, flowing from there, for what depends on the day
    if (opts.today) await page.clock.setSystemTime(opts.today);
    await page.goto(`${site.origin}/?lang=${opts.lang ?? "de"}&e2e=1#${opts.hash ?? "/company/projects"}`);
    await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    // a first start meets what the page starts with by itself
    if (!opts.firstStart) {
      await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), opts.state ?? workspaceState({ today: opts.today }));
      await page.getByTestId("workspace").waitFor({ timeout: STEP });
    }
    await fn({ page, ipc });
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await ctx.close();
    await ipc.close();
    await inv.stop();
  }
}

export const state = (page, fn) => page.evaluate(`(${fn})(window.__tolvenarTest.state.store.getState())`);
export const toast = (page, text) => page.getByTestId("toast").filter({ hasText: text }).first().waitFor({ timeout: STEP });
export async function undo(page) {
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press("Control+z");
}
export const until = (page, fn, what) => waitFor(() => state(page, fn), what);
// A mouse drag from the middle of one element to the middle of another, in steps.
export async function drag(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(a.x + a.width / 2 + ((b.x + b.width / 2 - a.x - a.width / 2) * i) / 8, a.y + a.height / 2 + ((b.y + 30 - a.y - a.height / 2) * i) / 8);
  await page.mouse.up();
}
export async function reloadKeeps(page, fn, what) {
  await page.evaluate(() => window.__tolvenarTest.state.store.flush());
  await page.reload();
  await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
  await page.getByTestId("workspace").waitFor({ timeout: STEP });
  await until(page, fn, `after the reload: ${what}`);
}
