// Browser tests of the automations: the built front end in Debian's chromium, the desktop kind
// against the real command layer. An automation written in the dialog runs for a mail that
// arrives in the state as the pull merges it, through the catch-up with its claims; the included
// attachment automation files a mail into its project, and deleting it asks and can be undone; the
// included configuration file lands in a new project. Runs that loop leave the page answering and
// stop by their button; a run by hand works on the project picked for it; an error notice shows
// as an error and opens its folder.
// usage: node e2e/automations.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { caseRunner } from "./harness.mjs";
import { STEP, check, finish, machineBound, ownWork, quietFor, threadClock, waitFor, worked } from "./runner.mjs";
import { site, state, toast, until, withWorkspace } from "./workspace-page.mjs";

const { test } = caseRunner();

const CODE = `export const manifest = {
  id: "eingang-probe",
  name: "Eingang melden",
  trigger: { event: "mail.received" },
  permissions: ["mail.read"],
};

export default async function (event, tn) {
  tn.log("Mail:", event.mail.subject, tn.xml.get("<a b='1'/>", "/a/@b"));
  tn.notify("Neue Mail " + event.mail.subject);
}
`;

await test("a mail automation written in the dialog runs once for a mail that arrives", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
    await page.getByRole("button", { name: "New automation" }).click();
    const editor = page.getByTestId("au-code");
    await editor.fill(CODE);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await until(page, (s) => s.personalSetup?.[s.me]?.automations?.some((a) => a.id === "eingang-probe"), "the automation is saved");
    // mails that were there before the automation are not its events
    const before = await state(page, (s) => s.mails.length);
    await page.evaluate(() => {
      const at = new Date(Date.now() + 1000).toISOString();
      window.__tolvenarTest.state.store.mutate("pull", (d) => {
        d.mails.push({ id: "m-auto-1", mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: "c-auto-1", direction: "in", from: { name: "Kunde", email: "kunde@bau.example" }, to: [{ name: "Anna Berg", email: "anna@mein-unternehmen.de" }], subject: "Lieferschein 4711", body: "Anbei.", date: at, read: false, done: false, flagged: false, attachments: [] });
      });
    });
    await toast(page, "Eingang melden: Neue Mail Lieferschein 4711");
    await until(page, (s) => (s.automationRuns ?? []).some((r) => r.trigger === "mail.received" && r.status === "ok"), "the run is recorded");
    const runs = await state(page, (s) => s.automationRuns.filter((r) => r.automationId === "eingang-probe").map((r) => [r.trigger, r.subject, r.logs[0], r.target?.id]));
    check(JSON.stringify(runs) === JSON.stringify([["mail.received", "Lieferschein 4711", "Mail: Lieferschein 4711 1", "m-auto-1"]]), `one run for the new mail: ${JSON.stringify(runs)}`);
    check((await state(page, (s) => s.mails.length)) === before + 1, "the mail stays");
    // the next pass leaves the handled mail alone
    await quietFor(3000);
    check((await state(page, (s) => s.automationRuns.filter((r) => r.automationId === "eingang-probe").length)) === 1, "the mail ran once");
    // the run shows in the dialog
    await page.getByRole("button", { name: "Back" }).click().catch(() => undefined);
    await page.getByTestId("au-item").filter({ hasText: "Eingang melden" }).locator(".au-open").click();
    await page.getByTestId("au-runs").getByText("Lieferschein 4711").first().waitFor({ timeout: STEP });
  }),
);

// Mails waiting for a decision: "only from" takes a day typed in the page's language, its button
// usable as soon as the text is a day, before the field is left.
await test("mails waiting for a decision go on only from a day typed as 01.12.2026", () =>
  withWorkspace({}, async ({ page }) => {
    await page.evaluate(() =>
      window.__tolvenarTest.state.store.mutate("e2e", (d) => {
        const oldest = new Date(2026, 10, 20).toISOString();
        const newest = new Date(2026, 11, 5).toISOString();
        (d.automationCursors ??= {})["wartet|mb-anna"] = { automationId: "wartet", mailboxId: "mb-anna", since: oldest, boundary: [], status: "waiting", preview: { count: 3, more: false, oldest, newest, subjects: ["Lieferschein 1"] }, decisions: [], updatedAt: newest };
      }),
    );
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
    const row = page.getByTestId("au-waiting");
    const day = row.getByRole("textbox", { name: "Erst ab Datum" });
    const go = row.getByRole("button", { name: "Erst ab Datum" });
    check((await day.getAttribute("placeholder")) === "TT.MM.JJJJ", `the field's placeholder: ${await day.getAttribute("placeholder")}`);
    check(await go.isDisabled(), "the button is usable before a day is typed");
    for (const [typed, usable] of [["01.12.20", true], ["01.12.202", false], ["31.02.2026", false], ["01.12.2026", true]]) {
      await day.fill(typed);
      await waitFor(async () => (await go.isEnabled()) === usable, `the button after “${typed}” is not ${usable ? "usable" : "disabled"}`);
    }
    check(await day.evaluate((el) => el === document.activeElement), "the field was left");
    await go.click();
    await until(page, (s) => s.automationCursors["wartet|mb-anna"].decisions[0]?.from === new Date(2026, 11, 1).toISOString(), "the decision from 1 December");
  }),
);

await test("the included attachment automation files a mail's attachments once its conversation gets a project; deleting it asks, and undo brings it back", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
    await page.getByTestId("au-builtin").filter({ hasText: "File mail attachments in the project" }).getByRole("button", { name: "Add for me" }).click();
    await until(page, (s) => s.personalSetup?.[s.me]?.automations?.some((a) => a.id === "tolvenar.mail-attachments" && a.manifest.version === "1.2.0"), "the included automation is added");
    // its page shows its settings; the mail itself is to be kept as well
    await page.getByTestId("au-item").filter({ hasText: "File mail attachments in the project" }).locator(".au-open").click();
    await page.getByTestId("au-settings").getByLabel("Add the mail as an .eml file").check();
    await until(page, (s) => s.personalSetup[s.me].automations.find((a) => a.id === "tolvenar.mail-attachments").values?.saveMail === true, "the setting is kept");
    await page.evaluate(() => {
      const store = window.__tolvenarTest.state.store;
      store.mutate("pull", (d) => {
        d.mails.push({ id: "m-att-1", mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: "c-att-1", direction: "in", from: { name: "Statik Huber", email: "huber@statik.example" }, to: [{ name: "Anna Berg", email: "anna@mein-unternehmen.de" }], subject: "Statik Dach", body: "Anbei die Statik.", date: "2026-03-02T08:00:00Z", read: false, done: false, flagged: false, attachments: [{ id: "att-1", name: "statik.pdf", mime: "application/pdf", size: 4, content: btoa("%PDF") }] });
      });
      store.mutate("assign", (d) => void (d.conversations["c-att-1"] = "p1"));
    });
    const filed = (s) => {
      const byId = new Map(s.files.map((f) => [f.id, f]));
      const path = (f) => (f.parentId ? path(byId.get(f.parentId)) + "/" : "") + f.name;
      return s.files.filter((f) => f.rootId === "root:p1" && f.kind === "file" && !f.trashedAt && /statik|Statik Dach/i.test(f.name)).map(path).filter((x) => x.startsWith("Incoming/")).sort();
    };
    await until(page, (s) => (s.automationRuns ?? []).some((r) => r.status !== "running" && r.automationId === "tolvenar.mail-attachments" && r.trigger === "mail.assigned"), "the attachment run is recorded");
    const run = await state(page, (s) => s.automationRuns.find((r) => r.automationId === "tolvenar.mail-attachments"));
    check(run.status === "ok", `the run went through: ${run.error ?? ""}`);
    const paths = await state(page, filed);
    check(JSON.stringify(paths) === JSON.stringify(["Incoming/2026-03-02 - Statik Huber/Statik Dach.eml", "Incoming/2026-03-02 - Statik Huber/statik.pdf"]), `filed into the project: ${JSON.stringify(paths)}`);
    // delete from its page: asked first, then gone, and the notice's undo restores it
    await page.getByTestId("au-delete").click();
    await page.getByText("Delete “\u2068File mail attachments in the project\u2069”?").waitFor({ timeout: STEP });
    await page.getByTestId("confirm-go").click();
    await until(page, (s) => !s.personalSetup[s.me].automations?.some((a) => a.id === "tolvenar.mail-attachments"), "the automation is deleted");
    await page.getByTestId("toast").filter({ hasText: "Automation deleted" }).getByRole("button", { name: "Undo" }).click();
    await until(page, (s) => s.personalSetup[s.me].automations?.find((a) => a.id === "tolvenar.mail-attachments")?.values?.saveMail === true, "undo brings it back with its setting");
  }),
);

await test("the included configuration file is copied into a new project with its entry set, its settings given on its page", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
    await page.getByTestId("au-builtin").filter({ hasText: "Configuration file for new projects" }).getByRole("button", { name: "Add for me" }).click();
    await page.getByTestId("au-item").filter({ hasText: "Configuration file for new projects" }).locator(".au-open").click();
    const settings = page.getByTestId("au-settings");
    await settings.getByLabel("Template file in the company area").fill("Vorlagen/projekt.xml");
    await settings.getByLabel("Target in the project").click();
    await settings.getByLabel("Target in the project").fill("Konfig/projekt.xml");
    await settings.getByLabel("XML place").click();
    await until(page, (s) => s.personalSetup[s.me].automations.find((a) => a.id === "tolvenar.config-file")?.values?.target === "Konfig/projekt.xml", "the settings are kept");
    await page.evaluate(() => {
      window.__tolvenarTest.state.store.mutate("company files", (d) => {
        d.fileRoots.push({ id: "company-e2e", kind: "company", label: "Company" });
        d.files.push({ id: "cv1", rootId: "company-e2e", parentId: null, name: "Vorlagen", kind: "folder" }, { id: "cv2", rootId: "company-e2e", parentId: "cv1", name: "projekt.xml", kind: "file", size: 60, content: { type: "text", text: '<Config>\n  <Entry key="ProjectName" value="" />\n</Config>\n' } });
      });
      window.__tolvenarTest.state.store.mutate("new project", (d) => {
        d.doraduza.push({ id: "p-new", number: "26-099", name: "Neubau Lager", ownerId: d.me, memberIds: [], createdAt: new Date().toISOString() });
        d.fileRoots.push({ id: "root:p-new", kind: "project", projectId: "p-new", label: "Neubau Lager" });
      });
    });
    await until(page, (s) => (s.automationRuns ?? []).some((r) => r.status !== "running" && r.automationId === "tolvenar.config-file"), "the run is recorded");
    const run = await state(page, (s) => s.automationRuns.find((r) => r.automationId === "tolvenar.config-file"));
    check(run.status === "ok" && run.trigger === "project.created", `the run went through: ${run.error ?? ""}`);
    const made = await state(page, (s) => {
      const f = s.files.find((x) => x.rootId === "root:p-new" && x.name === "projekt.xml");
      const parent = f && s.files.find((x) => x.id === f.parentId);
      return f ? [parent?.name, f.content?.text] : null;
    });
    check(JSON.stringify(made) === JSON.stringify(["Konfig", '<Config>\n  <Entry key="ProjectName" value="26-099 Neubau Lager" />\n</Config>\n']), `the file is in the project with its entry set: ${JSON.stringify(made)}`);
  }),
);

// The page's longest task and how long an evaluate takes to come back, while a run goes on.
const LONG_RUN = process.env.TOLVENAR_LONG_RUN === "1";
const loop = (body, target = '"none"') => `export const manifest = { name: "Schleife", trigger: { manual: ${target} } };
export default async function (event, tn) {
  tn.log("los", event.project ? event.project.title : "-");
  ${body}
}
`;
async function writeAndOpen(page, code) {
  await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
  await page.getByRole("button", { name: "New automation" }).click();
  await page.getByTestId("au-code").fill(code);
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await until(page, (s) => s.personalSetup?.[s.me]?.automations?.some((a) => a.manifest.name === "Schleife"), "the automation is saved");
}
// the long tasks with a trace of the page's thread (each task's length and processor time), and
// the page's own lag: how late a 10 ms timer fires at worst
async function watchTasks(page) {
  const clock = await threadClock(page);
  await clock.start();
  await page.evaluate(() => {
    window.__tasks = [];
    window.__lag = 0;
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__tasks.push([Math.round(e.startTime), Math.round(e.duration)]);
    }).observe({ type: "longtask", buffered: false });
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      window.__lag = Math.max(window.__lag, now - last - 10);
      last = now;
    }, 10);
  });
  return clock;
}
// The slowest answer to an evaluate in `seconds`, and every answer's span in the page's clock.
async function answers(page, seconds) {
  const origin = await page.evaluate(() => performance.timeOrigin);
  let worst = 0;
  const spans = [];
  for (const end = Date.now() + seconds * 1000; Date.now() < end; ) {
    const t0 = Date.now();
    await page.evaluate(() => 1);
    const t1 = Date.now();
    worst = Math.max(worst, t1 - t0);
    spans.push([t0 - origin, t1 - origin]);
    await page.waitForTimeout(100);
  }
  return { worst, spans };
}

for (const [what, body] of [
  ["awaits calls that return at once", `for (;;) await tn.notify("x");`],
  ["awaits refused calls", `for (;;) { try { await tn.call("nope", {}); } catch {} }`],
  ["computes without a call", `for (;;) {}`],
]) {
  await test(`a run that ${what} leaves the page answering, and its button stops it`, () =>
    withWorkspace({ lang: "en" }, async ({ page }) => {
      await writeAndOpen(page, loop(body));
      // the same page's answers before the run: what the machine's load alone costs
      const { worst: idle } = await answers(page, 2);
      await page.getByRole("button", { name: "Run now" }).click();
      await page.getByTestId("au-live").getByText("Running …").waitFor({ timeout: STEP });
      // its record is there before it ends, so a crash meanwhile leaves it to be found
      await until(page, (s) => s.automationRuns?.[0]?.name === "Schleife" && s.automationRuns[0].status === "running", "the run is recorded as running");
      const clock = await watchTasks(page);
      const { worst, spans } = await answers(page, LONG_RUN ? 310 : 3);
      const { lag, observed } = await page.evaluate(() => ({ lag: window.__lag, observed: window.__tasks }));
      const traced = await clock.stop();
      const tasks = ownWork(observed, traced);
      // an answer that came late while the page's thread worked less than the bound meanwhile was
      // held by the machine, not by the page
      const bound = 100 + 2 * idle;
      const heldAnswers = spans.filter(([from, to]) => to - from >= bound).map(([from, to]) => [Math.round(to - from), Math.round(worked(traced, from, to))]);
      console.log(`  ${what}: evaluate at most ${worst} ms, timer late at most ${Math.round(lag)} ms, long tasks [at, length, processor time] ${JSON.stringify(tasks)}, late answers [length, the page's work] ${JSON.stringify(heldAnswers)}`);
      // the timer's lag also counts the machine's load; the tasks' processor time is the page's own work
      check(heldAnswers.every(([, work]) => work < bound) && tasks.every(([, , cpu]) => cpu < bound), `the page was held: an evaluate took ${worst} ms (${idle} ms before the run), late answers [length, the page's work] ${JSON.stringify(heldAnswers)}, long tasks ${JSON.stringify(tasks)}`);
      if (!LONG_RUN) await page.getByTestId("au-stop").click();
      await until(page, (s) => (s.automationRuns ?? []).some((r) => r.status !== "running" && r.name === "Schleife"), "the run is recorded");
      const run = await state(page, (s) => s.automationRuns.find((r) => r.name === "Schleife"));
      const want = LONG_RUN ? (body === "for (;;) {}" ? "Interrupted: the automation computed too long without a call" : "Timeout after 300 s") : "Stopped";
      check(run.status === "error" && run.error === want && run.logs[0] === "los -", `the run: ${JSON.stringify([run.status, run.error, run.logs[0]])}`);
      await page.getByTestId("au-live").waitFor({ state: "detached", timeout: STEP });
      if (LONG_RUN) return;
      // the total limit, shortened for the test: the run ends by its time, whatever the loop does
      await page.evaluate(async () => (await window.__tolvenarTest.sandbox()).shortenRunsForTests(2000));
      await page.getByRole("button", { name: "Run now" }).click();
      await until(page, (s) => s.automationRuns.length === 2 && s.automationRuns[0].status === "error", "the second run ends by its time");
      const timed = await state(page, (s) => s.automationRuns[0]);
      check(timed.error === "Timeout after 2 s" && timed.logs[0] === "los -", `the timed run: ${JSON.stringify([timed.status, timed.error, timed.logs[0]])}`);
    }),
  );
}

// An error, a result, a log line and a notice of 16 MiB each: cut before they reach the page.
await test("a run that throws, returns, logs and notifies 16 MiB leaves the page free and keeps each text cut", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    const big = `"X".repeat(16 * 2 ** 20)`;
    await writeAndOpen(page, loop(`tn.log(${big}); tn.notify(${big}); if (event.type) throw new Error(${big}); return ${big};`));
    const clock = await watchTasks(page);
    await page.getByRole("button", { name: "Run now" }).click();
    await until(page, (s) => (s.automationRuns ?? []).some((r) => r.status !== "running" && r.name === "Schleife"), "the run is recorded");
    const { observed } = await page.evaluate(() => ({ observed: window.__tasks }));
    const tasks = ownWork(observed, await clock.stop());
    const run = await state(page, (s) => {
      const r = s.automationRuns.find((x) => x.name === "Schleife");
      return { error: r.error, logs: r.logs, notice: r.notice?.text, size: JSON.stringify(s.automationRuns).length };
    });
    const bound = machineBound(50);
    console.log(`  16 MiB texts: long tasks [at, length, processor time] ${JSON.stringify(tasks)}, record ${run.size} characters`);
    check(tasks.every(([, , cpu]) => cpu < bound), `the page was held: ${JSON.stringify(tasks)} (bound ${bound} ms)`);
    check(run.error?.length === 2000 && run.error.endsWith("…") && run.logs[1]?.length === 2000 && run.logs[1].endsWith("…") && run.notice?.length === 300 && run.size < 20_000, `the texts kept: ${JSON.stringify([run.error?.length, run.logs.map((l) => l.length), run.notice?.length, run.size])}`);
    await toast(page, "Schleife: failed");
  }),
);

await test("an automation's own schedule, and the folder and pattern of its file event, change on its page; a bad schedule is refused", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    // what the page runs cannot reach this file's names: each check names its automation itself
    const save = async (code) => {
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
      await page.getByRole("button", { name: "New automation" }).click();
      await page.getByTestId("au-code").fill(code);
      await page.getByRole("button", { name: "Save", exact: true }).click();
    };
    await save(`export const manifest = { name: "Montags", trigger: { schedule: "0 7 * * 1" } };\nexport default async function () {}\n`);
    await until(page, (s) => !!s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Montags"), "the automation is saved");
    const schedule = page.getByTestId("au-trigger-schedule");
    await schedule.fill("*/15 * * * *");
    await schedule.press("Enter");
    await toast(page, "Trigger saved");
    await until(page, (s) => JSON.stringify(s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Montags").trigger) === JSON.stringify({ schedule: "*/15 * * * *" }), "the new schedule is kept");
    await page.getByTestId("au-trigger-edit").getByText("every 15 minutes").waitFor({ timeout: STEP });
    await schedule.fill("99 * * * *");
    await schedule.press("Enter");
    await toast(page, "Invalid schedule “99 * * * *” (cron: minute hour day month weekday).");
    check((await state(page, (s) => s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Montags").trigger.schedule)) === "*/15 * * * *", "a bad schedule is not kept");
    // the manifest's own schedule again: nothing of the user's is kept
    await schedule.fill("0 7 * * 1");
    await schedule.press("Enter");
    await until(page, (s) => s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Montags").trigger === undefined, "the manifest's schedule stores nothing");

    await page.getByRole("button", { name: "Back" }).click();
    await save(`export const manifest = { name: "Pläne", trigger: { event: "file.created" }, triggers: [{ manual: "file" }] };\nexport default async function () {}\n`);
    await until(page, (s) => !!s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Pläne"), "the file automation is saved");
    await page.getByTestId("au-trigger-folder").fill("Pläne");
    await page.getByTestId("au-trigger-pattern").fill("*.pdf;*.dwg");
    await page.getByTestId("au-trigger-pattern").press("Enter");
    await until(page, (s) => JSON.stringify(s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Pläne").trigger) === JSON.stringify({ event: "file.created", folder: "Pläne", pattern: "*.pdf;*.dwg" }), "folder and pattern are kept");
    await page.getByTestId("au-trigger").selectOption({ label: "By hand (file)" });
    await until(page, (s) => JSON.stringify(s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Pläne").trigger) === JSON.stringify({ manual: "file" }), "the other allowed trigger is kept");
    await page.getByTestId("au-trigger").selectOption({ label: "On a new file" });
    await until(page, (s) => s.personalSetup?.[s.me]?.automations?.find((a) => a.manifest.name === "Pläne").trigger === undefined, "back to the manifest's trigger");
    // a company automation's trigger is changed by whoever may edit templates; others see why not
    await page.evaluate(() =>
      window.__tolvenarTest.state.store.mutate("company", (d) => {
        const def = { ...d.personalSetup[d.me].automations.find((a) => a.manifest.name === "Montags"), id: "auto-firma-montags" };
        d.setup = { ...(d.setup ?? {}), automations: [def], editTemplates: "ids", editTemplatesIds: [], steward: null };
        d.people.find((p) => p.id === d.me).msRoles = [];
      }),
    );
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByTestId("au-item").filter({ hasText: "Company" }).filter({ hasText: "Montags" }).locator(".au-open").click();
    const field = page.getByTestId("au-trigger-schedule");
    await field.waitFor({ timeout: STEP });
    check(((await field.isDisabled()) && (await field.getAttribute("title")) === "Company automations can be created by anyone who may edit templates."), `the field of one I may not change: ${await field.getAttribute("title")}`);
  }),
);

await test("runs tell what they did: done with undo, failed with a way to the automation; a background setting the shell refuses is told once and tried again", () =>
  withWorkspace({ lang: "en" }, async ({ page, ipc }) => {
    ipc.fixed.app_background_set = { err: "no tray here" };
    await writeAndOpen(page, loop(`await tn.task_create({ projectId: event.project.id, title: "Vom Lauf" });`, '"project"').replace("trigger:", 'permissions: ["tasks.write"], trigger:'));
    const wanted = await state(page, (s) => s.doraduza.filter((p) => !p.archived)[0]);
    await page.getByRole("button", { name: "Run now" }).click();
    await toast(page, "Schleife: done");
    await page.getByTestId("toast").filter({ hasText: "Schleife: done" }).getByRole("button", { name: "Undo run", exact: true }).click();
    await until(page, (s) => s.automationRuns?.[0]?.undoneAt && !s.tasks.some((x) => x.title === "Vom Lauf" && !x.deletedAt), "the run's task is taken back");
    check((await state(page, (s) => s.automationRuns[0].target?.id)) === wanted.id, "the run went to the first project, as picked");
    // the shell refused the setting for the state before: said once, with its reason
    await toast(page, "The background mode couldn't be set (no tray here); it is tried again next time.");
    const tries = () => ipc.calls.filter((c) => c === "app_background_set").length;
    const before = tries();
    // a schedule makes the background needed: the changed setting is sent again, and now taken
    delete ipc.fixed.app_background_set;
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "New automation" }).click();
    await page.getByTestId("au-code").fill(`export const manifest = { name: "Stündlich", trigger: { schedule: "@hourly" } };\nexport default async function () { throw new Error("kaputt"); }\n`);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await waitFor(() => tries() > before && ipc.sent.some((x) => x.name === "app_background_set" && JSON.parse(x.body).keep === true), "the new setting is sent");
    await page.getByRole("button", { name: "Run now" }).click();
    await toast(page, "Stündlich: failed – kaputt");
    await page.getByTestId("toast").filter({ hasText: "Stündlich: failed" }).getByRole("button", { name: "Show" }).click();
    await page.getByTestId("au-runs").getByText("kaputt").first().waitFor({ timeout: STEP });
    check((await page.getByTestId("toast").filter({ hasText: "couldn't be set" }).count()) <= 1, "the refusal is told once");
  }),
);

// A notice of an error with a folder: kept by the file layer's ids, shown as an error message
// whose button opens the folder, and again in the run list.
await test("an error notice with its project's folder shows as an error and opens the folder", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    const p = await state(page, (s) => s.doraduza.filter((x) => !x.archived)[0]);
    const folder = await page.evaluate((pid) => {
      const s = window.__tolvenarTest.state.store.getState();
      const roots = new Set(s.fileRoots.filter((r) => r.kind === "project" && r.projectId === pid).map((r) => r.id));
      const f = s.files.find((x) => roots.has(x.rootId) && x.kind === "folder" && !x.parentId && !x.trashedAt);
      return f ? { rootId: f.rootId, id: f.id, name: f.name } : null;
    }, p.id);
    check(!!folder, "the first project has a folder at its top");
    await writeAndOpen(page, loop(`tn.notify("Plan   fehlt", { level: "error", folder: ${JSON.stringify(folder.name)} });`, '"project"'));
    await page.getByRole("button", { name: "Run now" }).click();
    const shown = page.getByTestId("toast").filter({ hasText: "Schleife reports an error: Plan fehlt" });
    await shown.waitFor({ timeout: STEP });
    check((await shown.getAttribute("role")) === "alert" && (await shown.getAttribute("class")).includes("toast-error"), "shown as an error");
    const notice = await state(page, (s) => s.automationRuns.find((r) => r.name === "Schleife").notice);
    check(JSON.stringify(notice) === JSON.stringify({ text: "Plan fehlt", error: true, folder: { rootId: folder.rootId, folderId: folder.id } }), `the notice kept: ${JSON.stringify(notice)}`);
    await page.getByTestId("au-notice").getByText("Plan fehlt").waitFor({ timeout: STEP });
    if (process.env.TOLVENAR_SCREENS) await page.screenshot({ path: `${process.env.TOLVENAR_SCREENS}/automations-error-notice-en.png` });
    await shown.getByRole("button", { name: "Open folder" }).click();
    await waitFor(async () => {
      const r = await page.evaluate(() => window.__tolvenarTest.route.currentRoute());
      return r.projectId === p.id && r.tab === "files" && r.item === folder.id;
    }, "the folder is open");
  }),
);

await test("a run by hand goes to the project picked for it, in German", () =>
  withWorkspace({ lang: "de" }, async ({ page }) => {
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
    await page.getByRole("button", { name: "Neue Automation" }).click();
    await page.getByTestId("au-code").fill(loop("", '"project"'));
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await until(page, (s) => s.personalSetup?.[s.me]?.automations?.some((a) => a.manifest.name === "Schleife"), "the automation is saved");
    const pick = page.getByTestId("au-target");
    const wanted = await state(page, (s) => s.doraduza.filter((p) => !p.archived)[2]);
    await pick.getByRole("searchbox").fill(wanted.name);
    await pick.getByRole("combobox").selectOption({ label: `${wanted.number} ${wanted.name}` });
    await page.getByRole("button", { name: "Jetzt ausführen" }).click();
    await until(page, (s) => (s.automationRuns ?? []).some((r) => r.status !== "running" && r.name === "Schleife"), "the run is recorded");
    const run = await state(page, (s) => s.automationRuns.find((r) => r.name === "Schleife"));
    check(run.status === "ok" && run.target?.id === wanted.id && run.logs[0] === `los ${wanted.number} ${wanted.name}`, `the run: ${JSON.stringify(run)}`);
  }),
);

await test("Run now on a company automation a client saved asks with its code and rights, and runs after the yes", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    // saved for the company through the local interface: nobody has approved it yet
    await page.evaluate(() => window.__tolvenarTest.state.store.mutate("admin", (d) => void (d.people.find((p) => p.id === d.me).msRoles = ["global-admin"])));
    const reply = await page.evaluate(async (code) => {
      const { handle } = await window.__tolvenarTest.api();
      const client = { id: "c1", name: "Werkzeug", scopes: ["read", "write"], confirm: "none", createdAt: "2026-01-01T00:00:00Z", lastUsedAt: null, paired: true };
      return handle({ id: 1, kind: "rest", method: "POST", path: "/api/v1/automations", query: "", headers: {}, body: JSON.stringify({ code, scope: "company" }), client });
    }, loop("", '"project"').replace('"Schleife"', '"Firmenlauf"').replace("trigger:", 'permissions: ["doraduza.read"], trigger:'));
    check(reply.status === 201 || reply.status === 200, `saved: ${JSON.stringify(reply)}`);
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
    await page.getByTestId("au-item").filter({ hasText: "Firmenlauf" }).locator(".au-open").click();
    const wanted = await state(page, (s) => s.doraduza.filter((p) => !p.archived)[1]);
    await page.getByTestId("au-target").getByRole("combobox").selectOption({ label: `${wanted.number} ${wanted.name}` });
    await page.getByRole("button", { name: "Run now" }).click();
    await page.getByText("Approve “Firmenlauf” for yourself and run it?").waitFor({ timeout: STEP });
    await page.getByText("May: doraduza.read").waitFor({ timeout: STEP });
    check((await page.locator(".dialog .confirm-code").textContent()).includes('name: "Firmenlauf"'), "the code is shown to approve");
    if (process.env.TOLVENAR_SCREENS) await page.screenshot({ path: `${process.env.TOLVENAR_SCREENS}/automations-consent-en.png` });
    // no: nothing runs, nothing approved
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.waitForTimeout(500);
    check((await state(page, (s) => (s.automationRuns ?? []).length)) === 0, "no run after the no");
    await page.getByRole("button", { name: "Run now" }).click();
    await page.getByTestId("confirm-go").click();
    await until(page, (s) => (s.automationRuns ?? []).some((r) => r.status !== "running" && r.name === "Firmenlauf"), "the run is recorded");
    const run = await state(page, (s) => s.automationRuns.find((r) => r.name === "Firmenlauf"));
    check(run.status === "ok" && run.trigger === "manual" && run.target?.id === wanted.id, `the run: ${JSON.stringify([run.status, run.trigger, run.error, run.target])}`);
    check(await state(page, (s) => Object.keys(s.personalSetup[s.me].automationApprovals ?? {}).length === 1), "approved for me");
  }),
);

await site.close();
finish();
process.exit(0);
