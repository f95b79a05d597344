// The disk mirror across a restart, in the page: the built front end in Debian's chromium, the
// desktop kind against the real command layer, one data folder over two starts. While the app is
// closed another program removes, empties, moves, renames and makes folders of a project; after
// the start the project's folder lists the disk without a click, F5 lists the shown folder again,
// and a link into a folder gone from disk neither shows it nor lets a new document bring it back.
// usage: node e2e/mirror.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, rmdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { step } from "./runner.mjs";
import { STEP, caseRunner, finish, launchChromium, policyHeader, saveState, startInvoke, startIpcServer, startStatic, waitFor, workspaceState } from "./harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const site = await startStatic(DIST, policyHeader(policyExe));
const { test } = caseRunner();

const rowNames = (page) => page.locator(".file-row").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-name")).sort());
// the rows of the shown folder become `want` (a list, or a function giving it at each look)
const shows = async (page, want, what) => {
  let last = [];
  const wanted = () => [...(typeof want === "function" ? want() : want)].sort();
  await waitFor(async () => JSON.stringify((last = await rowNames(page))) === JSON.stringify(wanted()), what).catch(() => {
    throw new Error(`${what}: ${JSON.stringify(wanted())} wanted, ${JSON.stringify(last)} shown`);
  });
};

await test("after a restart a project's folders list what another program left on disk; F5 lists again; nothing comes back", async () => {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-mirror-home-"));
  const company = join(home, "OneDrive", "Firma");
  const project = join(company, "26-001 Halle");
  for (const d of ["01_Auftrag", "02_Plaene/Alt", "03_Messung/Rohdaten", "04_Auswertung"]) mkdirSync(join(project, d), { recursive: true });
  writeFileSync(join(project, "01_Auftrag", "Angebot.txt"), "a");
  writeFileSync(join(project, "02_Plaene", "Alt", "Plan.txt"), "p");
  writeFileSync(join(project, "03_Messung", "Rohdaten", "m.csv"), "m");
  // one data folder over both starts; the page learns of changes only by listing
  const env = { HOME: home, OneDrive: join(home, "OneDrive"), TOLVENAR_DATA_DIR: join(home, "data"), XDG_DATA_HOME: join(home, "xdg-data"), XDG_CACHE_HOME: join(home, "xdg-cache") };
  const tool = { inv: startInvoke(invokeExe, env) };
  const ipc = await startIpcServer({ call: (r) => tool.inv.call(r) }, { origin: site.origin, fixed: { open_url: { ok: null } } });
  const b = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
  try {
    const dev = JSON.parse((await tool.inv.call({ name: "app_info", body: {} })).slice(3)).deviceId;
    await saveState(
      tool.inv,
      workspaceState({
        doraduza: [{ id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [], createdAt: "2026-01-01T00:00:00Z" }],
        fileRoots: [
          { id: "company", kind: "company", label: "Firma", localPaths: { [dev]: company } },
          { id: "root:p1", kind: "project", projectId: "p1", label: "26-001 Halle", linked: true, localPaths: { [dev]: project } },
        ],
      }),
    );
    const open = async (page, hash) => {
      await page.goto(`${site.origin}/?lang=de&e2e=1#${hash}`);
      await page.getByTestId("view-files").waitFor({ timeout: STEP });
      await page.waitForFunction(() => window.__tolvenarTest, null, { timeout: STEP });
    };

    // the first start: the person opens the folders, the state keeps what the disk had
    let page = b.page;
    await open(page, "/project/p1/files");
    await step("first start: the project's folders", () => shows(page, ["01_Auftrag", "02_Plaene", "03_Messung", "04_Auswertung"], "first start"));
    await page.locator('.file-row[data-name="02_Plaene"]').dblclick();
    await page.locator('.file-row[data-name="Alt"]').dblclick();
    await step("first start: the plan", () => shows(page, ["Plan.txt"], "Alt"));
    const plan = await (await page.waitForFunction(() => window.__tolvenarTest.state.store.getState().files.find((f) => f.name === "Plan.txt")?.id, null, { timeout: STEP })).jsonValue();
    await page.evaluate(() => window.__tolvenarTest.state.store.flush());
    await page.close();
    await tool.inv.stop();

    // closed: removed, emptied, moved, renamed and made by another program
    rmSync(join(project, "03_Messung"), { recursive: true });
    rmdirSync(join(project, "04_Auswertung"));
    renameSync(join(project, "01_Auftrag", "Angebot.txt"), join(project, "02_Plaene", "Angebot.txt"));
    renameSync(join(project, "01_Auftrag"), join(project, "01_Auftraege"));
    rmSync(join(project, "02_Plaene", "Alt"), { recursive: true });
    mkdirSync(join(project, "05_Neu"));
    for (let i = 0; i < 3; i++) writeFileSync(join(project, "05_Neu", `n${i}.txt`), String(i));

    tool.inv = startInvoke(invokeExe, env);
    page = await b.ctx.newPage();
    await page.addInitScript((s) => void (window.__TOLVENAR_SHELL__ = Object.freeze(s)), { label: "main", origin: site.origin, ipc: ipc.url });
    await open(page, "/project/p1/files");
    await step("after the restart: the disk's folders without a click", () => shows(page, ["01_Auftraege", "02_Plaene", "05_Neu"], "the project's folder"));

    // F5 lists the shown folder from disk (no watcher tells the page here)
    writeFileSync(join(project, "Neu von aussen.txt"), "x");
    await waitFor(() => page.evaluate(async () => !!(await window.__tolvenarTest.platform.files.index.stat("root:p1", "Neu von aussen.txt"))), "the file index has the new file");
    await page.locator('.file-row[data-name="05_Neu"]').click();
    await page.keyboard.press("F5");
    await step("F5 lists again", () => shows(page, ["01_Auftraege", "02_Plaene", "05_Neu", "Neu von aussen.txt"], "after F5"));

    // a link to the plan, whose folder is gone: the view stands in the folder above, and a new
    // text document goes there or is refused; the gone folder never comes back
    await page.evaluate((id) => (location.hash = `#/project/p1/files?item=${encodeURIComponent(id)}`), plan);
    await page.getByRole("button", { name: "Textdokument", exact: true }).click();
    const refused = page.locator(".toast", { hasText: "„Alt“ gibt es nicht mehr – „Neues Textdokument.txt“ wurde nicht abgelegt." });
    await step("the new document is written above or refused with a word", () =>
      waitFor(async () => existsSync(join(project, "02_Plaene", "Neues Textdokument.txt")) || (await refused.count()) > 0, "written or refused"),
    );
    await step("the gone folder is left for the one above", () => shows(page, () => readdirSync(join(project, "02_Plaene")), "02_Plaene"));
    await page.waitForTimeout(1500);
    if (existsSync(join(project, "02_Plaene", "Alt"))) throw new Error(`the gone folder came back: ${readdirSync(join(project, "02_Plaene", "Alt"))}`);
    const made = readdirSync(join(project, "02_Plaene")).sort();
    if (made.some((n) => n !== "Angebot.txt" && n !== "Neues Textdokument.txt")) throw new Error(`02_Plaene holds ${made}`);
  } finally {
    await b.close();
    await ipc.close();
    await tool.inv.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

await site.close();
await finish();
