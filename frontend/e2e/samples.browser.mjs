// Browser tests of the sample company: a first start without saved state chooses the sample
// data on the welcome page and meets the company in every view; resetting asks and brings it back.
// usage: node e2e/samples.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { STEP, check, finish, test } from "./runner.mjs";
import { reloadKeeps, site, state, toast, until, withWorkspace } from "./workspace-page.mjs";

// what each view shows of the company
const VIEWS = [
  ["/company/projects", "Neubau Sonnenhain"],
  ["/company/tasks", "Baugrenze mit dem Bauamt klären"],
  ["/company/mail", "Software-Update GNSS-Empfänger"],
  ["/company/calendar", "Teambesprechung"],
  ["/company/chat", "Allgemein"],
  ["/company/notes", "Abläufe Rechnungsstellung"],
  ["/company/contacts", "Heinz Vogel"],
];

async function chooseDemo(page) {
  await page.getByTestId("signin").waitFor({ timeout: STEP });
  await page.getByRole("button", { name: "Los geht’s" }).click();
  await page.getByTestId("welcome-demo").click();
  await page.getByTestId("workspace").waitFor({ timeout: STEP });
}

await test("a first start offers the sample data and shows the company in every view", () =>
  withWorkspace({ firstStart: true }, async ({ page }) => {
    check(await state(page, (s) => !s.signedIn && s.doraduza.length > 0), "the sample waits behind the welcome page");
    await chooseDemo(page);
    check(await state(page, (s) => s.signedIn && s.me === "u-jana" && s.personalSetup && window.__tolvenarTest.state.store.getMode() === "demo"), "signed in to the sample in demo mode");
    for (const [hash, text] of VIEWS) {
      await page.evaluate((h) => (location.hash = h), hash);
      await page.getByTestId("workspace").getByText(text, { exact: false }).first().waitFor({ timeout: STEP });
    }
    await reloadKeeps(page, (s) => s.signedIn && s.doraduza.some((p) => p.number === "26-014"), "the sample company");
  }),
);

await test("reset sample data asks first, then brings the company back", () =>
  withWorkspace({ firstStart: true }, async ({ page }) => {
    await chooseDemo(page);
    await page.evaluate(() => {
      const st = window.__tolvenarTest.state.store;
      st.mutate("weg", (d) => void (d.doraduza = d.doraduza.filter((p) => p.number !== "26-014")));
    });
    await until(page, (s) => !s.doraduza.some((p) => p.number === "26-014"), "the project removed");
    const ask = async () => {
      await page.getByTestId("account-button").click();
      await page.getByRole("menuitem", { name: "Beispieldaten zurücksetzen" }).click();
      await page.getByRole("dialog").getByText("Beispieldaten zurücksetzen?").waitFor({ timeout: STEP });
    };
    await ask();
    await page.getByRole("dialog").getByRole("button", { name: "Abbrechen" }).click();
    check(await state(page, (s) => !s.doraduza.some((p) => p.number === "26-014")), "cancelling keeps the changes");
    await ask();
    check((await page.getByRole("dialog").innerText()).includes("Alle Änderungen in der Demo gehen verloren."), "the desktop's warning");
    await page.getByTestId("confirm-go").click();
    await toast(page, "Beispieldaten wiederhergestellt");
    await until(page, (s) => s.doraduza.some((p) => p.number === "26-014") && s.signedIn, "the company back");
  }),
);

await site.close();
finish();
