// Browser tests of the project and task views: the built front end in Debian's chromium, the
// desktop kind talking to the real command layer through the loopback server (state saved and
// loaded by `tolvenar-invoke`), driven with the mouse and keyboard as a person would.
// usage: node e2e/workspace.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";

import { screenFaults } from "./onscreen.mjs";
import { STEP, check, finish, quietFor, settle, test, waitFor } from "./runner.mjs";
import { isoDay, workspaceState } from "./workspace-fixture.mjs";
import { drag, reloadKeeps, site, state, toast, undo, until, withWorkspace } from "./workspace-page.mjs";

const SHOTS = process.env.TOLVENAR_SHOTS;

for (const noIdle of [false, true]) {
  const tag = noIdle ? " (without idle callbacks)" : "";

  await test(`the project list sorts, searches, selects and archives with undo${tag}`, () =>
    withWorkspace({ noIdle }, async ({ page }) => {
      const rows = page.getByTestId("project-row");
      await rows.first().waitFor({ timeout: STEP });
      check((await rows.count()) === 6, `rows ${await rows.count()}`);
      await page.locator(".pj-groups .chip-count").first().waitFor({ timeout: STEP });
      check((await page.locator(".pj-groups .chip-count").allInnerTexts()).join(",") === "6,0,0,0", `the group counts ${(await page.locator(".pj-groups .chip-count").allInnerTexts()).join(",")}`);
      check((await rows.first().innerText()).includes("26-001") || (await rows.first().innerText()).includes("-001"), "sorted by number");
      await page.getByRole("columnheader", { name: /Nummer/ }).click();
      check((await rows.first().innerText()).includes("-006"), "descending after the second click");
      await page.getByPlaceholder("Projekte durchsuchen").fill("muhlweg");
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=project-row]").length === 1, null, { timeout: STEP });
      await page.getByPlaceholder("Projekte durchsuchen").fill("");
      await page.locator(".view").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+a");
      await page.getByTestId("selection-menu").filter({ hasText: "6 ausgewählt" }).waitFor({ timeout: STEP });
      await page.keyboard.press("Escape");
      await page.getByTestId("selection-menu").waitFor({ state: "detached", timeout: STEP });
      await rows.filter({ hasText: "Brücke Mühlweg" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Archivieren" }).click();
      await toast(page, "Brücke Mühlweg archiviert");
      await until(page, (s) => s.doraduza.find((p) => p.id === "p4").archived === true, "not archived");
      check((await rows.count()) === 5, "the archived project is still listed");
      await undo(page);
      await until(page, (s) => !s.doraduza.find((p) => p.id === "p4").archived, "the archive was not undone");
      await page.getByRole("button", { name: "Board" }).click();
      await page.getByTestId("board-active").getByTestId("project-card").first().waitFor({ timeout: STEP });
    }),
  );
}

await test("a new project suggests the next number of its scheme and creates it, undoable, kept after a reload", () =>
  withWorkspace({}, async ({ page }) => {
    await page.getByTestId("new-project").click();
    // the source step holds only the source; name and number are the project step's
    check(!(await page.getByTestId("np-name").count()), "the source step repeats the project's fields");
    await page.getByRole("button", { name: "Weiter" }).click();
    const yy = String(new Date().getFullYear() % 100);
    const next = `${yy}-007`;
    await page.getByTestId("np-next").filter({ hasText: `nächste freie: ${next}` }).waitFor({ timeout: STEP });
    check((await page.getByTestId("np-number").inputValue()) === next, "the number field follows the scheme");
    // the colours are named in the page's language
    const swatches = await page.locator(".np-swatch").evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));
    check(swatches.includes("Blau") && swatches.includes("Grau") && !swatches.includes("blue"), `the colours are named ${swatches.join(", ")}`);
    await page.getByTestId("np-name").fill("Lager/Halle");
    await page.getByTestId("np-create").click();
    await page.getByTestId("np-problem").filter({ hasText: "Diese Zeichen gehen in Ordnernamen nicht: /" }).waitFor({ timeout: STEP });
    await page.getByTestId("np-name").fill("Lagerhalle Ost");
    await page.getByTestId("np-create").click();
    await toast(page, "Projekt angelegt");
    await until(page, (s) => s.doraduza.some((p) => p.name === "Lagerhalle Ost" && p.number === `${String(new Date().getFullYear() % 100)}-007`), "not created");
    await page.waitForFunction(() => location.hash.startsWith("#/project/") && location.hash.includes("/files"), null, { timeout: STEP });
    await undo(page);
    await until(page, (s) => !s.doraduza.some((p) => p.name === "Lagerhalle Ost"), "creation not undone");
    await page.keyboard.press("Control+y");
    await until(page, (s) => s.doraduza.some((p) => p.name === "Lagerhalle Ost"), "creation not redone");
    await reloadKeeps(page, (s) => s.doraduza.some((p) => p.name === "Lagerhalle Ost"), "the new project");
  }),
);

await test("a board drag moves a task to another status, undoable, kept after a reload", () =>
  withWorkspace({ hash: "/project/p1/tasks" }, async ({ page }) => {
    const card = page.getByTestId("column-b1-1").getByTestId("task-card").filter({ hasText: "Aufgabe 1" });
    await card.waitFor({ timeout: STEP });
    await drag(page, card, page.getByTestId("column-b1-2"));
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").bucketId === "b1-2", "the task did not move");
    await page.getByTestId("column-b1-2").getByTestId("task-card").filter({ hasText: "Aufgabe 1" }).waitFor({ timeout: STEP });
    await undo(page);
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").bucketId === "b1-1", "the move was not undone");
    await drag(page, page.getByTestId("column-b1-1").getByTestId("task-card").filter({ hasText: "Aufgabe 1" }), page.getByTestId("column-b1-3"));
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").bucketId === "b1-3", "the second move");
    await reloadKeeps(page, (s) => s.tasks.find((t) => t.id === "t1").bucketId === "b1-3", "the moved task");
  }),
);

await test("a project without statuses shows the columns it gets, its tasks in the start column, and a drop there makes them", () => {
  const fixture = workspaceState();
  fixture.buckets = fixture.buckets.filter((b) => b.projectId !== "p1");
  return withWorkspace({ hash: "/project/p1/tasks", state: fixture }, async ({ page }) => {
    const columns = page.getByTestId("task-board").locator("section.tv-col");
    const column = (name) => page.getByTestId("task-board").getByLabel(name, { exact: true });
    await column("Zu erledigen").getByTestId("task-card").filter({ hasText: "Aufgabe 1" }).waitFor({ timeout: STEP });
    const names = await columns.evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));
    check(names.join(",") === "Backlog,Zu erledigen,In Bearbeitung,Wartet extern,Prüfung,Abgeschlossen", `the columns ${names.join(",")}`);
    check((await column("Zu erledigen").getByTestId("task-card").count()) === 5 && (await page.getByTestId("task-card").count()) === 5, "every task in the start column");
    await drag(page, column("Zu erledigen").getByTestId("task-card").filter({ hasText: "Aufgabe 1" }), column("In Bearbeitung"));
    await until(page, (s) => s.buckets.some((b) => b.projectId === "p1" && b.name === "In Bearbeitung" && s.tasks.find((t) => t.id === "t1").bucketId === b.id), "the drop made no statuses");
    await column("In Bearbeitung").getByTestId("task-card").filter({ hasText: "Aufgabe 1" }).waitFor({ timeout: STEP });
  });
});

await test("a drop on Überfällig changes nothing and says why", () =>
  withWorkspace({ hash: "/company/tasks" }, async ({ page }) => {
    await page.getByLabel("Gruppieren nach").selectOption("due");
    const before = await state(page, (s) => JSON.stringify(s.tasks.find((t) => t.id === "t5")));
    const card = page.getByTestId("task-card").filter({ has: page.getByText("Aufgabe 5", { exact: true }) }).first();
    await card.waitFor({ timeout: STEP });
    await drag(page, card, page.getByTestId("column-overdue"));
    await toast(page, "Überfällig ergibt sich aus dem Datum");
    check((await state(page, (s) => JSON.stringify(s.tasks.find((t) => t.id === "t5")))) === before, "the task changed");
    // a drop on "today" sets the date
    await drag(page, page.getByTestId("task-card").filter({ has: page.getByText("Aufgabe 5", { exact: true }) }).first(), page.getByTestId("column-today"));
    const today = isoDay(new Date());
    await until(page, new Function("s", `return s.tasks.find((t) => t.id === "t5").due === "${today}"`), "not due today");
  }),
);

await test("quick-add: “Angebot morgen #26-001” gives “Angebot”, due tomorrow, in that project", () =>
  withWorkspace({ hash: "/company/tasks" }, async ({ page }) => {
    const yy = String(new Date().getFullYear() % 100);
    const input = page.getByTestId("quick-add");
    await input.fill(`Angebot morgen #${yy}-002`);
    await page.getByTestId("chip-due").waitFor({ timeout: STEP });
    await page.getByTestId("chip-project").filter({ hasText: "Neubau Kita Süd" }).waitFor({ timeout: STEP });
    await input.press("Enter");
    const d = new Date();
    d.setDate(d.getDate() + 1);
    await until(page, new Function("s", `return s.tasks.some((t) => t.title === "Angebot" && t.due === "${isoDay(d)}" && t.projectId === "p2")`), "no such task");
    await settle(async () => (await input.inputValue()) === "");
    check((await input.inputValue()) === "", "the composer was not emptied");
    await undo(page);
    await until(page, (s) => !s.tasks.some((t) => t.title === "Angebot"), "quick-add not undone");
  }),
);

// A mouse drag in many small steps to a point (the board hands its drag to the frame's outside it).
async function dragTo(page, from, x, y, steps = 20) {
  const a = await from.boundingBox();
  const x0 = a.x + a.width / 2;
  const y0 = a.y + a.height / 2;
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(x0 + ((x - x0) * i) / steps, y0 + ((y - y0) * i) / steps);
  await page.mouse.up();
}
const middle = async (loc) => {
  const b = await loc.boundingBox();
  return [b.x + b.width / 2, b.y + b.height / 2];
};

await test("a task dragged off the board onto a project row moves there; a project on a row pins it; both undoable", () =>
  withWorkspace({ hash: "/project/p1/tasks" }, async ({ page }) => {
    const card = page.getByTestId("column-b1-1").getByTestId("task-card").filter({ hasText: "Aufgabe 1" });
    await card.waitFor({ timeout: STEP });
    const row = page.getByTestId("sidebar-project").filter({ hasText: "Neubau Kita Süd" });
    await dragTo(page, card, ...(await middle(row)));
    await toast(page, "„Aufgabe 1“ → Neubau Kita Süd");
    await until(page, (s) => s.tasks.some((t) => t.title === "Aufgabe 1" && t.projectId === "p2" && t.bucketId === "b2-1" && !t.deleted) && s.tasks.find((t) => t.id === "t1").deleted, "the task did not move");
    await undo(page);
    await until(page, (s) => !s.tasks.find((t) => t.id === "t1").deleted && !s.tasks.some((t) => t.title === "Aufgabe 1" && t.projectId === "p2"), "the move was not undone");
    await dragTo(page, page.getByTestId("sidebar-project").filter({ hasText: "Umbau Rathaus" }), ...(await middle(row)));
    await toast(page, "Angeheftet");
    await page.getByTestId("sidebar-group-pinned").filter({ hasText: "Umbau Rathaus" }).waitFor({ timeout: STEP });
  }),
);

await test("Ctrl+C on a task writes “title: link” and the token span; pasting it back copies it; pasted markup runs nothing", () =>
  withWorkspace({ hash: "/project/p1/tasks" }, async ({ page }) => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
    const card = page.getByTestId("column-b1-1").getByTestId("task-card").filter({ hasText: "Aufgabe 1" });
    await card.waitFor({ timeout: STEP });
    await card.focus();
    await page.keyboard.press("Control+c");
    await toast(page, "„Aufgabe 1“ kopiert");
    const read = () =>
      page.evaluate(async () => {
        const [item] = await navigator.clipboard.read();
        const get = async (type) => (item.types.includes(type) ? (await item.getType(type)).text() : "");
        return { text: await get("text/plain"), html: await get("text/html") };
      });
    let clip;
    await waitFor(async () => /#\/project\/p1\/tasks\?item=t1$/.test((clip = await read().catch((e) => ({ text: String(e), html: "" }))).text), "the task's link on the clipboard");
    check(/^Aufgabe 1: .+#\/project\/p1\/tasks\?item=t1$/.test(clip.text), `text ${clip.text}`);
    check(/data-tolvenar-clip="clip-[^"]+"/.test(clip.html) && clip.html.includes(">Aufgabe 1</a>"), `html ${clip.html}`);
    const count = (s) => s.tasks.filter((t) => t.title === "Aufgabe 1" && !t.deleted).length;
    await card.focus();
    await page.keyboard.press("Control+v");
    await until(page, (s) => s.tasks.filter((t) => t.title === "Aufgabe 1" && !t.deleted).length === 2, "the paste did not copy the task");
    check((await state(page, count)) === 2, "pasted more than once");
    await undo(page);
    await until(page, (s) => s.tasks.filter((t) => t.title === "Aufgabe 1" && !t.deleted).length === 1, "the paste was not undone");
    // foreign markup: its text becomes a task, its markup runs nothing
    await page.evaluate(async () => {
      const html = '<img src=x onerror="window.__pwned=1"><b onmouseover="window.__pwned=2">Angebot prüfen</b>';
      await navigator.clipboard.write([new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }), "text/plain": new Blob(["Angebot prüfen"], { type: "text/plain" }) })]);
    });
    await card.focus();
    await page.keyboard.press("Control+v");
    await until(page, (s) => s.tasks.some((t) => t.title === "Angebot prüfen" && t.projectId === "p1"), "the foreign text was not pasted");
    await quietFor(300);
    check((await page.evaluate(() => window.__pwned)) === undefined, "pasted markup ran");
    check((await page.locator("img[src=x]").count()) === 0, "pasted markup reached the page");
  }),
);

for (const lang of ["de", "en"]) {
  const de = lang === "de";
  await test(`a new project from a template takes its links, contact suggestions, properties and roles from their steps (${lang})`, () =>
    withWorkspace({ lang, state: workspaceState({ lang, templates: true }) }, async ({ page }) => {
      await page.getByTestId("new-project").click();
      const dlg = page.getByRole("dialog");
      const step = (name) => dlg.getByRole("button", { name: new RegExp(`^\\S*\\s*${name}$`) }).click();
      await step(de ? "Projekt" : "Project");
      await page.getByTestId("np-name").fill(de ? "Vermessung Hafen" : "Harbour survey");
      await step(de ? "Verknüpfungen" : "Links");
      await dlg.getByRole("checkbox", { name: de ? "Teams-Kanal anlegen" : "Create a Teams channel" }).uncheck();
      await step(de ? "Automationen" : "Automations");
      await page.getByTestId("np-suggestions").selectOption("off");
      await step(de ? "Angaben" : "Details");
      await page.getByTestId("np-var-ort").fill("Kiel");
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `new-project-details-${lang}.png`) });
      check(!/\b(prj|pj)\.[a-z]/.test(await dlg.innerText()), "a raw key in the dialog");
      await page.getByTestId("np-create").click();
      await until(page, (s) => s.doraduza.some((p) => p.templateId === "tpl-e2e-1" && p.links.channel === false && p.contactSuggestions === false && p.variables.some((v) => v.key === "ort" && v.value === "Kiel")), "the steps' choices did not reach the project");
    }),
  );
}

await test("a sidebar row starts and pauses an activity on its project, and Ctrl+C on it copies the project's link", () =>
  withWorkspace({}, async ({ page }) => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
    const row = page.getByTestId("sidebar-project").filter({ hasText: "Sanierung Hallenbad" });
    await row.getByTestId("sidebar-timer").click();
    await until(page, (s) => s.activities.some((a) => a.userId === s.me && !a.end && a.projectId === "p3"), "no activity started on the project");
    await toast(page, "Tätigkeit gestartet");
    await row.getByTestId("sidebar-timer").click();
    await until(page, (s) => !s.activities.some((a) => a.userId === s.me && !a.end), "the activity was not paused");
    await row.locator(".sb-open").focus();
    await page.keyboard.press("Control+c");
    await toast(page, "Link kopiert");
    const text = await page.evaluate(() => navigator.clipboard.readText());
    check(text.endsWith("#/project/p3/files"), `the copied link: ${text}`);
  }),
);

await test("the sidebar marks the open project alone, also after moving on to another", () =>
  withWorkspace({}, async ({ page }) => {
    const row = (name) => page.getByTestId("sidebar-project").filter({ hasText: name });
    const active = async () => (await page.locator("[data-testid=sidebar-project].active").allInnerTexts()).map((x) => x.split("\n")[0].trim());
    for (const name of ["Sanierung Hallenbad", "Umbau Rathaus"]) {
      await row(name).locator(".sb-open").click();
      await waitFor(async () => (await active()).join() === name, `active rows after opening ${name}: ${(await active()).join(" | ")}`);
    }
  }),
);

await test("a project whose folder lies outside the main storage is named in a notice that folds and stays folded", () => {
  const st = workspaceState();
  const lib = (url, path) => ({ kind: "sharepoint", site: "Projekte", library: "Dokumente", path, url });
  st.setup.doraduzaStorage = lib("https://firma.sharepoint.test/sites/projekte/Dokumente", "");
  st.fileRoots = st.fileRoots.map((r) => (r.projectId === "p1" ? { ...r, storage: lib("https://firma.sharepoint.test/sites/alt/Dokumente", "Rathaus") } : r.projectId === "p2" ? { ...r, storage: lib("https://firma.sharepoint.test/sites/projekte/Dokumente", "Kita") } : r));
  return withWorkspace({ state: st }, async ({ page }) => {
    const notice = page.getByTestId("outside-notice");
    await notice.filter({ hasText: "1 Projekt liegt außerhalb der Hauptablage" }).waitFor({ timeout: STEP });
    check((await notice.innerText()).includes("Umbau Rathaus") && !(await notice.innerText()).includes("Neubau Kita"), `the notice names ${await notice.innerText()}`);
    await notice.getByRole("button", { name: "Einklappen" }).click();
    await page.waitForFunction(() => !document.querySelector("[data-testid=outside-notice]").innerText.includes("Umbau Rathaus"), null, { timeout: STEP });
    await reloadKeeps(page, () => true, "the page");
    await notice.getByRole("button", { name: "Aufklappen" }).waitFor({ timeout: STEP });
  });
});

await test("a file dropped on a project row opens “Ablegen in”; “Beide behalten” keeps both, undoable", () =>
  withWorkspace({}, async ({ page }) => {
    const row = page.getByTestId("project-row").filter({ hasText: "Umbau Rathaus" });
    await row.waitFor({ timeout: STEP });
    const dt = await page.evaluateHandle(() => {
      const d = new DataTransfer();
      d.items.add(new File(["neu\n"], "plan.txt", { type: "text/plain" }));
      return d;
    });
    await row.dispatchEvent("dragover", { dataTransfer: dt });
    await row.dispatchEvent("drop", { dataTransfer: dt });
    const dialog = page.getByRole("dialog", { name: "Ablegen in" });
    await dialog.waitFor({ timeout: STEP });
    check(await dialog.getByRole("radio", { name: "Eingang" }).isChecked(), "the incoming folder is not preselected");
    await page.getByTestId("drop-clash").waitFor({ timeout: STEP });
    check(await dialog.getByRole("radio", { name: "Beide behalten" }).isChecked(), "keep both is not the default");
    await page.getByTestId("drop-go").click();
    await toast(page, "1 Datei in „Eingang“ abgelegt");
    await until(page, (s) => {
      const names = s.files.filter((f) => f.parentId === "f0-in" && !f.trashedAt).map((f) => f.name).sort();
      return names.join() === "plan (2).txt,plan.txt";
    }, "both files are not there");
    await undo(page);
    await until(page, (s) => s.files.filter((f) => f.parentId === "f0-in").length === 1, "filing not undone");
  }),
);

await test("settings: a company work setting and a personal one, each undoable", () =>
  withWorkspace({}, async ({ page }) => {
    await page.getByTestId("account-button").click();
    await page.getByRole("menuitem", { name: /Unternehmenseinstellungen/ }).click();
    await page.getByTestId("ws-share").getByRole("checkbox").uncheck();
    await until(page, (s) => s.setup.shareProjectMails === false, "company setting not stored");
    await page.keyboard.press("Escape");
    await undo(page);
    await until(page, (s) => s.setup.shareProjectMails === undefined, "company setting not undone");
    await page.getByTestId("account-button").click();
    await page.getByRole("menuitem", { name: /Meine Einstellungen/ }).click();
    await page.getByTestId("ws-areaCount").getByRole("combobox").selectOption("all");
    await until(page, (s) => s.personalSetup?.[s.me]?.areaCount === "all", "personal setting not stored");
    await reloadKeeps(page, (s) => s.personalSetup?.[s.me]?.areaCount === "all", "the personal setting");
  }),
);

await test("peek and picker: the properties panel edits the project, the picker ranks by search", () =>
  withWorkspace({ hash: "/project/p2/files" }, async ({ page }) => {
    await page.getByRole("button", { name: "Eigenschaften" }).click();
    const peek = page.getByTestId("project-peek");
    await peek.waitFor({ timeout: STEP });
    const name = peek.getByLabel("Bezeichnung");
    await name.fill("Neubau Kita Nord");
    await name.press("Tab");
    await until(page, (s) => s.doraduza.find((p) => p.id === "p2").name === "Neubau Kita Nord", "rename in the peek");
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "project-pick", onPick: (id) => (window.__picked = id) }));
    const dlg = page.getByRole("dialog", { name: "Projekt wählen" });
    await dlg.getByRole("searchbox").fill("hallen");
    await dlg.getByRole("option").first().filter({ hasText: "Sanierung Hallenbad" }).waitFor({ timeout: STEP });
    await page.keyboard.press("Enter");
    check((await page.evaluate(() => window.__picked)) === "p3", "picked");
  }),
);

// At 1024×640 the folder tree and the preview give way, so the list keeps room for its names; on a
// screen of 2560×1440 at scale 2 all three stand side by side.
for (const size of [
  { width: 1024, height: 640, name: "1024x640", label: "1024×640" },
  { width: 1280, height: 720, scale: 2, name: "2560x1440", label: "2560×1440 at scale 2" },
])
for (const [lang, incoming] of [["de", "Eingang"], ["en", "Incoming"]])
  await test(`with the preview pane open in a ${size.label} window the file list keeps its names readable (${lang})`, () =>
    withWorkspace({ hash: "/project/p1/files", viewport: { width: size.width, height: size.height }, scale: size.scale, lang, locale: lang === "de" ? "de-DE" : "en-GB", state: workspaceState({ lang }) }, async ({ page }) => {
      await page.locator(`.file-row[data-name="${incoming}"]`).dblclick({ timeout: STEP });
      await page.locator('.file-row[data-name="plan.txt"]').click({ timeout: STEP });
      await page.getByTestId("files-preview").locator('[data-kind="text"]').waitFor({ timeout: STEP });
      const w = await page.locator(".files-main").evaluate((el) => Math.round(el.getBoundingClientRect().width));
      const pane = await page.getByTestId("files-preview").evaluate((el) => Math.round(el.getBoundingClientRect().right));
      check(w >= 240 && pane <= size.width, `the list is ${w} px wide, the preview ends at ${pane}`);
      const faults = await screenFaults(page, lang);
      check(faults.length === 0, faults.join("; "));
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `files-preview-${size.name}-${lang}.png`) });
    }),
  );

await test("the project table keeps its columns and the tab bar after a file preview was shown", () =>
  withWorkspace({ hash: "/project/p1/files" }, async ({ page }) => {
    await page.locator('.file-row[data-name="Eingang"]').dblclick({ timeout: STEP });
    await page.locator('.file-row[data-name="plan.txt"]').click({ timeout: STEP });
    await page.getByTestId("files-preview").locator('[data-kind="text"]').waitFor({ timeout: STEP });
    await page.evaluate(() => (location.hash = "/company/projects"));
    await page.getByTestId("project-row").first().waitFor({ timeout: STEP });
    const head = await page.getByRole("columnheader", { name: /Nummer/ }).evaluate((el) => {
      const row = el.closest('[role="row"]');
      const cs = getComputedStyle(row);
      return { display: cs.display, position: cs.position, columns: cs.gridTemplateColumns.split(" ").length };
    });
    check(head.display === "grid" && head.position === "static" && head.columns > 5, `the header row ${JSON.stringify(head)}`);
    // the tab bar is on top where it is drawn, and its tab switches the tab
    const tab = page.getByRole("tab", { name: /Dateien/ });
    const onTop = await tab.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    });
    check(onTop, "something covers the files tab");
    await tab.click();
    await page.waitForFunction(() => location.hash.startsWith("#/company/files"), null, { timeout: STEP });
  }),
);

await test("the sidebar's project folder button lists the parent folders and adds a pasted path as one", () =>
  withWorkspace({}, async ({ page }) => {
    await page.getByRole("button", { name: "Projektordner hinzufügen" }).click();
    const dlg = page.getByRole("dialog");
    await dlg.getByText("Ordnerpfad oder Link").waitFor({ timeout: STEP });
    check(!(await dlg.innerText()).includes("Noch nicht verfügbar"), "the dialog is not there");
    await dlg.getByTestId("project-folder-path").fill("\\\\srv\\daten\\Archiv");
    await dlg.getByTestId("project-folder-add").click();
    await toast(page, "„Archiv“ ist jetzt ein Projekt-Überordner");
    await dlg.getByTestId("project-folders").getByText("Archiv", { exact: true }).waitFor({ timeout: STEP });
    await until(page, (s) => s.projectBases?.some((b) => b.label === "Archiv"), "the parent folder added");
  }),
);

// A view shown first with a state stays shown while the state changes; that state must not stay
// held by what the view (or the sidebar beside it) set up then: a timer, the project rows.
const firstDrawn = {
  async "the people tab"(page) {
    await page.getByTestId("tab-people").click();
    await page.getByTestId("person-row").first().waitFor({ timeout: STEP });
  },
  // shown again by a change, over the people tab
  async "the time bar"(page) {
    await firstDrawn["the people tab"](page);
    const bar = page.getByTestId("time-bar");
    await bar.waitFor({ timeout: STEP });
    const clock = (on) => page.evaluate((on) => window.__tolvenarTest.state.store.mutate("e2e", (d) => void (((d.personalSetup ??= {})[d.me] ??= {}).timeClock = { on }), { undoable: false }), on);
    await clock(false);
    await bar.waitFor({ state: "detached", timeout: STEP });
    await clock(true);
    await bar.waitFor({ timeout: STEP });
  },
};
for (const [what, show] of Object.entries(firstDrawn))
  await test(`a state the page has moved past is let go, also by ${what} drawn with it`, () =>
    withWorkspace({}, async ({ page }) => {
      await show(page);
      await page.evaluate(() => {
        const st = window.__tolvenarTest.state.store;
        window.__old = [new WeakRef(st.getState()), new WeakRef(st.getState().files)];
      });
      for (let i = 0; i < 2; i++) {
        await page.evaluate(() => window.__tolvenarTest.state.store.mutate("e2e", (d) => void d.files.push({ ...d.files[0], id: `f-${d.files.length}`, name: `neu ${d.files.length}.txt` }), { undoable: false }));
        await page.waitForTimeout(300);
      }
      await page.evaluate(() => window.__tolvenarTest.state.store.flush());
      const cdp = await page.context().newCDPSession(page);
      const held = () => page.evaluate(() => window.__old.map((r) => !!r.deref()).join(","));
      await settle(async () => (await cdp.send("HeapProfiler.collectGarbage"), (await held()) === "false,false"));
      const left = await held();
      check(left === "false,false", `the old state and its files list still held (state, files): ${left}`);
    }),
  );

await test("phone: the project list is a grouped list and the board stacks its columns", () =>
  withWorkspace({ phone: true }, async ({ page }) => {
    const view = page.getByTestId("projects-view");
    await view.waitFor({ timeout: STEP });
    check((await view.getAttribute("data-mode")) === "phone", `mode ${await view.getAttribute("data-mode")}`);
    await page.getByTestId("project-row").first().waitFor({ timeout: STEP });
    // the title bar keeps its account button whole on the screen
    const account = await page.getByTestId("account-button").boundingBox();
    check(account && account.x >= 0 && account.x + account.width <= 390, `the account button is cut off: ${JSON.stringify(account)}`);
    await page.evaluate(() => (location.hash = "#/project/p1/tasks"));
    const col = page.getByTestId("column-b1-1");
    await col.waitFor({ timeout: STEP });
    const a = await col.boundingBox();
    const b = await page.getByTestId("column-b1-2").boundingBox();
    check(b.y > a.y && Math.abs(b.x - a.x) < 2, "columns are not stacked");
    check(a.width <= 390, "column wider than the screen");
    // a tap opens the task sheet: its quick actions and statuses change the task, undoably
    await col.getByTestId("task-card").filter({ hasText: "Aufgabe 1" }).tap();
    const sheet = page.getByTestId("task-sheet");
    await sheet.waitFor({ timeout: STEP });
    const box = await page.getByRole("dialog").boundingBox();
    check(box.x >= 0 && box.x + box.width <= 390, `the sheet is off the screen: ${JSON.stringify(box)}`);
    check((await page.evaluate(() => document.documentElement.scrollWidth)) <= 390, "the page is wider than the screen");
    // the due date in the page's language, not the browser's
    const due = sheet.getByTestId("sheet-due");
    await due.fill("7.5.2031");
    await due.press("Enter");
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").due === "2031-05-07", "the sheet's due date");
    await settle(async () => (await due.inputValue()) === "07.05.2031");
    check((await due.inputValue()) === "07.05.2031", `the sheet's due date reads ${await due.inputValue()}`);
    await sheet.getByRole("button", { name: "In Bearbeitung" }).tap();
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").bucketId === "b1-2", "the sheet did not move the task");
    await sheet.getByTestId("sheet-timer").tap();
    await until(page, (s) => s.activities.some((a) => a.taskId === "t1" && !a.end), "the timer did not start");
    await sheet.getByTestId("sheet-done").tap();
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").bucketId === "b1-5", "the sheet did not complete the task");
    await sheet.getByRole("button", { name: "Wieder öffnen" }).waitFor({ timeout: STEP });
    await page.evaluate(() => window.__tolvenarTest.state.store.undo());
    await until(page, (s) => s.tasks.find((t) => t.id === "t1").bucketId === "b1-2", "completing was not undone");
  }),
);

// Country and time in the company settings: the break rule with own steps, the holidays' region
// and half days, absence categories from the mailbox and an own one, each one change of the setup.
for (const lang of ["de", "en"]) {
  const de = lang === "de";
  await test(`company settings: break rule, holidays, half days and absence categories (${lang})`, () =>
    withWorkspace({ lang, state: workspaceState({ lang }) }, async ({ page }) => {
      await page.getByTestId("project-row").first().waitFor({ timeout: STEP });
      await page.evaluate(() => window.__tolvenarTest.state.store.applyExternal((d) => void (d.mailboxes[0].categories = [{ displayName: "Urlaub", color: "preset1" }, { displayName: "Kunde", color: "preset2" }])));
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "company-setup" }));
      const box = page.getByTestId("ws-country-time");
      await box.getByTestId("ws-break-rule").locator("select").selectOption("custom");
      const rows = box.getByTestId("ws-break-rows");
      await rows.getByRole("button", { name: de ? "Stufe hinzufügen" : "Add a step" }).click();
      const hours = rows.locator("input[type=number]");
      await hours.nth(4).fill("10.5");
      await hours.nth(5).fill("50");
      await box.getByTestId("ws-holidays").locator("select").selectOption("BY");
      await box.getByTestId("ws-half-days").getByRole("checkbox").check();
      await box.getByTestId("ws-absence").getByRole("checkbox", { name: "Urlaub" }).check();
      await box.getByTestId("ws-absence-new").fill(de ? "Krank" : "Sick");
      await box.getByTestId("ws-absence-new").press("Enter");
      await box.getByTestId("ws-absence").getByRole("checkbox", { name: de ? "Krank" : "Sick" }).waitFor({ timeout: STEP });
      // the rows stand apart, the absence heading among them; the change's toast leaves the dialog free
      const close = await page.evaluate(() => {
        const rows = [...document.querySelectorAll("[data-testid=ws-country-time] > *")].map((el) => [el.textContent.trim().slice(0, 30), el.getBoundingClientRect()]);
        return rows.slice(1).flatMap(([text, r], i) => (r.top < rows[i][1].bottom + 2 ? [`"${rows[i][0]}" / "${text}"`] : []));
      });
      check(close.length === 0, `rows touch: ${close.join(", ")}`);
      await page.getByTestId("toast").first().waitFor({ timeout: STEP });
      const covered = await page.evaluate(() => {
        const d = document.querySelector(".dialog").getBoundingClientRect();
        return [...document.querySelectorAll("[data-testid=toast]")].map((el) => el.getBoundingClientRect()).filter((r) => r.left < d.right && r.right > d.left && r.top < d.bottom && r.bottom > d.top).length;
      });
      check(covered === 0, `${covered} toasts lie over the dialog`);
      // taller than the window, the dialog scrolls inside it
      const fits = await page.evaluate(() => {
        const r = document.querySelector(".dialog").getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight ? "" : `${Math.round(r.top)}–${Math.round(r.bottom)} of ${innerHeight}`;
      });
      check(!fits, `the dialog reaches beyond the window: ${fits}`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `country-time-${lang}.png`) });
      const setup = await state(page, (s) => ({ region: s.setup.region, breakRules: s.setup.breakRules, holidays: s.setup.holidays, absence: s.setup.absenceCategories }));
      const want = { region: "custom", breakRules: [{ overHours: 6, minutes: 30 }, { overHours: 9, minutes: 45 }, { overHours: 10.5, minutes: 50 }], holidays: { region: "BY", halfDays: true }, absence: ["Urlaub", de ? "Krank" : "Sick"] };
      check(JSON.stringify(setup) === JSON.stringify(want), `the setup holds ${JSON.stringify(setup)}`);
      await page.keyboard.press("Escape");
      await undo(page);
      check((await state(page, (s) => s.setup.absenceCategories)).join() === "Urlaub", "one undo takes back only the own category");
    }),
  );
}

await site.close();
finish();
process.exit(0);
