import { STEP, finish, test } from "./runner.mjs";
import { withWorkspace } from "./workspace-page.mjs";
await test("badge", () =>
  withWorkspace({ hash: "/company/chat?item=ch-gen" }, async ({ page }) => {
    await page.getByTestId("chat-thread").waitFor({ timeout: STEP });
    const badges = async () => page.evaluate(() => [...document.querySelectorAll("[data-testid=chat-row]")].map((r) => r.innerText.replace(/\n/g, " ")).join(" | "));
    for (let i = 0; i < 4; i++) {
      console.log(i, await badges(), await page.evaluate(() => JSON.stringify(Object.entries(JSON.parse(localStorage.getItem("tolvenar-projects:prefs")).e).map(([g, v]) => Object.entries(v).filter(([k]) => k.startsWith("chat.read")).map(([k, e]) => `${k}=${e.v}`)).flat())));
      await page.getByTestId("chat-row").nth(i % 3).click();
      await page.waitForTimeout(700);
    }
    await page.evaluate(() => (location.hash = "#/company/chat?item=m10"));
    await page.waitForTimeout(700);
    console.log("m10", await badges());
    await page.evaluate(() => (location.hash = "#/project/p1/chat"));
    await page.waitForTimeout(700);
    await page.evaluate(() => (location.hash = "#/company/chat"));
    await page.waitForTimeout(700);
    console.log("back", await badges());
  }),
);
finish();
