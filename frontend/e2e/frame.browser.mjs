// Browser tests of the frame: the built front end in Debian's chromium, served with the shell's
// policy header; the desktop kind talks to the real command layer through the loopback server.
// usage: node e2e/frame.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";

import { policyHeader, seedState, startInvoke, startIpcServer, startStatic, workspaceState } from "./harness.mjs";
import { STEP, check, finish, freshContext, machineBound, test, until } from "./runner.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");

const csp = policyHeader(policyExe);
const site = await startStatic(DIST, csp);

// A fresh context of the script's browser per case (its own storage, as a fresh profile), with
// its page.
async function browser() {
  const ctx = await freshContext({ viewport: { width: 1400, height: 900 } });
  await ctx.newPage();
  return { ctx, close: () => ctx.close() };
}

// A page of the desktop kind: the shell's presence flag points at the loopback server.
async function desktopPage(ctx, ipc, { noIdle = false } = {}) {
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  const console_ = [];
  page.on("console", (m) => console_.push(m.text()));
  await page.addInitScript(
    ({ ipc, origin, noIdle }) => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
      if (ipc) window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc });
      if (noIdle) delete window.requestIdleCallback;
    },
    { ipc, origin: site.origin, noIdle },
  );
  return { page, console_ };
}

async function noViolations(page) {
  const v = await page.evaluate(() => window.__violations);
  check(v.length === 0, `policy violations: ${v.join(", ")}`);
}

// The frame's cases start in a workspace with someone signed in (the welcome has its own tests).
async function withDesktop(opts, fn) {
  const inv = startInvoke(invokeExe, opts.env ?? {});
  // the browser's side comes up while the command layer starts
  const [b] = await Promise.all([browser(), seedState(inv, workspaceState())]);
  const ipc = await startIpcServer(inv, { origin: site.origin, fixed: opts.fixed ?? {} });
  try {
    const { page, console_ } = await desktopPage(b.ctx, ipc.url, opts);
    await fn({ page, console_, ipc, inv });
    await noViolations(page);
  } finally {
    await b.close();
    await ipc.close();
    await inv.stop();
  }
}

const marksIn = (lines) => lines.map((l) => /^\[mark\] (tn:[a-z-]+)/.exec(l)?.[1]).filter(Boolean);

async function startCase({ page, console_, ipc }) {
  await page.goto(`${site.origin}/#/personal/mail`);
  await page.getByTestId("workspace").waitFor({ timeout: STEP });
  await page.waitForFunction(() => performance.getEntriesByName("tn:first-view").length > 0, null, { timeout: STEP });
  const marks = marksIn(console_);
  check(JSON.stringify(marks) === JSON.stringify(["tn:platform", "tn:modules", "tn:first-frame", "tn:first-view"]), `marks ${marks}`);
  const order = ["app_info", "state_load", "app_crash_take", "app_test_fault"].map((c) => ipc.calls.indexOf(c));
  check(order.every((x, i) => x >= 0 && (i === 0 || x > order[i - 1])), `call order ${ipc.calls.join(" ")}`);
  check(ipc.calls.includes("set_locale"), "set_locale not called");
  // The log lines reach the native side in batches.
  await until(() => ipc.calls.includes("app_log"), "no app_log call");
}

await test("desktop start: order of steps and marks", () => withDesktop({}, startCase));
await test("desktop start without idle callbacks", () => withDesktop({ noIdle: true }, startCase));

await test("events and the close request through the shell's IPC object", () =>
  withDesktop({}, async ({ page, ipc }) => {
    await page.goto(`${site.origin}/?lang=de`);
    const maxButton = page.locator(".window-controls button").nth(1);
    await maxButton.waitFor({ timeout: STEP });
    check((await maxButton.getAttribute("aria-label")) === "Maximieren", "initial label");
    await until(() => ipc.calls.includes("plugin:event|listen"), "no event listener registered");
    ipc.fixed["plugin:window|is_maximized"] = { ok: true };
    await page.evaluate(() => window.__TOLVENAR_IPC__.event("tolvenar://resized", { width: 1, height: 1 }));
    await page.waitForFunction(() => document.querySelectorAll(".window-controls button")[1]?.getAttribute("aria-label") === "Wiederherstellen", null, { timeout: STEP });
    // The main window's close: state flushed, background mode asked, then the window goes.
    const before = ipc.calls.length;
    await page.evaluate(() => window.__TOLVENAR_IPC__.closeRequested());
    await until(() => ipc.calls.slice(before).includes("plugin:window|destroy"), `close: ${ipc.calls.slice(before).join(" ")}`);
    check(ipc.calls.slice(before).includes("app_background_keep"), "background mode not asked");
  }),
);

await test("the test fault shows the fault screen with its text", () =>
  withDesktop({ env: { TOLVENAR_TEST_FAULT: "1" } }, async ({ page }) => {
    await page.goto(`${site.origin}/?lang=de`);
    const screen = page.getByTestId("fault-screen");
    await screen.waitFor({ timeout: STEP });
    const text = await screen.innerText();
    check(text.includes("Prüfauslöser: absichtlicher Renderfehler (TOLVENAR_TEST_FAULT)"), text);
    check(text.includes("Tolvenar ist auf einen Fehler gestoßen"), text);
    check((await page.evaluate(() => document.activeElement?.textContent)) === "Neu laden", "reload is not focused");
  }),
);

await test("a crash note shows only the crashed screen", () =>
  withDesktop({ fixed: { app_crash_take: { ok: "Fenster-Prozess (Renderer) beendet (ProcessFailed 1)" } } }, async ({ page, ipc }) => {
    await page.goto(`${site.origin}/?lang=en`);
    const screen = page.getByTestId("fault-screen");
    await screen.waitFor({ timeout: STEP });
    const text = await screen.innerText();
    check(text.includes("The display crashed") && text.includes("ProcessFailed 1"), text);
    check((await page.getByTestId("workspace").count()) === 0, "the workspace was shown");
    check(!ipc.calls.includes("files_trash_index"), "the workspace start ran");
  }),
);

await test("a failed part is reported filled in both languages", () =>
  // the files layer starts without its trash index; without its settings the Microsoft 365 part fails
  withDesktop({ fixed: { graph_auth_get_config: { err: "Konfiguration nicht lesbar" } } }, async ({ page }) => {
    for (const [lang, want] of [
      ["de", "Teil der App nicht gestartet: Microsoft 365"],
      ["en", "Part of the app didn’t start: Microsoft 365"],
    ]) {
      await page.goto(`${site.origin}/?lang=${lang}`);
      await page.getByTestId("notices-button").click({ timeout: STEP });
      const line = page.getByTestId("hinweis").first();
      const text = await line.innerText({ timeout: STEP });
      check(text.includes(want), text);
    }
  }),
);

await test("a language change rebuilds the workspace and tells the native side", () =>
  withDesktop({}, async ({ page, ipc }) => {
    await page.goto(`${site.origin}/`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await page.getByTestId("account-button").click();
    await page.getByRole("menuitem", { name: /Meine Einstellungen|My settings/ }).click();
    await page.getByTestId("language-choice").getByLabel("Deutsch").check();
    await page.getByTestId("tab-files").filter({ hasText: "Dateien" }).waitFor({ timeout: STEP });
    await page.evaluate(() => document.querySelector("[data-testid=workspace]").setAttribute("data-old", "1"));
    const calls = ipc.calls.length;
    await page.getByTestId("language-choice").getByLabel("English").check();
    await page.getByTestId("tab-files").filter({ hasText: "Files" }).waitFor({ timeout: STEP });
    check((await page.locator("[data-old]").count()) === 0, "the workspace was not rebuilt");
    check(ipc.calls.slice(calls).includes("set_locale"), "set_locale not called after the change");
    // The native side's messages follow: an error text in English now.
    const err = await page.evaluate(async () => {
      const r = await fetch(window.__TOLVENAR_SHELL__.ipc + "files_read", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ path: "/nope", download: null }) });
      return r.json();
    });
    check(err === "/nope is outside the storage location.", err);
  }),
);

await test("theme and language survive a reload", () =>
  withDesktop({}, async ({ page }) => {
    await page.goto(`${site.origin}/`);
    await page.getByTestId("account-button").click({ timeout: STEP });
    const toLight = page.getByRole("menuitem", { name: /Helles Design|Light theme/ });
    await toLight.click();
    await page.getByTestId("account-button").click();
    await page.getByRole("menuitem", { name: /Meine Einstellungen|My settings/ }).click();
    // the browser's own list says English: the stored choice must win after the reload
    await page.getByTestId("language-choice").getByLabel("Deutsch").check();
    await page.getByTestId("tab-files").filter({ hasText: "Dateien" }).waitFor({ timeout: STEP });
    await page.reload();
    await page.getByTestId("tab-files").filter({ hasText: "Dateien" }).waitFor({ timeout: STEP });
    const cls = await page.evaluate(() => [document.documentElement.className, document.documentElement.lang]);
    check(cls[0].includes("hc-theme-light") && cls[1] === "de", JSON.stringify(cls));
  }),
);

await test("route edge cases through the address", () =>
  withDesktop({}, async ({ page }) => {
    const active = async () => page.locator("[role=tab][aria-selected=true]").getAttribute("data-testid");
    await page.goto(`${site.origin}/?lang=de#/company`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    check((await active()) === "tab-projects", `company: ${await active()}`);
    for (const [frag, tab] of [
      ["#/company/doraduza", "tab-projects"],
      ["#/personal/", "tab-mail"],
      ["#/company/people", "tab-people"],
    ]) {
      await page.evaluate((f) => (location.hash = f), frag);
      await page.waitForFunction((t) => document.querySelector("[role=tab][aria-selected=true]")?.getAttribute("data-testid") === t, tab, { timeout: STEP });
    }
    await page.evaluate(() => (location.hash = "#/project/p-1/people"));
    const nf = await page.getByTestId("project-not-found").innerText({ timeout: STEP });
    check(nf === "Dieses Projekt gibt es nicht (mehr).", nf);
    // tabs that do not fit are offered by the "more" menu
    await page.setViewportSize({ width: 900, height: 700 });
    await page.evaluate(() => (location.hash = "#/company/projects"));
    await page.getByTestId("more-tabs").click({ timeout: STEP });
    await page.getByRole("menuitemcheckbox", { name: "Auswertung" }).click();
    await page.waitForFunction(() => location.hash === "#/company/insights", null, { timeout: STEP });
  }),
);

await test("browser kind: page parameters, four toasts leave three", async () => {
  const b = await browser();
  try {
    const { page } = await desktopPage(b.ctx, null);
    await page.goto(`${site.origin}/?lang=en&e2e=1#/personal/tasks`);
    await page.getByTestId("tab-tasks").filter({ hasText: "Tasks" }).waitFor({ timeout: STEP });
    check((await page.getByTestId("tab-tasks").getAttribute("aria-selected")) === "true", "tasks not selected");
    await page.waitForFunction(() => window.__tolvenarTest, null, { timeout: STEP });
    await page.evaluate(() => ["1", "2", "3", "4"].forEach((x) => window.__tolvenarTest.ui.toast(`Toast ${x}`)));
    const toasts = await page.getByTestId("toast").allInnerTexts();
    check(toasts.length === 3 && toasts[0].startsWith("Toast 2") && toasts[2].startsWith("Toast 4"), JSON.stringify(toasts));
    // outside values stay text
    await page.evaluate(() => window.__tolvenarTest.ui.toast("<img src=x onerror=alert(1)>"));
    check((await page.locator(".toast img").count()) === 0, "a toast text became markup");
    // toasts closed by their buttons from the keyboard take the focus with them without a blur:
    // later toasts still go by themselves
    while (await page.getByTestId("toast").count()) {
      await page.getByTestId("toast").first().getByRole("button", { name: "Close" }).focus();
      await page.keyboard.press("Enter");
    }
    await page.evaluate(() => window.__tolvenarTest.ui.toast("Later"));
    const later = page.getByTestId("toast").filter({ hasText: "Later" });
    await later.waitFor({ timeout: STEP });
    await later.waitFor({ state: "detached", timeout: machineBound(3200) + 2000 });
    await noViolations(page);
  } finally {
    await b.close();
  }
});

await test("a toast shown before a dialog opens moves off it, and back above the time bar once it closes", async () => {
  const b = await browser();
  try {
    const { page } = await desktopPage(b.ctx, null);
    await page.setViewportSize({ width: 760, height: 720 });
    await page.goto(`${site.origin}/?lang=en&e2e=1#/personal/tasks`);
    await page.getByTestId("tab-tasks").waitFor({ timeout: STEP });
    await page.waitForFunction(() => window.__tolvenarTest, null, { timeout: STEP });
    await page.evaluate(() => (window.__tolvenarTest.ui.holdToasts(true), window.__tolvenarTest.ui.toast("Saved")));
    await page.getByTestId("toast").waitFor({ timeout: STEP });
    const where = () =>
      page.evaluate(() => {
        const t = document.querySelector("[data-testid=toast]").getBoundingClientRect();
        const d = document.querySelector(".dialog-backdrop .dialog")?.getBoundingClientRect();
        const bar = document.querySelector(".timebar")?.getBoundingClientRect();
        return { overDialog: !!d && t.left < d.right && t.right > d.left && t.top < d.bottom && t.bottom > d.top, overBar: !!bar && t.bottom > bar.top, dialog: !!d };
      });
    // placed once the browser has laid the time bar out
    await until(async () => !(await where()).overBar, "the toast lies over the time bar before the dialog opens");
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "company-setup" }));
    await page.locator(".dialog-backdrop .dialog").waitFor({ timeout: STEP });
    await until(async () => {
      const w = await where();
      return w.dialog && !w.overDialog;
    }, "the toast lies over the dialog");
    await page.keyboard.press("Escape");
    await page.locator(".dialog-backdrop .dialog").waitFor({ state: "detached", timeout: STEP });
    await until(async () => {
      const w = await where();
      return !w.dialog && !w.overBar;
    }, "the toast lies over the time bar after the dialog closed");
  } finally {
    await b.close();
  }
});

await test("menus by keyboard, tips on hover", async () => {
  const b = await browser();
  try {
    const { page } = await desktopPage(b.ctx, null);
    await page.goto(`${site.origin}/?lang=de`);
    // the workspace's own account button, not one of a screen before it
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    const account = page.getByTestId("account-button");
    await account.click({ timeout: STEP });
    const active = () => page.locator(".menu-item.active").innerText();
    // the first item (the disabled address) is skipped
    check((await active()).startsWith("Helles Design"), await active());
    await page.keyboard.press("ArrowUp");
    check((await active()).startsWith("Abmelden"), await active());
    await page.keyboard.press("u");
    check((await active()).startsWith("Unternehmenseinstellungen"), await active());
    await page.keyboard.press("Escape");
    check((await page.locator(".menu").count()) === 0, "the menu stayed open");
    check((await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))) === "account-button", "focus not returned");
    await page.getByRole("button", { name: "Suchen" }).hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor({ timeout: STEP });
    check((await tip.innerText()) === "Suchen", await tip.innerText());
    await page.mouse.down();
    await page.mouse.up();
    check((await tip.count()) === 0, "the tip stayed after a press");
    await noViolations(page);
  } finally {
    await b.close();
  }
});

await test("dialogs and menus by keyboard only: focus in, Tab kept inside, focus back", async () => {
  const b = await browser();
  try {
    const { page } = await desktopPage(b.ctx, null);
    await page.goto(`${site.origin}/?lang=de`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    const focused = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        return { testid: a?.getAttribute("data-testid") ?? null, inDialog: !!a?.closest("[role=dialog]"), body: a === document.body, text: a?.textContent ?? "" };
      });
    const activeItem = () =>
      page.evaluate(() => {
        const m = document.querySelector("[role=menu]");
        const id = m?.getAttribute("aria-activedescendant");
        return { focusOnMenu: document.activeElement === m, text: id ? document.getElementById(id)?.textContent ?? "(missing)" : "(none)" };
      });
    for (let i = 0; i < 30 && (await focused()).testid !== "account-button"; i++) await page.keyboard.press("Tab");
    check((await focused()).testid === "account-button", "the account button is not reachable by Tab");
    await page.keyboard.press("Enter");
    await page.locator("[role=menu]").waitFor({ timeout: STEP });
    let item = await activeItem();
    check(item.focusOnMenu && item.text.startsWith("Helles Design"), JSON.stringify(item));
    await page.keyboard.press("ArrowDown");
    item = await activeItem();
    check(item.text.startsWith("Meine Einstellungen"), JSON.stringify(item));
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor({ timeout: STEP });
    let f = await focused();
    check(f.inDialog && !f.body, `focus after opening: ${JSON.stringify(f)}`);
    for (const key of [...Array(12).fill("Tab"), ...Array(12).fill("Shift+Tab")]) {
      await page.keyboard.press(key);
      f = await focused();
      check(f.inDialog, `${key} left the dialog: ${JSON.stringify(f)}`);
    }
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached", timeout: STEP });
    f = await focused();
    check(f.testid === "account-button", `focus after Escape: ${JSON.stringify(f)}`);
    // Another dialog, closed by its close button reached by Tab.
    await page.keyboard.press("Enter");
    await page.locator("[role=menu]").waitFor({ timeout: STEP });
    await page.keyboard.press("u");
    check((await activeItem()).text.startsWith("Unternehmenseinstellungen"), JSON.stringify(await activeItem()));
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor({ timeout: STEP });
    check((await focused()).inDialog, "the second dialog did not take the focus");
    const onClose = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Schließen" && !!document.activeElement.closest("[role=dialog] header"));
    for (let i = 0; i < 30 && !(await onClose()); i++) await page.keyboard.press("Tab");
    check(await onClose(), "the close button is not reachable by Tab");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor({ state: "detached", timeout: STEP });
    check((await focused()).testid === "account-button", `focus after the close button: ${JSON.stringify(await focused())}`);
    await noViolations(page);
  } finally {
    await b.close();
  }
});

await test("a project window is bound to its project and shows no sidebar", async () => {
  const b = await browser();
  try {
    const { page } = await desktopPage(b.ctx, null);
    await page.goto(`${site.origin}/?fenster=p-1&lang=de#/company/people`);
    await page.getByTestId("project-not-found").waitFor({ timeout: STEP });
    const [hash, cls, sidebars] = await page.evaluate(() => [location.hash, document.querySelector("[data-testid=workspace]").className, document.querySelectorAll(".sidebar").length]);
    check(hash === "#/project/p-1/files", hash);
    check(cls.includes("is-project-window") && sidebars === 0, `${cls} ${sidebars}`);
    await noViolations(page);
  } finally {
    await b.close();
  }
});

// The state store in the browser kind: the whole state in local storage up to 20,000 records,
// the database's snapshot and journal above, and back again.
await test("browser kind: the state's two stores and the 20,000-record switch", async () => {
  const b = await browser();
  try {
    const { page } = await desktopPage(b.ctx, null);
    const ready = async () => {
      await page.goto(`${site.origin}/?lang=de&e2e=1`);
      await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    };
    const where = () =>
      page.evaluate(async () => {
        const db = await new Promise((r) => {
          const rq = indexedDB.open("tolvenar-projects-state", 1);
          rq.onsuccess = () => r(rq.result);
        });
        const count = (name) => new Promise((r) => { const rq = db.transaction(name).objectStore(name).count(); rq.onsuccess = () => r(rq.result); });
        const head = await new Promise((r) => { const rq = db.transaction("snapshot").objectStore("snapshot").get("state"); rq.onsuccess = () => r(rq.result); });
        const out = { local: localStorage.getItem("tolvenar-projects:v3") !== null, snapshot: await count("snapshot"), journal: await count("journal"), pieces: head?.count ?? 0 };
        db.close();
        return out;
      });
    const change = (fn) => page.evaluate(async (src) => {
      const s = window.__tolvenarTest.state.store;
      s.mutate("Prüfung", new Function("d", src));
      await s.flush();
    }, fn);
    const tasks = () => page.evaluate(() => window.__tolvenarTest.state.store.getState().tasks.map((t) => t.title).join(","));
    await ready();
    // a fresh page starts from the sample company; this test needs one task
    await change(`d.tasks = [{ id: "t1", title: "klein" }]`);
    let w = await where();
    check(w.local && w.snapshot === 0 && w.journal === 0, `small: ${JSON.stringify(w)}`);
    await change(`d.work = Array.from({ length: 20001 }, (_, i) => ({ id: "w" + i, h: 1 }))`);
    await change(`d.tasks[0].title = "groß"`);
    w = await where();
    check(!w.local && w.snapshot >= 2 && w.journal === 1, `large: ${JSON.stringify(w)}`);
    await ready();
    check((await tasks()) === "groß", `after reload: ${await tasks()}`);
    const work = await page.evaluate(async () => {
      await window.__tolvenarTest.state.store.whenHydrated();
      return window.__tolvenarTest.state.store.getState().work.length;
    });
    check(work === 20001, `work ${work}`);
    // the next snapshot leaves only its own pieces beside its head
    await change(`d.work.push(...Array.from({ length: 20001 }, (_, i) => ({ id: "v" + i, h: 2 })))`);
    w = await where();
    check(w.pieces >= 1 && w.snapshot === w.pieces + 1 && w.journal === 0, `second snapshot: ${JSON.stringify(w)}`);
    await change(`d.work = []; d.tasks[0].title = "wieder klein"`);
    w = await where();
    check(w.local && w.snapshot === 0 && w.journal === 0, `small again: ${JSON.stringify(w)}`);
    await ready();
    check((await tasks()) === "wieder klein", `after the second reload: ${await tasks()}`);
    await noViolations(page);
  } finally {
    await b.close();
  }
});

await test("the store as a replica: forwarding, undo in the leader, the leader's state", async () => {
  const b = await browser();
  try {
    const { page } = await desktopPage(b.ctx, null);
    await page.goto(`${site.origin}/?lang=de&e2e=1`);
    await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    const r = await page.evaluate(() => {
      const { store, createStateStore, emptyState } = window.__tolvenarTest.state;
      const leader = createStateStore();
      leader.startWith({ kind: "none" }, null);
      store.adoptLeaderState(leader.getState());
      store.setReplica({
        forward: (c) => leader.applyFromWindow(c),
        undo: () => {
          leader.undo();
          store.adoptLeaderState(leader.getState());
        },
        redo: () => leader.redo(),
        history: () => ({ canUndo: leader.canUndo(), canRedo: leader.canRedo(), undoLabel: leader.undoLabel() }),
      });
      store.mutate("Im Fenster", (d) => void d.tasks.push({ id: "f1", title: "aus dem Fenster" }));
      const forwarded = leader.getState().tasks.map((t) => t.id).join();
      const label = store.undo();
      const after = store.getState().tasks.length;
      store.adoptLeaderState({ ...emptyState(), tasks: [{ id: "h", title: "Haupt" }] });
      return { forwarded, label, after, adopted: store.getState().tasks[0].id, canUndo: store.canUndo() };
    });
    check(JSON.stringify(r) === JSON.stringify({ forwarded: "f1", label: "Im Fenster", after: 0, adopted: "h", canUndo: false }), JSON.stringify(r));
  } finally {
    await b.close();
  }
});

await site.close();
await finish();
