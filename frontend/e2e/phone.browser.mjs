// Browser tests of the phone's navigation: the context button with the tab and the place that
// opens the drawer, the way back to the company's projects, the large title, touch sizes; the
// built front end in Debian's chromium at a phone's size and touch, over the real command layer.
// usage: node e2e/phone.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";

import { STEP, check, finish, machineBound, test } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";
import { site, withWorkspace } from "./workspace-page.mjs";

const SHOTS = process.env.TOLVENAR_SHOTS;
const context = (page) => page.getByTestId("phone-context");
const hashIs = (page, start) => page.waitForFunction((h) => location.hash.startsWith(h), start, { timeout: STEP });

for (const lang of ["de", "en"]) {
  const de = lang === "de";
  await test(`phone: the context button names tab and place and opens the drawer; a project shows its name; back leads to the company's projects (${lang})`, () =>
    withWorkspace({ phone: true, lang, state: workspaceState({ lang }) }, async ({ page }) => {
      await page.getByTestId("project-row").first().waitFor({ timeout: STEP });
      const text = await context(page).innerText();
      check(text.includes(de ? "Projekte" : "Projects") && text.includes(de ? "Mein Unternehmen" : "My company"), `context button: ${text}`);
      check(!(await page.locator(".titlebar a.brand").count()), "the brand link to the personal mail is in the phone's title bar");
      check((await page.getByTestId("large-title").innerText()) === (de ? "Projekte" : "Projects"), "the large title");
      // the time bar's buttons and texts stand side by side or one line below, never over each other
      const over = await page.getByTestId("time-bar").evaluate((bar) => {
        const boxes = [...bar.querySelectorAll("button, .hint, .tb-state")].map((el) => [el.textContent.trim(), el.getBoundingClientRect()]);
        return boxes.flatMap(([a, r], i) => boxes.slice(i + 1).filter(([, q]) => r.left < q.right && q.left < r.right && r.top < q.bottom && q.top < r.bottom).map(([b]) => `${a} / ${b}`));
      });
      check(over.length === 0, `the time bar overlaps: ${over.join(", ")}`);
      // the drawer: areas and projects; a choice closes it
      await context(page).tap();
      const drawer = page.getByTestId("drawer");
      await drawer.waitFor({ timeout: STEP });
      await drawer.getByTestId("area-personal").waitFor({ timeout: STEP });
      const project = drawer.getByText(de ? "Neubau Kita Süd" : "Nursery south", { exact: true }).first();
      await project.waitFor({ timeout: STEP });
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `phone-drawer-${lang}.png`) });
      await project.tap();
      await drawer.waitFor({ state: "detached", timeout: STEP });
      await hashIs(page, "#/project/p2/");
      await page.waitForFunction((n) => document.querySelector("[data-testid=phone-context]")?.textContent.includes(n), de ? "Neubau Kita Süd" : "Nursery south", { timeout: STEP });
      // from the company's list: the back button returns there
      await context(page).tap();
      await drawer.getByTestId("area-company").tap();
      await hashIs(page, "#/company/projects");
      await page.getByTestId("project-row").filter({ hasText: de ? "Umbau Rathaus" : "Town hall refurbishment" }).first().tap();
      await hashIs(page, "#/project/p1/");
      const ctx = await context(page).innerText();
      check(ctx.includes(de ? "Umbau Rathaus" : "Town hall refurbishment") && /\d\d-001/.test(ctx), `the project's name and number: ${ctx}`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `phone-project-${lang}.png`) });
      await page.getByTestId("phone-back").tap();
      await hashIs(page, "#/company/projects");
      await page.getByTestId("phone-back").waitFor({ state: "detached", timeout: STEP });
    }),
  );
}

// The path bar of a project's files tab keeps the place's name readable beside the toolbar's
// buttons: cut to one letter it named nothing.
for (const lang of ["de", "en"]) {
  await test(`phone: a project's files tab shows its place in the path bar (${lang})`, () =>
    withWorkspace({ phone: true, lang, state: workspaceState({ lang }) }, async ({ page }) => {
      await page.goto(`${site.origin}/?lang=${lang}#/project/p1/files`);
      await page.getByTestId("view-files").waitFor({ timeout: STEP });
      const last = page.locator(".files-path .crumb").last();
      await last.waitFor({ timeout: STEP });
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `phone-files-${lang}.png`) });
      const cut = await last.evaluate((el) => ({ text: el.textContent, shown: el.clientWidth, needs: el.scrollWidth }));
      check(cut.needs <= cut.shown + 1, `the path bar cuts "${cut.text}" to ${cut.shown} of ${cut.needs} pixels`);
    }),
  );
}

await test("phone: the large title folds once the list is scrolled past 24 pixels, unfolds at the top, a press scrolls up; touch targets are 44 pixels", () =>
  withWorkspace({ phone: true, state: workspaceState({ projects: 40 }) }, async ({ page }) => {
    await page.getByTestId("project-row").first().waitFor({ timeout: STEP });
    const title = page.getByTestId("large-title");
    // the list that scrolls: the nearest ancestor of a row with more content than room
    const scroll = (top) =>
      page.evaluate((top) => {
        let el = document.querySelector("[data-testid=project-row]");
        while (el && !(el.scrollHeight - el.clientHeight >= 48 && getComputedStyle(el).overflowY !== "visible")) el = el.parentElement;
        if (top !== null) el.scrollTop = top;
        return el.scrollTop;
      }, top);
    check((await scroll(20)) === 20, "the list does not scroll");
    await page.waitForTimeout(300);
    check(!(await title.getAttribute("class")).includes("folded"), "folded at 20 pixels");
    await scroll(200);
    await page.waitForFunction(() => document.querySelector("[data-testid=large-title]").classList.contains("folded"), null, { timeout: STEP });
    await title.tap();
    await page.waitForFunction(() => !document.querySelector("[data-testid=large-title]").classList.contains("folded"), null, { timeout: STEP });
    check((await scroll(null)) === 0, "the press did not scroll to the top");
    for (const sel of ["[role=tab]", ".titlebar .icon-btn", "[data-testid=phone-context]", "[data-testid=account-button]"]) {
      const h = await page.locator(sel).first().evaluate((el) => el.getBoundingClientRect().height);
      check(h >= 44, `${sel} is ${h} pixels high`);
    }
  }),
);

await test("phone: a project's tasks opened first show the tab's count apart from its title", () =>
  withWorkspace({ phone: true, lang: "en", hash: "/project/p1/tasks", state: workspaceState({ lang: "en" }) }, async ({ page }) => {
    const count = page.locator(".tab-count:visible").first();
    await count.waitFor({ timeout: STEP });
    const gap = await count.evaluate((c) => {
      const title = document.createRange();
      title.selectNodeContents(c.previousSibling);
      return c.getBoundingClientRect().left - title.getBoundingClientRect().right;
    });
    check(gap >= 4, `the count stands ${gap} pixels from the title`);
  }),
);

// The search field's placeholder is read whole, in either language; the tap leaves no tip behind.
for (const lang of ["de", "en"]) {
  await test(`phone: the search field's placeholder fits and the tap leaves no tip (${lang})`, () =>
    withWorkspace({ phone: true, lang, state: workspaceState({ lang }) }, async ({ page }) => {
      await page.locator(".search-btn").tap({ timeout: STEP });
      const input = page.getByTestId("palette-input");
      await input.waitFor({ timeout: STEP });
      const fit = await input.evaluate((el) => {
        const cs = getComputedStyle(el);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = cs.font;
        const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
        return { text: el.placeholder, width: ctx.measureText(el.placeholder).width, room };
      });
      check(fit.text && fit.width <= fit.room, `"${fit.text}" needs ${fit.width} pixels, the field has ${fit.room}`);
      // the tap's tip would come after its delay (450 ms) and then stay over the palette's chips
      await page.waitForTimeout(machineBound(1200));
      check((await page.getByRole("tooltip").count()) === 0, `a tip stays after the tap: ${await page.getByRole("tooltip").allInnerTexts()}`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `phone-search-${lang}.png`) });
    }),
  );
}

await site.close();
finish();
process.exit(0);
