// Browser tests of task editing on the desktop: the task's page beside the board, the keys on a
// focused card or row, the task menu and the selection's menu; the built front end in Debian's
// chromium over the real command layer.
// usage: node e2e/tasks.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";

import { STEP, check, finish, settle, test, waitFor } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";
import { site, state, toast, undo, until, withWorkspace } from "./workspace-page.mjs";

const SHOTS = process.env.TOLVENAR_SHOTS;
const task = (page, title) => page.getByTestId("task-card").filter({ has: page.getByText(title, { exact: true }) }).first();
const find = (id) => new Function("s", `return s.tasks.find((t) => t.id === "${id}")`);
const holds = (id, body) => new Function("s", `const t = s.tasks.find((x) => x.id === "${id}"); return !!t && (${body});`);
// a menu entry, and one of its submenu's
async function pick(page, ...path) {
  for (const [i, label] of path.entries()) {
    const item = page.locator(".menu .menu-item").filter({ has: page.locator(":scope > .menu-label", { hasText: new RegExp(`^${label}$`) }) }).last();
    if (i < path.length - 1) await item.hover();
    else await item.click();
  }
}

for (const lang of ["de", "en"]) {
  const de = lang === "de";
  await test(`a click opens the task's page; its title, status, due date, colour, checklist, comment and time change the task, each undoable (${lang})`, () =>
    withWorkspace({ lang, hash: "/project/p1/tasks", state: workspaceState({ lang }) }, async ({ page }) => {
      await task(page, de ? "Aufgabe 1" : "Task 1").click();
      const pg = page.getByTestId("task-page");
      await pg.waitFor({ timeout: STEP });
      await page.waitForFunction(() => location.hash.includes("item=t1"), null, { timeout: STEP });
      const title = pg.getByTestId("task-title");
      await title.fill(de ? "Angebot prüfen" : "Check quote");
      await title.press("Enter");
      await until(page, holds("t1", `t.title === "${de ? "Angebot prüfen" : "Check quote"}" && t.history.some((h) => h.text.includes("${de ? "Umbenannt" : "Renamed"}"))`), "not renamed");
      await task(page, de ? "Angebot prüfen" : "Check quote").waitFor({ timeout: STEP });
      if (!de) {
        await pg.getByTestId("page-checklist-add").fill("Call client");
        await pg.getByTestId("page-checklist-add").press("Enter");
        const due = pg.getByTestId("page-due");
        await due.fill("2031-05-07");
        await due.press("Enter");
        await until(page, holds("t1", `t.due === "2031-05-07"`), "due date");
        const shown = await page.evaluate(() => new Intl.DateTimeFormat("en-US", { day: "2-digit", month: "2-digit", year: "numeric" }).format(new Date(2031, 4, 7)));
        // the field shows the stored date once the page has drawn the change
        await settle(async () => (await due.inputValue()) === shown);
        check((await due.inputValue()) === shown, `the due date reads ${await due.inputValue()}`);
        await pg.getByTestId("page-comment").fill("Waiting for the plans.");
        await pg.getByRole("button", { name: "Comment", exact: true }).click();
        await until(page, holds("t1", "t.comments.length === 1"), "comment");
        check(!/\b(tv|tk)\.[a-z]/.test(await pg.innerText()), "a raw key on the page");
        await pg.evaluate((el) => (el.scrollTop = 0));
        if (SHOTS) await page.screenshot({ path: join(SHOTS, "task-page-en.png") });
        return;
      }
      await pg.getByTestId("page-status").selectOption({ label: "Prüfung" });
      await until(page, holds("t1", `t.bucketId === "b1-4"`), "status");
      // dates follow the page's language, not the browser's (en-US here)
      const due = pg.getByTestId("page-due");
      check((await due.getAttribute("placeholder")) === "TT.MM.JJJJ", "the due field's placeholder");
      await due.fill("7.5.2031");
      await due.press("Enter");
      await until(page, holds("t1", `t.due === "2031-05-07"`), "due date");
      await settle(async () => (await due.inputValue()) === "07.05.2031");
      check((await due.inputValue()) === "07.05.2031", `the due date reads ${await due.inputValue()}`);
      await pg.getByTestId("page-reminder").fill("6.5.2031");
      await pg.getByTestId("page-reminder").press("Tab");
      await until(page, holds("t1", `new Date(t.reminder).getTime() === new Date(2031, 4, 6, 9).getTime()`), "reminder on its day at nine");
      await settle(async () => (await pg.getByTestId("page-reminder-time").inputValue()) === "09:00");
      check((await pg.getByTestId("page-reminder-time").inputValue()) === "09:00", "the reminder's time");
      const [day, time] = [await pg.getByTestId("page-reminder").boundingBox(), await pg.getByTestId("page-reminder-time").boundingBox()];
      check(Math.abs(day.y - time.y) < 2 && day.x + day.width <= time.x, "the reminder's day and time stack");
      await due.fill("31.2.2031");
      await due.press("Enter");
      await toast(page, "Datum nicht erkannt");
      check((await due.inputValue()) === "07.05.2031" && (await state(page, find("t1"))).due === "2031-05-07", "a refused date changed the task");
      await pg.getByRole("radio", { name: "Rot" }).click();
      await until(page, holds("t1", `t.color === "red"`), "colour");
      await pg.getByTestId("page-priority").selectOption("urgent");
      await pg.getByTestId("page-assign").selectOption({ label: "Mira Stein" });
      await until(page, holds("t1", `t.priority === "urgent" && t.assigneeIds.includes("u3")`), "priority and assignee");
      await pg.getByTestId("page-checklist-add").fill("Statik anfragen");
      await pg.getByTestId("page-checklist-add").press("Enter");
      await pg.getByRole("checkbox", { name: "Statik anfragen" }).check();
      await until(page, holds("t1", `t.checklist.length === 1 && t.checklist[0].done`), "checklist");
      // typed notes change the task once, when the field is left
      const before = await page.evaluate(() => window.__tolvenarTest.state.store.getState().tasks.find((t) => t.id === "t1").notes);
      await pg.getByTestId("page-notes").pressSequentially("Pläne bis Freitag", { delay: 5 });
      check((await state(page, find("t1"))).notes === before, "the notes changed before the field was left");
      await pg.getByTestId("page-comment").click();
      await until(page, holds("t1", `t.notes === "Pläne bis Freitag"`), "notes");
      await pg.getByTestId("page-comment").fill("Statik kommt Montag.");
      await pg.getByRole("button", { name: "Kommentieren" }).click();
      await until(page, holds("t1", `t.comments.length === 1`), "comment");
      await pg.getByTestId("page-time-from").fill("09:00");
      await pg.getByTestId("page-time-to").fill("10:30");
      await pg.getByTestId("page-time-add").click();
      await until(page, (s) => s.activities.some((a) => a.taskId === "t1" && a.end && new Date(a.end) - new Date(a.start) === 90 * 60_000), "time added later");
      // the toasts of these changes hide nothing of the page or the time bar: scrolled to its
      // end, the page's last control shows whole
      await pg.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await waitFor(
        () =>
          pg.evaluate((el) => {
            const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
            const box = (x) => x.getBoundingClientRect();
            const last = box([...el.querySelectorAll("button, input, select, textarea")].filter((c) => c.offsetParent).at(-1));
            const toasts = [...document.querySelectorAll("[data-testid=toast]")].map(box);
            const bar = document.querySelector("[data-testid=time-bar]");
            el.scrollTop = el.scrollHeight;
            return toasts.length > 0 && last.bottom <= box(el).bottom && toasts.every((t) => apart(t, last) && apart(t, box(el)) && (!bar || apart(t, box(bar))));
          }),
        "a toast covers the task page or the time bar",
      );
      check(!/\b(tv|tk)\.[a-z]/.test(await pg.innerText()), "a raw key on the page");
      await pg.evaluate((el) => (el.scrollTop = 0));
      if (SHOTS) await page.screenshot({ path: join(SHOTS, "task-page-de.png") });
      // each change is its own step: undo takes back the time, then the comment
      await undo(page);
      await until(page, (s) => !s.activities.some((a) => a.taskId === "t1" && a.end && new Date(a.end) - new Date(a.start) === 90 * 60_000), "time not undone");
      await undo(page);
      await until(page, holds("t1", `t.comments.length === 0 && t.notes === "Pläne bis Freitag"`), "comment not undone alone");
      await pg.getByTestId("task-page-close").click();
      await pg.waitFor({ state: "detached", timeout: STEP });
    }),
  );
}

await test("keys on a focused card: Enter opens, F2 renames, Space selects, Delete deletes; Shift+F10 opens the task's menu", () =>
  withWorkspace({ hash: "/project/p1/tasks" }, async ({ page }) => {
    const card = task(page, "Aufgabe 1");
    await card.focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("task-page").waitFor({ timeout: STEP });
    await card.focus();
    await page.keyboard.press("F2");
    const title = page.getByTestId("task-title");
    await page.waitForFunction(() => document.activeElement?.dataset?.testid === "task-title", null, { timeout: STEP });
    await page.keyboard.type("Neu benannt");
    await page.keyboard.press("Enter");
    await until(page, holds("t1", `t.title === "Neu benannt"`), "F2 did not rename");
    check((await title.inputValue()) === "Neu benannt", "the title field");
    // the opened task is selected; Space adds the focused card; Delete deletes both in one step
    await task(page, "Aufgabe 2").focus();
    await page.keyboard.press(" ");
    await page.getByTestId("task-selection").filter({ hasText: "2 ausgewählt" }).waitFor({ timeout: STEP });
    await page.keyboard.press("Delete");
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").deleted && s.tasks.find((t) => t.id === "t2").deleted, "not both deleted");
    await undo(page);
    await until(page, (s) => !s.tasks.find((t) => t.id === "t1").deleted && !s.tasks.find((t) => t.id === "t2").deleted, "the deletion was not one step");
    // Delete on one focused card deletes that card alone
    await task(page, "Aufgabe 3").focus();
    await page.keyboard.press("Delete");
    await until(page, (s) => s.tasks.find((t) => t.id === "t3").deleted && !s.tasks.find((t) => t.id === "t1").deleted, "Delete on the focused card");
    await toast(page, "gelöscht");
    // Shift+F10 opens the menu; its status entry moves the task
    await task(page, "Aufgabe 4").focus();
    await page.keyboard.press("Shift+F10");
    await page.getByRole("menu").waitFor({ timeout: STEP });
    await pick(page, "Verschieben nach", "Wartet extern");
    await until(page, holds("t4", `t.bucketId === "b1-3"`), "the menu did not move the task");
  }),
);

await test("the menus: a row's menu and the selection's move, assign, colour, copy and cut", () =>
  withWorkspace({ hash: "/project/p1/tasks" }, async ({ page }) => {
    await page.getByRole("button", { name: "Tabelle" }).click();
    const row = (title) => page.getByTestId("task-row").filter({ has: page.getByText(title, { exact: true }) }).first();
    await row("Aufgabe 1").click({ button: "right" });
    await pick(page, "Farbe", "Grün");
    await until(page, holds("t1", `t.color === "green"`), "colour from the row menu");
    await row("Aufgabe 2").click({ button: "right" });
    await pick(page, "Zuweisen", "Mira Stein");
    await until(page, holds("t2", `t.assigneeIds.includes("u3")`), "assign from the row menu");
    // two rows selected: the selection's menu changes both, each change one undo step
    await row("Aufgabe 1").click();
    await row("Aufgabe 2").click({ modifiers: ["Control"] });
    await page.getByTestId("task-selection").click();
    await pick(page, "Verschieben nach", "Prüfung");
    await until(page, (s) => ["t1", "t2"].every((id) => s.tasks.find((t) => t.id === id).bucketId === "b1-4"), "the selection did not move");
    await row("Aufgabe 2").click({ button: "right" });
    await pick(page, "Farbe", "Blau");
    await until(page, (s) => ["t1", "t2"].every((id) => s.tasks.find((t) => t.id === id).color === "blue"), "the selection's colour");
    await undo(page);
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").color === "green" && s.tasks.find((t) => t.id === "t2").color === "default", "colour not undone in one step");
    await page.getByTestId("task-selection").click();
    await pick(page, "Kopieren");
    await toast(page, "2 Aufgaben");
    await row("Aufgabe 5").focus();
    await page.keyboard.press("Control+v");
    await until(page, (s) => s.tasks.filter((t) => t.projectId === "p1" && !t.deleted).length === 7, "the copies were not pasted");
    // cut into another project: copies there, deletes here
    await page.getByTestId("task-selection").click();
    await pick(page, "Ausschneiden");
    await page.evaluate(() => (location.hash = "#/project/p2/tasks"));
    // the paste goes into the project shown: wait until the first project's rows are gone
    const rows = page.getByTestId("task-row");
    await waitFor(async () => (await rows.count()) > 0 && (await page.locator("[data-testid=task-row][data-id=t5]").count()) === 0, "the second project's tasks shown");
    await rows.first().focus();
    await page.keyboard.press("Control+v");
    await until(page, (s) => s.tasks.filter((t) => t.projectId === "p2" && !t.deleted).length === 7 && s.tasks.find((t) => t.id === "t1").deleted, "the cut tasks did not move");
  }),
);

await site.close();
finish();
process.exit(0);
