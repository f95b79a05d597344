// Browser test of mail rows as drag sources of the frame's drag engine: the built front end in
// Debian's chromium (desktop kind, the real tolvenar-invoke behind the loopback IPC server). A
// conversation dropped on a project row of the sidebar is assigned to it, undoably; dropped on a
// task (the tasks tab springs open on the way), it is pinned to the task.
// usage: node e2e/mail-drag.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { STEP, check, finish, test } from "./runner.mjs";
import { site, state, toast, undo, until, withWorkspace } from "./workspace-page.mjs";

const row = (page, subject) => page.getByTestId("mail-row").filter({ hasText: subject }).first();
const middle = async (loc) => {
  await loc.waitFor({ timeout: STEP });
  const b = await loc.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
};

// A mouse drag from the middle of one element through the middles of the others, in steps; each
// stop is looked up when the pointer gets there (a tab on the way may spring open a view).
async function dragVia(page, from, ...stops) {
  let at = await middle(from);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  for (const stop of stops) {
    const to = await middle(stop);
    for (let i = 1; i <= 8; i++) await page.mouse.move(at.x + ((to.x - at.x) * i) / 8, at.y + ((to.y - at.y) * i) / 8);
    at = to;
  }
  await page.mouse.up();
}

await test("a mail row dropped on a project row assigns its conversation, and undo takes it back", () =>
  withWorkspace({ hash: "/personal/mail" }, async ({ page }) => {
    const kita = row(page, "Kita Süd: Termin Bauausschuss");
    await kita.waitFor({ timeout: STEP });
    await dragVia(page, kita, page.getByTestId("sidebar-project").filter({ hasText: "Neubau Kita Süd" }));
    await toast(page, "„Kita Süd: Termin Bauausschuss“ → Neubau Kita Süd");
    await until(page, (s) => s.conversations["c-kita"] === s.doraduza.find((p) => p.name === "Neubau Kita Süd").id, "the conversation was not assigned");
    check(!(await page.locator("[data-drop-over]").count()), "a drop mark stayed");
    await undo(page);
    await until(page, (s) => !s.conversations["c-kita"], "the assignment was not undone");
    // a short press is still a click that opens the mail
    await kita.click();
    await page.getByText("Der Termin ist auf Dienstag 10 Uhr verschoben.").first().waitFor({ timeout: STEP });
  }),
);

await test("a mail row dropped on a folder moves its conversation there, undoably; the sent items take no drop", () =>
  withWorkspace({ hash: "/personal/mail" }, async ({ page }) => {
    const kita = row(page, "Kita Süd: Termin Bauausschuss");
    await kita.waitFor({ timeout: STEP });
    await dragVia(page, kita, page.locator('[data-folder="mb-anna:sent"]'));
    const folder = await state(page, (s) => s.mails.find((m) => m.id === "m-k1").folderId);
    check(folder === "mb-anna:inbox", `the sent items took the drop: ${folder}`);
    await dragVia(page, kita, page.locator('[data-folder="mb-anna:archive"]'));
    await toast(page, "Verschoben");
    await until(page, (s) => s.mails.find((m) => m.id === "m-k1").folderId === "mb-anna:archive", "the conversation did not move to the archive");
    check(!(await page.locator("[data-drop-over]").count()), "a drop mark stayed");
    await undo(page);
    await until(page, (s) => s.mails.find((m) => m.id === "m-k1").folderId === "mb-anna:inbox", "the move was not undone");
  }),
);

await test("a mail row held over the tasks tab opens it and dropped on a task pins the mail there", () =>
  withWorkspace({ hash: "/project/p1/mail", lang: "en" }, async ({ page }) => {
    const mail = row(page, "Brandschutzplan");
    await mail.waitFor({ timeout: STEP });
    await dragVia(page, mail, page.getByRole("tab", { name: /Tasks/ }).first(), page.getByTestId("task-card").filter({ hasText: "Aufgabe 1" }).first());
    await toast(page, "Pinned to “Aufgabe 1”");
    await until(page, (s) => s.tasks.find((x) => x.title === "Aufgabe 1" && x.projectId === "p1").attachments.some((a) => a.conversationId === "c-rathaus"), "the mail was not pinned to the task");
  }),
);

await site.close();
finish();
process.exit(0);
