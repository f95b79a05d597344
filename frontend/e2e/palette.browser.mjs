// Browser tests of the palette over the fixture workspace: Ctrl+K opens it, typing finds a
// project and a task, Enter opens the entry under the cursor, Esc closes.
// usage: node e2e/palette.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { STEP, check, finish, test, waitFor } from "./runner.mjs";
import { site, withWorkspace } from "./workspace-page.mjs";

const hash = (page) => page.evaluate(() => decodeURIComponent(location.hash));
const entries = async (page) => (await page.getByTestId("palette-entry").allInnerTexts()).map((s) => s.replace(/\s+/g, " ").trim());

async function open(page) {
  await page.keyboard.press("Control+k");
  await page.getByTestId("palette-input").waitFor({ timeout: STEP });
}
async function search(page, q, first) {
  await page.getByTestId("palette-input").fill(q);
  await waitFor(async () => (await entries(page))[0]?.startsWith(first), `first entry for ${q}: ${(await entries(page)).join(" | ")}`);
}

await test("Ctrl+K finds a project and Enter opens it; Esc closes", () =>
  withWorkspace({}, async ({ page }) => {
    await open(page);
    check((await page.getByTestId("palette-input").getAttribute("placeholder")).startsWith("Projekte, E-Mails"), "placeholder");
    await search(page, "brucke", "Brücke Mühlweg");
    await page.keyboard.press("Enter");
    await page.getByTestId("palette").waitFor({ state: "detached", timeout: STEP });
    await waitFor(async () => (await hash(page)).includes("/project/p4"), `route ${await hash(page)}`);
    await open(page);
    await page.keyboard.press("Escape");
    await page.getByTestId("palette").waitFor({ state: "detached", timeout: STEP });
  }),
);

await test("arrows move to a task, Enter opens it on its project's tasks tab", () =>
  withWorkspace({}, async ({ page }) => {
    await open(page);
    await search(page, "aufgabe 1", "Aufgabe 1");
    const list = await entries(page);
    check(list.length >= 3 && list[1].startsWith("Aufgabe 10"), `tasks ${list.join(" | ")}`);
    await page.keyboard.press("ArrowDown");
    await page.locator("[data-testid=palette-entry][aria-selected=true]").filter({ hasText: "Aufgabe 10" }).waitFor({ timeout: STEP });
    await page.keyboard.press("Enter");
    await waitFor(async () => /\/project\/p2\/tasks.*t10/.test(await hash(page)), `route ${await hash(page)}`);
  }),
);

await test("nothing found says so in English", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    await page.getByTestId("workspace").locator(".search-btn").click();
    await page.getByTestId("palette-input").fill("zzzz qqqq");
    await page.getByText("No results").waitFor({ timeout: STEP });
    await page.mouse.click(5, 600);
    await page.getByTestId("palette").waitFor({ state: "detached", timeout: STEP });
  }),
);

await test("Ctrl+/ toggles the shortcut help; the palette's command opens it", () =>
  withWorkspace({}, async ({ page }) => {
    const help = page.getByTestId("shortcuts");
    await page.keyboard.press("Control+/");
    await help.getByText("Suche und Befehle").waitFor({ timeout: STEP });
    check((await help.locator("kbd").first().innerText()) === "Strg", "Mod reads Strg");
    await page.keyboard.press("Control+/");
    await help.waitFor({ state: "detached", timeout: STEP });
    await open(page);
    await search(page, "tastenk", "Tastenkürzel");
    await page.keyboard.press("Enter");
    await help.waitFor({ timeout: STEP });
    await page.keyboard.press("Escape");
    await help.waitFor({ state: "detached", timeout: STEP });
  }),
);

await test("a path pasted on the workspace opens its folder and names the missing part; in the palette it is offered first", () =>
  withWorkspace({}, async ({ page }) => {
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData("text/plain", "Umbau Rathaus › Eingang › fehlt");
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await waitFor(async () => /\/project\/p1\/files.*item=f0-in/.test(await hash(page)), `route ${await hash(page)}`);
    await page.getByTestId("toast").filter({ hasText: "fehlt" }).first().waitFor({ timeout: STEP });
    await open(page);
    await search(page, "Neubau Kita Süd/Ausgang", "Neubau Kita Süd/Ausgang öffnen");
    await page.keyboard.press("Enter");
    await waitFor(async () => /\/project\/p2\/files.*item=f1-out/.test(await hash(page)), `route ${await hash(page)}`);
  }),
);

await test("on a phone the palette starts in the project and the tab's kind; chips widen it; Cancel and Back close it", () =>
  withWorkspace({ phone: true, hash: "/project/p2/tasks" }, async ({ page }) => {
    await open(page);
    const pressed = async () => (await page.locator("[data-testid=palette-chips] [aria-pressed=true]").allInnerTexts()).join(" | ");
    check((await pressed()) === "Dieses Projekt | Aufgaben", `chips ${await pressed()}`);
    await page.getByTestId("palette-input").fill("aufgabe");
    await waitFor(async () => (await entries(page)).length > 0, "task entries");
    check((await entries(page)).every((e) => e.startsWith("Aufgabe")), `only tasks ${(await entries(page)).join(" | ")}`);
    await page.getByTestId("chip-everything").click();
    await page.getByTestId("chip-all").click();
    await waitFor(async () => (await pressed()) === "Alles | Alle", `chips ${await pressed()}`);
    await page.getByTestId("palette-cancel").click();
    await page.getByTestId("palette").waitFor({ state: "detached", timeout: STEP });
    await open(page);
    await page.goBack();
    await page.getByTestId("palette").waitFor({ state: "detached", timeout: STEP });
    check((await hash(page)).includes("/project/p2/tasks"), `route kept ${await hash(page)}`);
  }),
);

await test("a pasted path outside every root becomes a project parent folder after asking; its folders become projects", async () => {
  const outside = mkdtempSync(join(tmpdir(), "tolvenar-outside-"));
  for (const d of ["Kunde Alpha", "Kunde Beta", ".intern"]) mkdirSync(join(outside, d));
  try {
    await withWorkspace({}, async ({ page }) => {
      const names = () => page.evaluate(() => window.__tolvenarTest.state.store.getState().doraduza.map((p) => p.name));
      const before = await names();
      await page.evaluate((text) => {
        const dt = new DataTransfer();
        dt.setData("text/plain", text);
        document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      }, `"${outside}"`);
      const offer = page.getByTestId("toast").filter({ hasText: "wurde nicht gefunden" });
      await offer.getByRole("button", { name: "Als Projekt-Überordner hinzufügen" }).click({ timeout: STEP });
      // nothing is added before the person confirms
      await page.getByTestId("confirm-go").waitFor({ timeout: STEP });
      check((await names()).length === before.length, "nothing added before confirming");
      await page.getByTestId("confirm-go").click();
      await page.getByTestId("toast").filter({ hasText: "ist jetzt ein Projekt-Überordner" }).waitFor({ timeout: STEP });
      await waitFor(async () => (await names()).includes("Kunde Alpha"), `projects ${(await names()).join(", ")}`);
      const added = (await names()).filter((n) => !before.includes(n)).sort();
      check(JSON.stringify(added) === JSON.stringify(["Kunde Alpha", "Kunde Beta"]), `added ${added.join(", ")}`);
    });
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});

await site.close();
finish();
