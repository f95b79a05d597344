// Browser tests of the notes view over the fixture's notebooks: finding, making, copying and
// moving pages as a person would, each change undone, the new page kept over a reload.
// usage: node e2e/notes.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { STEP, check, finish, machineBound, test, threadClock, waitFor } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";
import { reloadKeeps, site, state, toast, undo, until, withWorkspace } from "./workspace-page.mjs";

const pageTitle = (page) => page.getByTestId("note-page").locator("h1");
const rowsText = async (page) => (await page.getByTestId("note-row").allInnerTexts()).map((s) => s.trim());

await test("the first page opens, search finds by every word and shows where", () =>
  withWorkspace({ hash: "/company/notes" }, async ({ page }) => {
    await pageTitle(page).waitFor({ timeout: STEP });
    check((await pageTitle(page).innerText()) === "Unbenannte Seite", `first page ${await pageTitle(page).innerText()}`);
    await page.getByTestId("note-search").fill("denkmalamt TERMIN");
    const hits = page.getByTestId("note-hits").locator("button");
    await hits.first().waitFor({ timeout: STEP });
    check((await hits.count()) === 1, `hits ${await hits.count()}`);
    check((await hits.first().innerText()).includes("Team-Notizbuch › Umbau Rathaus"), `where: ${await hits.first().innerText()}`);
    await hits.first().click();
    await page.getByTestId("note-page").getByText("Termin mit dem Denkmalamt abstimmen").waitFor({ timeout: STEP });
    await page.getByTestId("note-search").fill("   ");
    await page.getByTestId("note-row").first().waitFor({ timeout: STEP });
  }),
);

// A page of a megabyte (a long protocol written in OneNote): its blocks go a piece per task, the
// first at once and all of them in the end.
await test("a page of a megabyte shows its blocks a piece per task, the first at once and the last in the end", () => {
  const big = workspaceState();
  const kinds = ["p", "bullet", "todo", "h2", "number", "quote"];
  const blocks = Array.from({ length: 20_000 }, (_, i) => ({ id: `pg-1-${i + 1}`, type: kinds[i % kinds.length], text: `Punkt ${i + 1}: Abstimmung der Ausführungsplanung mit dem Tragwerksplaner`, ...(i % 6 === 2 ? { checked: false } : {}) }));
  big.pages.find((p) => p.id === "pg-1").blocks = blocks;
  return withWorkspace({ hash: "/company/notes?item=pg-2", state: big }, async ({ page }) => {
    await pageTitle(page).waitFor({ timeout: STEP });
    const clock = await threadClock(page);
    await clock.start();
    const t0 = Date.now();
    await page.evaluate(() => window.__tolvenarTest.route.navigate({ scope: "company", projectId: null, tab: "notes", item: "pg-1" }));
    // looked for in one piece alone: a search of the whole page's text would be a long task of its own
    const inPiece = (which, text) => page.waitForFunction(([which, text]) => !!document.querySelector(`[data-testid=note-page] .nb-piece:${which}-child`)?.textContent.includes(text), [which, text], { timeout: STEP, polling: 50 });
    await inPiece("first", "Punkt 1:");
    const first = Date.now() - t0;
    await inPiece("last", "Punkt 20000:");
    const longest = Math.round(Math.max(0, ...(await clock.stop()).map((t) => t.cpu)));
    if (process.env.TOLVENAR_SHOTS) await page.screenshot({ path: `${process.env.TOLVENAR_SHOTS}/notes-long-page-de.png` });
    console.log(`  first block ${first} ms, longest task ${longest} ms of processor time (bounds ${machineBound(1000)} and ${machineBound(50)} ms)`);
    check(first < machineBound(1000), `the first block came after ${first} ms`);
    check(longest < machineBound(50), `a task held the page ${longest} ms`);
  });
});

await test("a new page lands in the open page's section, a copy and its undo, kept over a reload", () =>
  withWorkspace({ hash: "/company/notes?item=pg-2" }, async ({ page }) => {
    await pageTitle(page).waitFor({ timeout: STEP });
    await page.getByTestId("note-new").click();
    await page.getByTestId("note-newtitle").fill("Bauablauf");
    // leaving the field makes the page without opening OneNote
    await page.getByTestId("note-search").click();
    await toast(page, "„Bauablauf“ angelegt");
    await until(page, (s) => s.pages.some((p) => p.title === "Bauablauf" && p.sectionId === "sec-p1" && p.order === 3), "the new page");
    // Ctrl+D copies the page open; the list still moves after the new page, so a click may land on
    // another row: clicked again until the page is open
    const row = page.getByTestId("note-row").filter({ hasText: "Mängelliste" });
    await waitFor(async () => (await row.getAttribute("aria-selected")) === "true" || void (await row.click()), "Mängelliste open");
    await row.press("Control+d");
    await toast(page, "Seite dupliziert");
    await until(page, (s) => s.pages.some((p) => p.title === "Mängelliste Erdgeschoss (Kopie)" && !p.graph), "the copy");
    await undo(page);
    await until(page, (s) => !s.pages.some((p) => p.title.endsWith("(Kopie)")), "the copy undone");
    await reloadKeeps(page, (s) => s.pages.some((p) => p.title === "Bauablauf"), "the new page");
  }),
);

await test("a page dragged onto another section moves there; undo brings it back", () =>
  withWorkspace({ hash: "/company/notes?item=pg-1" }, async ({ page }) => {
    await pageTitle(page).waitFor({ timeout: STEP });
    const from = page.getByTestId("note-row").filter({ hasText: "Mängelliste" });
    const to = page.getByTestId("note-section").filter({ hasText: "Allgemein" });
    const a = await from.boundingBox();
    const b = await to.boundingBox();
    await page.mouse.move(a.x + 40, a.y + a.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(a.x + 40 + ((b.x - a.x) * i) / 10, a.y + a.height / 2 + ((b.y - a.y) * i) / 10);
    await page.mouse.up();
    await toast(page, "Seite verschoben");
    await until(page, (s) => s.pages.find((p) => p.id === "pg-2")?.sectionId === "sec-allg", "moved");
    await undo(page);
    await until(page, (s) => s.pages.find((p) => p.id === "pg-2")?.sectionId === "sec-p1", "back");
  }),
);

await test("a project without notes gets its own notebook, in English", () =>
  withWorkspace({ hash: "/project/p3/notes", lang: "en" }, async ({ page }) => {
    await page.getByTestId("note-create-notebook").click();
    await toast(page, "OneNote notebook created");
    await until(page, (s) => s.notebooks.some((n) => n.projectId === "p3" && n.scope === "project"), "the notebook");
    await page.getByTestId("note-section").filter({ hasText: "Project" }).waitFor({ timeout: STEP });
    check((await rowsText(page)).length === 0, "no pages yet");
    check(await state(page, (s) => s.doraduza.find((p) => p.id === "p3").links.notes === "notebook"), "the project links its notebook");
  }),
);

await test("a narrow view shows one pane with a way back", () =>
  withWorkspace({ hash: "/company/notes?item=pg-4", viewport: { width: 560, height: 800 } }, async ({ page }) => {
    await pageTitle(page).waitFor({ timeout: STEP });
    check((await page.locator(".notes-nav").count()) === 0, "no navigation beside the page");
    await page.getByRole("button", { name: "Zurück" }).click();
    await page.getByTestId("note-row").first().waitFor({ timeout: STEP });
  }),
);

await site.close();
finish();
