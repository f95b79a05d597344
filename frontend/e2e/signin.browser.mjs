// Browser tests of the sign-in layer, the local start and the clipboard and drag services: the
// built front end in Debian's chromium, desktop kind, against the real command layer.
// usage: node e2e/signin.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { coveredArea, coveredButtons, crowded, focusNow, keyWalk } from "./layout.mjs";
import { screenFaults } from "./onscreen.mjs";
import { finish, freshContext, policyHeader, quietFor, seedState, startInvoke, startIpcServer, startStatic, STEP, testRunner, workspaceState } from "./harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const SHOTS = process.env.TOLVENAR_SHOTS;
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const { test, check, failures } = testRunner();

const site = await startStatic(DIST, policyHeader(policyExe));

// A desktop page before the real command layer, with a temporary OneDrive folder when asked.
async function withDesktop(opts, fn) {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-signin-"));
  const env = { ...(opts.env ?? {}) };
  if (opts.oneDrive) {
    env.OneDrive = join(home, "OneDrive");
    mkdirSync(env.OneDrive);
  }
  const inv = startInvoke(invokeExe, env);
  // the browser's side comes up while the command layer starts
  const opened = freshContext({ viewport: opts.viewport ?? { width: 1400, height: 900 }, ...(opts.scale ? { deviceScaleFactor: opts.scale } : {}) }).then(async (ctx) => ({ ctx, page: await ctx.newPage() }));
  const [{ ctx, page }] = await Promise.all([opened, opts.state && seedState(inv, opts.state)]);
  const ipc = await startIpcServer(inv, { origin: site.origin });
  try {
    await ctx.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript(
      ({ ipc, origin, noIdle }) => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
        window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc });
        if (noIdle) delete window.requestIdleCallback;
      },
      { ipc: ipc.url, origin: site.origin, noIdle: !!opts.noIdle },
    );
    await fn({ page, ipc, inv, oneDrive: env.OneDrive });
    const v = (await page.evaluate(() => window.__violations)).filter((x) => !opts.allowViolation?.test(x));
    check(v.length === 0, `policy violations: ${v.join(", ")}`);
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await ctx.close();
    await ipc.close();
    await inv.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const T = {
  de: { start: "Los geht’s", local: "Lokal starten", next: "Weiter", go: "Ohne Rundgang loslegen", company: "Mein Unternehmen", typed: "Berg Planung GmbH Kiel", nameChanged: "Name geändert", hideTab: "Reiter ausblenden", files: "Deine Dateien liegen in", agency: "Agentur", applied: "Vorlage „Agentur“ übernommen", scheme: "NL-{JJJJ}-{NNN}" },
  en: { start: "Get started", local: "Start locally", next: "Next", go: "Skip the tour", company: "My company", typed: "Berg Planning Ltd Kiel", nameChanged: "Name changed", hideTab: "Hide tab", files: "Your files are in", agency: "Agency", applied: "Applied template “Agency”", scheme: "NL-{YYYY}-{NNN}" },
};

// Welcome, choice, the local wizard to its end, the workspace; a reload keeps it all.
async function localStart(lang, opts) {
  await withDesktop({ oneDrive: true, ...opts }, async ({ page, oneDrive }) => {
    const t = T[lang];
    await page.goto(`${site.origin}/?lang=${lang}&e2e=1`);
    await page.getByTestId("signin").waitFor({ timeout: STEP });
    check((await page.getByTestId("workspace").count()) === 0, "the workspace showed before anyone started");
    // a frameless window: before the workspace, a bar still moves, minimises and closes it
    check((await page.locator(".window-bar .window-controls button").count()) === 3, "no window controls on the welcome");
    await page.getByRole("button", { name: t.start }).click();
    await page.getByRole("button", { name: new RegExp(t.local) }).click();
    const wizard = page.getByTestId("first-run");
    await wizard.waitFor({ timeout: STEP });
    check((await wizard.locator(".window-bar .window-controls button").count()) === 3, "no window controls in the wizard");
    const steps = await wizard.locator(".wizard-rail li").allInnerTexts();
    check(steps.length === 5, `local steps: ${steps}`);
    check((await wizard.getByRole("textbox").inputValue()) === t.company, "company name");
    // typed at 30 ms a key on a page slowed down eightfold: every letter arrives, one change
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 8 });
    const typeSlowly = async (text) => {
      const box = wizard.getByRole("textbox");
      await box.fill("");
      await box.pressSequentially(text, { delay: 30 });
      check((await box.inputValue()) === text, `typed ${text}: ${await box.inputValue()}`);
    };
    await typeSlowly(t.typed);
    await wizard.getByRole("button", { name: t.next }).click();
    const named = await page.evaluate(() => window.__tolvenarTest.state.getState().company.name);
    check(named === t.typed, `company name stored: ${named}`);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    // the preset step: the agency's plan, applied on next; its heading and text stand clear of the cards
    await wizard.getByTestId("preset-step").getByRole("button", { name: new RegExp(t.agency) }).waitFor({ timeout: STEP });
    const tight = await crowded(wizard.getByTestId("preset-step"));
    check(tight.length === 0, `crowded on the preset step: ${tight.join("; ")}`);
    check(!(await wizard.locator(".wizard-dots").isVisible()), "the phone's step dots show on the desktop");
    if (SHOTS) await page.screenshot({ path: join(SHOTS, `wizard-preset-${lang}.png`) });
    await wizard.getByTestId("preset-step").getByRole("button", { name: new RegExp(t.agency) }).click();
    await wizard.getByTestId("preset-plan").waitFor({ timeout: STEP });
    await wizard.getByRole("button", { name: t.next }).click();
    await page.getByText(t.applied).first().waitFor({ timeout: STEP });
    const setup = await page.evaluate(() => window.__tolvenarTest.state.getState().setup);
    check(setup.numberScheme === t.scheme && setup.presets?.length === 1 && setup.presets[0].id === "agentur", `preset applied: ${JSON.stringify(setup)}`);
    await wizard.getByRole("checkbox").first().waitFor({ timeout: STEP });
    // Chat switched off here leaves every tab bar
    await wizard.getByRole("checkbox", { name: "Chat" }).uncheck();
    await wizard.getByRole("button", { name: t.next }).click();
    const files = await wizard.getByTestId("personal-files").innerText({ timeout: STEP });
    check(files === `${t.files} ${oneDrive}`, files);
    const nameBefore = await wizard.getByRole("textbox").inputValue();
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 8 });
    await typeSlowly("Anna Berg");
    await wizard.getByRole("button", { name: t.next }).click();
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    const me = await page.evaluate(() => {
      const { getState, store } = window.__tolvenarTest.state;
      const s = getState();
      const name = s.people.find((p) => p.id === s.me)?.name;
      const initials = s.people.find((p) => p.id === s.me)?.initials;
      const label = store.undoLabel();
      store.undo();
      const back = getState().people.find((p) => p.id === s.me)?.name;
      store.redo();
      return { name, initials, label, back };
    });
    check(me.name === "Anna Berg" && me.initials === "AB" && me.label === t.nameChanged && me.back === nameBefore, `your name as one change: ${JSON.stringify(me)} (before: ${nameBefore})`);
    check((await wizard.getByRole("button", { name: t.go }).getAttribute("data-testid")) === "first-run-go", "the last step's way without the tour");
    await wizard.getByTestId("first-run-go").click();
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    // finished without the tour: it counts as skipped, so nothing offers it
    const tour = await page.evaluate(() => window.__tolvenarTest.state.getState().personalSetup["u-local"].firstRun.tour);
    check(!!tour.skippedAt && (await page.getByTestId("tour-offer").count()) === 0, `the tour after the first run: ${JSON.stringify(tour)}`);
    await page.getByTestId("area-company").filter({ hasText: t.typed }).waitFor({ timeout: STEP });
    await page.getByTestId("first-run").waitFor({ state: "detached", timeout: STEP });
    check((await page.getByTestId("tab-chat").count()) === 0 && (await page.getByTestId("tab-tasks").count()) === 1, "chat switched off in the wizard still has its tab");
    // switched on again in the company settings; then hidden for me from the tab's menu
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "company-setup" }));
    await page.getByTestId("ws-module-chat").getByRole("checkbox").check();
    await page.getByTestId("tab-chat").waitFor({ timeout: STEP });
    await page.keyboard.press("Escape");
    await page.getByTestId("tab-chat").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.hideTab }).click();
    await page.getByTestId("tab-chat").waitFor({ state: "detached", timeout: STEP });
    await page.reload();
    await page.getByTestId("area-company").filter({ hasText: t.typed }).waitFor({ timeout: STEP });
    check((await page.getByTestId("first-run").count()) === 0 && (await page.getByTestId("signin").count()) === 0, "after the reload");
    check((await page.evaluate(() => window.__tolvenarTest.state.getMode())) === "local", "mode after the reload");
  });
}
// A request to IT begun before: its page shows once the sign-in road's code is in, also when that
// code comes after the welcome has shown.
await test("a connection asked of IT before shows its page when the road's code comes after the welcome", () =>
  withDesktop({}, async ({ page }) => {
    await page.addInitScript(() => localStorage.setItem("tolvenar-projects:it-request", JSON.stringify({ to: "it@firma.test", at: new Date().toISOString() })));
    let held = 0;
    await page.route("**/assets/*.js", async (route) => {
      try {
        const res = await route.fetch();
        const body = await res.text();
        if (body.includes("tolvenar-projects:it-request")) {
          held++;
          await page.getByTestId("signin").waitFor({ timeout: STEP }).catch(() => undefined);
        }
        await route.fulfill({ response: res, body });
      } catch {
        // a chunk still on its way when the case ends and its page closes: its answer goes nowhere
        // (one not answered during the case holds the page, which the waits below tell)
      }
    });
    await page.goto(`${site.origin}/?lang=de&e2e=1`);
    await page.getByTestId("connect-it").waitFor({ timeout: STEP });
    check(held > 0, "the road's code was never asked for");
  }),
);

await test("Lokal starten: welcome, choice, the local wizard, the workspace, and a reload keeps it", () => localStart("de", {}));
await test("Start locally in English, without idle callbacks", () => localStart("en", { noIdle: true }));

// The first step in a small window by keys alone: the keyboard starts in the step's field, goes
// round the wizard's own controls with a ring on each, never to the workspace behind, and Enter on
// "Next" moves on.
await test("the wizard's first step by keyboard alone, the focus visible, at 1024×640", () =>
  withDesktop({ oneDrive: true, viewport: { width: 1024, height: 640 } }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=en&e2e=1`);
    await page.getByTestId("signin").waitFor({ timeout: STEP });
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("button", { name: /Start locally/ }).click();
    const wizard = page.getByTestId("first-run");
    await wizard.getByRole("textbox").waitFor({ timeout: STEP });
    await page.waitForFunction(() => document.activeElement?.matches("[data-testid=first-run] input"), null, { timeout: STEP });
    const round = await keyWalk(page, "[data-testid=first-run]", 8);
    const outside = round.filter((f) => !f.inside);
    check(outside.length === 0, `Tab left the wizard: ${JSON.stringify(outside)}`);
    for (const name of ["Later", "Next"]) {
      const at = round.filter((f) => f.name === name);
      check(at.length > 0 && at.every((f) => f.ring), `${name} reached with a visible ring: ${JSON.stringify(round)}`);
    }
    const back = await keyWalk(page, "[data-testid=first-run]", 3, "Shift+Tab");
    check(back.every((f) => f.inside && f.ring), `Shift+Tab: ${JSON.stringify(back)}`);
    for (let i = 0; i < 12 && (await page.evaluate(focusNow, "[data-testid=first-run]")).name !== "Next"; i++) await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await wizard.getByTestId("preset-step").waitFor({ timeout: STEP });
  }),
);

// The first run from a fresh data folder by keys alone, in both languages and three sizes: each
// press lands on a control with a ring, the wizard's keys stay in the wizard, no button lies under
// another element or past the window's edge, and the workspace is reached.
const SIZES = [
  { width: 1024, height: 640 },
  { width: 1600, height: 1000 },
  { width: 1280, height: 720, scale: 2 },
];
const WALK = {
  de: { start: "Los geht’s", local: "Lokal starten", next: "Weiter", go: "Ohne Rundgang loslegen" },
  en: { start: "Get started", local: "Start locally", next: "Next", go: "Skip the tour" },
};
for (const lang of ["de", "en"])
  for (const size of SIZES)
    await test(`the first run by keys alone (${lang}, ${size.width}×${size.height}${size.scale ? " at scale 2" : ""})`, () =>
      withDesktop({ oneDrive: true, viewport: { width: size.width, height: size.height }, scale: size.scale }, async ({ page }) => {
        const w = WALK[lang];
        const faults = [];
        // Tab until the named control has the focus; each stop is looked at on the way
        const tabTo = async (name, within) => {
          for (let i = 0; i < 30; i++) {
            await page.keyboard.press("Tab");
            const f = await page.evaluate(focusNow, within ?? "body");
            // past the last control of a page that is no modal the keys go to the window itself
            if (f.tag === "BODY" && !within) continue;
            if (!f.ring) faults.push(`no ring on ${f.name}`);
            if (within && !f.inside) faults.push(`Tab left ${within} for ${f.name}`);
            if (f.name.startsWith(name)) return;
          }
          throw new Error(`Tab never reached ${name}`);
        };
        // nothing covered or past the edge, and no raw key, other language or foreign date
        const clear = async (sel) => faults.push(...(await coveredButtons(page.locator(sel))), ...(await screenFaults(page, lang)));
        await page.goto(`${site.origin}/?lang=${lang}&e2e=1`);
        await page.getByTestId("signin").waitFor({ timeout: STEP });
        await clear("[data-testid=signin]");
        await tabTo(w.start);
        await page.keyboard.press("Enter");
        await page.getByTestId("welcome-local").waitFor({ timeout: STEP });
        await clear("[data-testid=signin]");
        await tabTo(w.local);
        await page.keyboard.press("Enter");
        const wizard = page.getByTestId("first-run");
        await wizard.waitFor({ timeout: STEP });
        for (let step = 0; step < 8 && !(await wizard.getByTestId("first-run-go").count()); step++) {
          const at = await wizard.locator("[aria-current=step]").innerText();
          await clear("[data-testid=first-run]");
          await tabTo(w.next, "[data-testid=first-run]");
          await page.keyboard.press("Enter");
          await page.waitForFunction((was) => document.querySelector("[data-testid=first-run] [aria-current=step]")?.textContent !== was, at, { timeout: STEP });
        }
        await clear("[data-testid=first-run]");
        await tabTo(w.go, "[data-testid=first-run]");
        if (SHOTS) await page.screenshot({ path: join(SHOTS, `first-run-keys-${lang}-${size.width}.png`) });
        await page.keyboard.press("Enter");
        await page.getByTestId("workspace").waitFor({ timeout: STEP });
        await page.getByTestId("first-run").waitFor({ state: "detached", timeout: STEP });
        check(faults.length === 0, `faults on the way: ${[...new Set(faults)].join("; ")}`);
      }),
    );

// The preset's toast at 1024×640 stands at the top and leaves the wizard's buttons to the clicks.
await test("the applied preset's toast covers none of the wizard's buttons at 1024×640", () =>
  withDesktop({ oneDrive: true, viewport: { width: 1024, height: 640 } }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=en&e2e=1`);
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("button", { name: /Start locally/ }).click();
    const wizard = page.getByTestId("first-run");
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByTestId("preset-step").getByRole("button", { name: /Agency/ }).click();
    await wizard.getByTestId("preset-plan").waitFor({ timeout: STEP });
    await wizard.getByRole("button", { name: "Next" }).click();
    await page.getByTestId("toast").filter({ hasText: "Applied template “Agency”" }).waitFor({ timeout: STEP });
    const under = [...(await coveredButtons(wizard.locator(".wizard-foot"))), ...(await coveredArea(wizard.locator(".wizard-foot")))];
    check(under.length === 0, `covered while the toast shows: ${under.join("; ")}`);
    await wizard.getByRole("button", { name: "Back" }).click({ timeout: 2000 });
    await wizard.getByTestId("preset-step").waitFor({ timeout: STEP });
  }),
);

// A local workspace after its first run, with one project and one task.
const doneRun = (tips) => ({
  u1: {
    completedAt: "2026-01-01T00:00:00.000Z",
    firstRun: { path: "local", step: "summary", startedAt: "2026-01-01T00:00:00.000Z", doneAt: "2026-01-01T00:00:00.000Z", skipped: [], tour: { seen: [], skippedAt: "2026-01-01T00:00:00.000Z" }, tips },
  },
});
const withTask = (tips = { seen: [], off: true }) =>
  workspaceState({
    personalSetup: doneRun(tips),
    setup: { completedAt: "2026-01-01T00:00:00.000Z" },
    doraduza: [
      {
        id: "p1",
        name: "Haus am See",
        number: "26-001",
        icon: "folder-kanban",
        ownerId: "u1",
        memberIds: ["u1"],
        createdAt: "2026-01-01T00:00:00.000Z",
        lastActivity: "2026-01-01T00:00:00.000Z",
        archived: false,
        variables: [],
        roles: [],
        outlookFolderIds: [],
        links: { outlook: "owner", sharedMailbox: true, channel: true, notes: "notebook" },
      },
    ],
    buckets: [{ id: "b1", projectId: "p1", name: "Zu erledigen", kind: "open", order: 0, isDefault: true }],
    tasks: [{ id: "task-1", projectId: "p1", bucketId: "b1", title: 'Angebot <b>"&"</b>', assigneeIds: [], order: 10, createdAt: "2026-01-01T00:00:00.000Z" }],
  });

// The tasks as a clip target in the page, with a focusable task row: what a task view registers.
async function taskTarget(page) {
  await page.evaluate(() => {
    const { clip, state } = window.__tolvenarTest;
    window.__foreign = [];
    clip.registerClipTarget({
      kinds: ["task"],
      describe: (kind, ids) => {
        const s = state.getState();
        const items = ids.map((id) => ({ kind, id, title: s.tasks.find((x) => x.id === id).title }));
        return { label: `„${items[0].title}“`, text: clip.itemLinkText(s, { kind, items }), html: clip.itemLinkHtml(s, { kind, items }) };
      },
      paste: (c, foreign) => {
        if (!c) {
          window.__foreign.push(foreign);
          return true;
        }
        state.mutate("Eingefügt", (d) => {
          for (const id of c.ids) {
            const t = d.tasks.find((x) => x.id === id);
            d.tasks.push({ ...JSON.parse(JSON.stringify(t)), id: `${id}-copy${d.tasks.length}` });
          }
        });
        return true;
      },
    });
    const row = document.createElement("div");
    row.tabIndex = 0;
    row.textContent = "task-1";
    row.dataset.clipKind = "task";
    row.dataset.clipId = "task-1";
    row.id = "task-row";
    document.querySelector(".view").appendChild(row);
  });
  await page.locator("#task-row").focus();
}

await test("Ctrl+C on a task writes title: link and the token span; pasting back copies it", () =>
  withDesktop({ state: withTask() }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=de&e2e=1#/project/p1/tasks`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await page.waitForFunction(() => !!window.__tolvenarTest, null, { timeout: STEP });
    await taskTarget(page);
    await page.keyboard.press("Control+c");
    await page.locator(".toast").filter({ hasText: "kopiert" }).waitFor({ timeout: STEP });
    const board = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      return { text: await (await item.getType("text/plain")).text(), html: await (await item.getType("text/html")).text() };
    });
    const link = `${site.origin}/#/project/p1/tasks?item=task-1`;
    check(board.text === `Angebot <b>"&"</b>: ${link}`, board.text);
    const token = await page.evaluate(() => window.__tolvenarTest.clip.currentClip().token);
    check(board.html.includes(`data-tolvenar-clip="${token}"`), board.html);
    // the system clipboard hands back its own serialisation, where quotes in text stay bare
    check(/Angebot &lt;b&gt;(&quot;|")&amp;(&quot;|")&lt;\/b&gt;/.test(board.html) && !board.html.includes("<b>"), board.html);
    await page.keyboard.press("Control+v");
    await page.waitForFunction(() => window.__tolvenarTest.state.getState().tasks.length === 2, null, { timeout: STEP });
    const titles = await page.evaluate(() => window.__tolvenarTest.state.getState().tasks.map((t) => t.title));
    check(titles[1] === titles[0], JSON.stringify(titles));
  }),
);

// Chromium reports the handler attribute even while parsing into an unattached document, where it
// can never run; the page's policy blocking it is the second guard, not a fault.
await test("a pasted <img src=x onerror=…> runs nothing and reaches the target as text", () =>
  withDesktop({ state: withTask(), allowViolation: /^script-src-attr inline/ }, async ({ page }) => {
    // a place without a view of its own that takes pastes of tasks
    await page.goto(`${site.origin}/?lang=de&e2e=1#/company/projects`);
    await page.waitForFunction(() => !!window.__tolvenarTest, null, { timeout: STEP });
    await taskTarget(page);
    await page.evaluate(async () => {
      const html = '<p>Hallo</p><img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
      await navigator.clipboard.write([new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }), "text/plain": new Blob([""], { type: "text/plain" }) })]);
    });
    await page.keyboard.press("Control+v");
    await page.waitForFunction(() => window.__foreign.length === 1, null, { timeout: STEP });
    await quietFor(500);
    const r = await page.evaluate(() => ({ pwned: window.__pwned ?? null, foreign: window.__foreign[0], imgs: document.querySelectorAll("img[src=x]").length }));
    check(r.pwned === null, `the pasted markup ran: ${r.pwned}`);
    check(r.foreign.text === "Hallo" && !/onerror|script/i.test(r.foreign.html), JSON.stringify(r.foreign));
    check(r.imgs === 0, "the pasted image reached the page");
  }),
);

await test("a tab springs after 1 s of hovering during a drag, not before", () =>
  withDesktop({ state: withTask() }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=de&e2e=1#/project/p1/files`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await page.waitForFunction(() => !!window.__tolvenarTest, null, { timeout: STEP });
    await page.evaluate(() => {
      const { dnd } = window.__tolvenarTest;
      const src = document.createElement("div");
      src.id = "drag-src";
      src.textContent = "Angebot";
      src.style.cssText = "position:fixed;left:600px;top:500px;width:120px;height:30px;background:#444";
      src.addEventListener("pointerdown", (e) => dnd.startPointerDrag(e, () => ({ kind: "task", items: [{ kind: "task", id: "task-1", title: "Angebot" }], copy: false })));
      document.body.appendChild(src);
      // on the page's clock: when the pointer came over the tab, when the tab opened
      const route = window.__tolvenarTest.route;
      addEventListener("pointermove", (e) => (window.__overAt ??= document.elementsFromPoint(e.clientX, e.clientY).some((el) => el.closest("[data-tab=tasks]")) ? performance.now() : undefined), true);
      const poll = setInterval(() => route.currentRoute().tab === "tasks" && ((window.__sprangAt = performance.now()), clearInterval(poll)), 10);
    });
    const tab = await page.getByTestId("tab-tasks").boundingBox();
    await page.mouse.move(650, 515);
    await page.mouse.down();
    await page.mouse.move(660, 520, { steps: 3 });
    await page.mouse.move(tab.x + tab.width / 2, tab.y + tab.height / 2, { steps: 8 });
    await page.locator("[data-tab=tasks][data-drop-arming]").waitFor({ timeout: STEP });
    await page.getByRole("status").filter({ hasText: "Aufgaben öffnen" }).waitFor({ timeout: STEP });
    await page.waitForFunction(() => window.__sprangAt !== undefined, null, { timeout: STEP });
    const after = await page.evaluate(() => Math.round(window.__sprangAt - window.__overAt));
    check(after >= 950, `sprang after ${after} ms`);
    // keeping still after the spring does not open it again
    await page.evaluate(() => window.__tolvenarTest.route.navigate({ tab: "mail" }));
    await quietFor(1300);
    check((await page.evaluate(() => window.__tolvenarTest.route.currentRoute().tab)) === "mail", "sprang twice");
    await page.mouse.up();
    check((await page.evaluate(() => document.body.classList.contains("app-dnd-active"))) === false, "drag still active");
  }),
);

await test("the palette opened over a tip hides it until the palette is closed", () =>
  withDesktop({ state: withTask({ seen: [] }) }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=de&e2e=1#/personal/mail`);
    const tip = page.getByTestId("tip-intakeCount");
    await tip.waitFor({ timeout: STEP });
    await page.keyboard.press("Control+k");
    await page.getByTestId("palette").waitFor({ timeout: STEP });
    await tip.waitFor({ state: "detached", timeout: STEP });
    const over = await coveredArea(page.getByTestId("palette"));
    check(over.length === 0, `over the palette: ${over.join("; ")}`);
    await page.keyboard.press("Escape");
    await tip.waitFor({ timeout: STEP });
  }),
);

// Each language choice's radio keeps a box of its own beside its text, also at scale 2.
await test("My settings at scale 2: the language radios stand clear of their labels", () =>
  withDesktop({ state: withTask(), scale: 2, viewport: { width: 1280, height: 720 } }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=de&e2e=1#/personal/mail`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "personal-setup" }));
    const gaps = await page.getByTestId("language-choice").evaluate((set) =>
      [...set.querySelectorAll("label")].map((l) => {
        const box = l.querySelector("input").getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(l);
        range.setStartAfter(l.querySelector("input"));
        return [l.textContent.trim(), Math.round(range.getBoundingClientRect().left - box.right)];
      }),
    );
    check(gaps.length === 3 && gaps.every(([, gap]) => gap >= 5), `between radio and text: ${JSON.stringify(gaps)}`);
  }),
);

await test("a tip shows after 1.2 s of an unchanged page; got it, then no more tips", () =>
  withDesktop({ state: withTask({ seen: [] }) }, async ({ page }) => {
    await page.addInitScript(() => {
      window.__lastChange = performance.now();
      new MutationObserver((list) => {
        const inTip = (n) => (n instanceof Element ? n : n.parentElement)?.closest?.(".tip");
        const tipOnly = (m) => inTip(m.target) || (m.type === "childList" && [...m.addedNodes, ...m.removedNodes].every(inTip));
        // the page is the body: modules loaded later add their links to the head
        const outside = (m) => !document.body?.contains(m.target);
        // the quiet before the tip, taken when it comes rather than when the test looks
        if (window.__quietAtTip === undefined && list.some((m) => [...m.addedNodes].some(inTip))) window.__quietAtTip = performance.now() - window.__lastChange;
        if (!list.every((m) => tipOnly(m) || outside(m))) window.__lastChange = performance.now();
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.goto(`${site.origin}/?lang=de&e2e=1#/personal/mail`);
    const tip = page.getByTestId("tip-intakeCount");
    await tip.waitFor({ timeout: STEP });
    const quiet = await page.evaluate(() => window.__quietAtTip);
    check(quiet >= 1150, `tip after ${Math.round(quiet)} ms of quiet`);
    // its own styles came with it, not with a screen shown before
    check((await tip.evaluate((el) => getComputedStyle(el).position)) === "fixed", "the tip is not laid out as a box");
    check((await tip.innerText()).includes("Hier siehst du, was in deinem Bereich noch offen ist."), await tip.innerText());
    // beside its anchor, which lies in the left third
    const [a, b] = [await page.getByTestId("area-personal").boundingBox(), await tip.boundingBox()];
    check(b.x >= a.x + a.width && b.y < a.y + a.height, `tip at ${JSON.stringify(b)}, anchor ${JSON.stringify(a)}`);
    await tip.getByRole("button", { name: "Verstanden" }).click();
    const second = page.getByTestId("tip-commandPalette");
    await second.waitFor({ timeout: STEP });
    await second.getByRole("button", { name: "Keine Tipps mehr" }).click();
    await second.waitFor({ state: "detached", timeout: STEP });
    await page.evaluate(() => window.__tolvenarTest.state.store.flush());
    await page.reload();
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await quietFor(2000);
    check((await page.locator(".tip").count()) === 0, "a tip after switching tips off");
  }),
);

await test("about: the licence search filters by name and licence", () =>
  withDesktop({ state: withTask() }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=de&e2e=1`);
    await page.getByTestId("account-button").click({ timeout: STEP });
    await page.getByRole("menuitem", { name: /Über Tolvenar Doraduza/ }).click();
    const about = page.getByRole("dialog", { name: "Über Tolvenar Doraduza" });
    await about.getByTestId("about-version").waitFor({ timeout: STEP });
    await about.getByRole("button", { name: "Anzeigen" }).click();
    const view = page.getByRole("dialog", { name: "Lizenzen" });
    const count = view.getByTestId("licence-count");
    await count.waitFor({ timeout: STEP });
    const all = Number((await count.innerText()).split(" ")[0]);
    check(all > 20, `packages: ${all}`);
    const search = view.getByRole("searchbox", { name: "Pakete durchsuchen" });
    await search.fill("react");
    const names = await view.getByTestId("licence-row").locator(".licence-head .truncate").first().allInnerTexts();
    const n = Number((await count.innerText()).split(" ")[0]);
    check(n > 0 && n < all && names.every((x) => x.toLowerCase().includes("react")), `react: ${n} ${names}`);
    await search.fill("LGPL");
    const lgpl = await view.locator(".licence-l").allInnerTexts();
    check(lgpl.length > 0 && lgpl.every((l) => /lgpl/i.test(l)), lgpl.join());
    await view.getByTestId("licence-row").first().getByRole("button").first().click();
    await view.locator(".licence-body pre").first().waitFor({ timeout: STEP });
    await search.fill("gibt-es-nicht");
    await view.getByText("Kein Paket passt zur Suche").waitFor({ timeout: STEP });
    await view.getByRole("button", { name: "Zurück" }).click();
    await about.getByRole("button", { name: "Anzeigen" }).waitFor({ timeout: STEP });
  }),
);

await site.close();
finish(failures);
