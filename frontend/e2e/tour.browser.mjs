// Browser tests of the guided tour: opened from the account menu, chapters walked by the side
// list, the keys and the buttons, the clip's source attached and its still when the clip fails,
// the offer after a skipped first run, and the record surviving a reload.
// usage: node e2e/tour.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { STEP, check, finish, quietFor, test } from "./runner.mjs";
import { screenFaults } from "./onscreen.mjs";
import { workspaceState } from "./workspace-fixture.mjs";
import { reloadKeeps, site, state, toast, until, withWorkspace } from "./workspace-page.mjs";

const record = (page) => state(page, (s) => s.personalSetup?.[s.me]?.firstRun ?? null);
const shown = (page) => page.getByTestId("tour").getAttribute("data-chapter");
const source = (page) => page.getByTestId("tour-media").locator("video source").getAttribute("src");

async function openFromMenu(page, item = "Rundgang") {
  await page.getByTestId("account-button").click();
  await page.getByRole("menuitem", { name: item, exact: true }).click();
  await page.getByTestId("tour").waitFor({ timeout: STEP });
}

await test("the account menu opens the tour; side list, arrows and buttons walk the chapters", () =>
  withWorkspace({}, async ({ page }) => {
    check((await record(page)) === null, "the fixture's person has no first-run record");
    await openFromMenu(page);
    const dialog = page.getByRole("dialog", { name: "Rundgang" });
    check((await shown(page)) === "doraduza", "starts at the first chapter");
    await page.locator("[data-testid=tour-media] video source").waitFor({ state: "attached", timeout: STEP });
    check((await source(page)) === "/tour/de/doraduza.webm", `the clip: ${await source(page)}`);
    check((await page.getByTestId("tour-media").locator("video").getAttribute("poster")) === "/tour/de/doraduza.jpg", "the still as poster");
    check(await dialog.getByRole("heading", { name: "Projekt ist die Hauptebene" }).isVisible(), "the chapter's title");
    check(await dialog.getByText("Änderbar unter Unternehmenseinstellungen › Programme").isVisible(), "where to change it");
    await until(page, (s) => s.personalSetup?.[s.me]?.firstRun?.path === "demo" && s.personalSetup[s.me].firstRun.tour.chapter === "doraduza", "a record made on opening");
    check(await dialog.getByRole("button", { name: "Zurück" }).isDisabled(), "back is off on the first chapter");

    const ids = await dialog.locator(".tour-side button").evaluateAll((bs) => bs.map((b) => b.dataset.chapter));
    check(ids[0] === "doraduza" && ids.at(-1) === "templates" && ids.length >= 5, `chapters: ${ids}`);
    await page.keyboard.press("ArrowRight");
    await until(page, (s) => s.personalSetup[s.me].firstRun.tour.chapter === "intake", "the right arrow moves on");
    check((await page.getByTestId("tour-of").innerText()) === `2 von ${ids.length}`, `position: ${await page.getByTestId("tour-of").innerText()}`);
    // the first chapter, seen and not current, shows its check mark
    check((await dialog.locator(".tour-side li").first().locator("button.seen svg").count()) === 1, "a seen chapter's check mark");
    await dialog.locator(".tour-side button[data-chapter=templates]").click();
    await until(page, (s) => s.personalSetup[s.me].firstRun.tour.chapter === "templates", "the side list jumps");
    await page.keyboard.press("ArrowRight");
    await quietFor(200);
    check((await shown(page)) === "templates", "right on the last chapter does nothing");
    check(await dialog.getByText(/^Neue Projekte entstehen aus Vorlagen: .+\. Nächste Nummer .+\.$/).isVisible(), "the templates chapter with the company's facts");
    await dialog.getByRole("button", { name: "Zurück" }).click();
    const before = ids.at(-2);
    await until(page, `(s) => s.personalSetup[s.me].firstRun.tour.chapter === ${JSON.stringify(before)}`, "back");
    await dialog.getByTestId("tour-next").click();
    await dialog.getByTestId("tour-finish").click();
    await until(page, (s) => !!s.personalSetup[s.me].firstRun.tour.doneAt, "done records doneAt");
    check((await page.getByTestId("tour").count()) === 0, "done closes the dialog");
    const seen = (await record(page)).tour.seen;
    check(JSON.stringify(seen) === JSON.stringify(["doraduza", "intake", "templates", before]), `seen: ${seen}`);

    // a finished tour opens again where it was left; the record survives a reload
    await reloadKeeps(page, (s) => s.personalSetup[s.me].firstRun.tour.doneAt && s.personalSetup[s.me].firstRun.tour.chapter === "templates", "the tour record");
    await openFromMenu(page);
    check((await shown(page)) === "templates", "resumes at the chapter opened last");
  }),
);

// In a small window and on a screen of 2560×1440 at scale 2 every chapter's text stands above the
// footer, in view without scrolling, and shows nothing a person would take for a fault (a raw key,
// the other language, a date not written the language's way); the chapters are walked by the
// arrow keys alone.
const SIZES = [
  { width: 1024, height: 640, name: "1024x640", label: "1024×640" },
  { width: 1280, height: 720, scale: 2, name: "2560x1440", label: "2560×1440 at scale 2" },
];
for (const size of SIZES)
  for (const [lang, name, locale] of [["de", "Rundgang", "de-DE"], ["en", "Tour", "en-GB"]])
  await test(`at ${size.label} in ${lang} each chapter's title and text show above the footer, walked by keys`, () =>
    withWorkspace({ viewport: { width: size.width, height: size.height }, scale: size.scale, lang, locale, state: workspaceState({ lang }) }, async ({ page }) => {
      await openFromMenu(page, name);
      const dialog = page.getByRole("dialog", { name });
      const ids = await dialog.locator(".tour-side button").evaluateAll((bs) => bs.map((b) => b.dataset.chapter));
      for (const [i, id] of ids.entries()) {
        if (i) await page.keyboard.press("ArrowRight");
        await page.locator(`[data-testid=tour][data-chapter=${id}]`).waitFor({ timeout: STEP });
        // the ring on the chapter shown, not left on the first one
        const focused = await page.evaluate(() => ({ chapter: document.activeElement?.getAttribute("data-chapter") ?? null, side: !!document.activeElement?.closest(".tour-side") }));
        if (focused.side) check(focused.chapter === id, `${id} shown, the focus on ${focused.chapter}`);
        const hidden = await dialog.evaluate((d) => {
          const foot = d.querySelector("footer").getBoundingClientRect().top;
          return [...d.querySelectorAll(".tour-main h3, .tour-main p")].filter((el) => el.getBoundingClientRect().bottom > foot).map((el) => el.textContent.slice(0, 40));
        });
        check(hidden.length === 0, `${id}: under the footer: ${hidden.join(" | ")}`);
        const faults = await screenFaults(page, lang);
        check(faults.length === 0, `${id}: ${faults.join("; ")}`);
        if (process.env.TOLVENAR_SHOTS && (id === ids[0] || i === ids.length - 1)) await page.screenshot({ path: `${process.env.TOLVENAR_SHOTS}/tour-${size.name}-${lang}-${id}.png` });
      }
    }),
  );

// The checks the tour's recording runs on what it records see each fault they look for.
await test("the shown page's checks find a raw key, the other language, a foreign date and a broken table", () =>
  withWorkspace({ lang: "en", locale: "en-GB", state: workspaceState({ lang: "en" }) }, async ({ page }) => {
    check((await screenFaults(page, "en")).length === 0, `the English workspace: ${await screenFaults(page, "en")}`);
    const cases = [
      ["<p>tour.title</p>", "raw key: tour.title"],
      ["<p>Kurzer Rundgang?</p>", "other language: Kurzer Rundgang?"],
      ["<p>due 12/26/2026</p>", "month before day: 12/26/2026"],
      ["<p>due 26.12.2026</p>", "date in another language's form: 26.12.2026"],
      ['<div role=table style="margin-top:300px;height:40px;width:300px"><div role=row style="position:fixed;top:0"><span role=columnheader>A</span></div></div>', "table header outside its table"],
      ['<div role=table><div role=row style="display:flex"><span role=columnheader>Name</span><span role=columnheader>Due</span></div><div role=row style="display:flex;gap:90px"><span role=cell>x</span><span role=cell>y</span></div></div>', "table cells not under their headers"],
    ];
    for (const [html, want] of cases) {
      await page.evaluate((html) => {
        document.getElementById("fault-case")?.remove();
        const el = Object.assign(document.createElement("div"), { id: "fault-case", innerHTML: html });
        el.style.cssText = "position:fixed;left:20px;top:200px;z-index:9999;background:#000;color:#fff";
        document.body.appendChild(el);
      }, html);
      const faults = await screenFaults(page, "en");
      check(faults.some((f) => f.startsWith(want)), `${want}: ${faults.join("; ") || "none found"}`);
    }
    await page.evaluate(() => document.getElementById("fault-case")?.remove());
    check((await screenFaults(page, "de")).some((f) => f.startsWith("other language")), "the English page checked as German");
  }),
);

await test("the clip plays once, waits while the window is not focused, and plays again on a click", () =>
  withWorkspace({}, async ({ page }) => {
    await openFromMenu(page);
    const video = page.getByTestId("tour-media").locator("video");
    const running = () => video.evaluate((v) => !v.paused && !v.ended);
    await page.getByTestId("tour-media").and(page.locator("[data-state=playing]")).waitFor({ timeout: STEP });
    check(!(await video.evaluate((v) => v.loop)), "the clip loops for ever");
    await page.evaluate(() => ((document.hasFocus = () => false), window.dispatchEvent(new Event("blur"))));
    check(!(await running()), "the clip plays on while the window has no focus");
    await page.evaluate(() => ((document.hasFocus = () => true), window.dispatchEvent(new Event("focus"))));
    await page.waitForFunction(() => !document.querySelector("[data-testid=tour-media] video").paused, null, { timeout: STEP });
    await video.evaluate((v) => (v.currentTime = v.duration));
    await page.waitForFunction(() => document.querySelector("[data-testid=tour-media] video").ended, null, { timeout: STEP });
    await quietFor(500);
    check(await video.evaluate((v) => v.ended && v.paused), "the clip started again by itself");
    await video.click();
    await page.waitForFunction(() => !document.querySelector("[data-testid=tour-media] video").paused, null, { timeout: STEP });
  }),
);

await test("a clip that cannot be played gives way to its still; the next chapter tries its clip", () =>
  withWorkspace({}, async ({ page }) => {
    await page.route("**/tour/de/intake.webm", (r) => r.fulfill({ status: 200, contentType: "video/webm", body: "kein Video" }));
    await openFromMenu(page);
    await page.keyboard.press("ArrowRight");
    await until(page, (s) => s.personalSetup[s.me].firstRun.tour.chapter === "intake", "the right arrow moves on");
    await page.getByTestId("tour-still").waitFor({ timeout: STEP });
    check((await page.getByTestId("tour-still").getAttribute("src")) === "/tour/de/intake.jpg", "the chapter's still");
    check((await page.getByTestId("tour-media").getAttribute("data-state")) === "still", "the media in its still state");
    await page.keyboard.press("ArrowRight");
    await page.locator("[data-testid=tour-media] video source").waitFor({ state: "attached", timeout: STEP });
    check((await source(page)) === "/tour/de/work.webm", `the next clip: ${await source(page)}`);
  }),
);

await test("with less motion asked for, the tour shows stills and fetches no clip", () =>
  withWorkspace({}, async ({ page }) => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    let clips = 0;
    await page.route("**/tour/**/*.webm", (r) => (clips++, r.continue()));
    await openFromMenu(page);
    await page.getByTestId("tour-still").waitFor({ timeout: STEP });
    await page.keyboard.press("ArrowRight");
    await quietFor(300);
    check((await page.locator("[data-testid=tour-media] video").count()) === 0 && clips === 0, "a clip played");
  }),
);

// a person who skipped the first run
function skippedState(lang) {
  const s = workspaceState({ lang });
  const at = "2026-01-01T00:00:00.000Z";
  s.personalSetup = { [s.me]: { firstRun: { path: "owner", step: "role", startedAt: at, doneAt: null, skippedAt: at, skipped: [], tour: { seen: [] }, tips: { seen: [], off: true } } } };
  s.setup = { ...(s.setup ?? {}), shareProjectMails: false, modules: { tasks: false, time: false } };
  return s;
}

await test("a skipped first run offers the tour; later hides the offer for good with the toast", () =>
  withWorkspace({ state: skippedState("de") }, async ({ page }) => {
    const offer = page.getByTestId("tour-offer");
    await offer.waitFor({ timeout: STEP });
    check((await offer.innerText()).includes("5 Kapitel · etwa 2 Minuten"), `the offer: ${await offer.innerText()}`);
    await page.getByTestId("tour-later").click();
    await toast(page, "Rundgang jederzeit unter Konto › Rundgang");
    check((await offer.count()) === 0, "the offer is gone");
    await reloadKeeps(page, (s) => !!s.personalSetup[s.me].firstRun.tour.skippedAt, "the postponed tour");
    await quietFor(500);
    check((await offer.count()) === 0, "the offer stays gone after a reload");
  }),
);

await test("watching from the offer in English shows the English clips; skip records and says where the tour is", () =>
  withWorkspace({ lang: "en", state: skippedState("en") }, async ({ page }) => {
    await page.getByTestId("tour-watch").click();
    await page.getByTestId("tour").waitFor({ timeout: STEP });
    check((await page.getByTestId("tour-offer").count()) === 0, "no offer over the dialog");
    await page.locator("[data-testid=tour-media] video source").waitFor({ state: "attached", timeout: STEP });
    check((await source(page)) === "/tour/en/doraduza.webm", `the English clip: ${await source(page)}`);
    check((await page.getByTestId("tour-of").innerText()) === "1 of 5", "five chapters");
    await page.getByTestId("tour-skip").click();
    await toast(page, "Tour available any time under Account › Tour");
    await until(page, (s) => !!s.personalSetup[s.me].firstRun.tour.skippedAt, "skip records skippedAt");
  }),
);

await site.close();
finish();
