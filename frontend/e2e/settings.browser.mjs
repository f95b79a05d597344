// Browser tests of the project list's and the settings' pieces: date fields in the page's language
// wherever a project's date is entered, the date column's menu, the notices about the main
// storage, concurrent changes in the roles, My settings (choices not cut off, downloads, what
// stays on this device), the presets dialog by keys alone, and a progress toast that gives way to
// its result.
// usage: node e2e/settings.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";

import { STEP, check, finish, settle, test } from "./runner.mjs";
import { clippedSelects, crowded, focusNow } from "./layout.mjs";
import { screenFaults } from "./onscreen.mjs";
import { workspaceState } from "./workspace-fixture.mjs";
import { site, state, toast, until, withWorkspace } from "./workspace-page.mjs";

const SHOTS = process.env.TOLVENAR_SHOTS;
const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : undefined);
// the fixture's date property of every project
const dueKey = (lang) => (lang === "en" ? "handover" : "abgabe");
const dueOf = (id, key) => new Function("s", `return s.doraduza.find((p) => p.id === "${id}").variables.find((v) => v.key === "${key}").value`);

// The three languages of the page as the browser states them: German, British and American
// English (month first). "31122026" is typed as a date field's segments are: day and month in
// the page's order, then the year.
const LOCALES = [
  { lang: "de", locale: "de-DE", typed: "31122026", shown: "31.12.2026", placeholder: "TT.MM.JJJJ" },
  { lang: "en", locale: "en-GB", typed: "31122026", shown: "31/12/2026", placeholder: "DD/MM/YYYY" },
  { lang: "en", locale: "en-US", typed: "12312026", shown: "12/31/2026", placeholder: "MM/DD/YYYY" },
];

for (const L of LOCALES) {
  const key = dueKey(L.lang);
  await test(`project dates are typed in the page's language in the new-project dialog, the settings and the properties panel, and clear (${L.locale})`, () =>
    withWorkspace({ lang: L.lang, locale: L.locale, state: dueTemplate(workspaceState({ lang: L.lang, templates: true }), L.lang) }, async ({ page }) => {
      check((await page.locator('input[type="date"], input[type="time"], input[type="datetime-local"], input[type="month"]').count()) === 0, "a browser date field on the page");
      // the new-project dialog's details step
      await page.getByTestId("new-project").click();
      const dlg = page.getByRole("dialog");
      const step = (name) => dlg.getByRole("button", { name: new RegExp(`^\\S*\\s*${name}$`) }).click();
      await step(L.lang === "de" ? "Projekt" : "Project");
      await page.getByTestId("np-name").fill(L.lang === "de" ? "Vermessung Deich" : "Dyke survey");
      await step(L.lang === "de" ? "Angaben" : "Details");
      const field = page.getByTestId(`np-var-${key}`);
      check(((await field.getAttribute("type")) ?? "text") === "text" && (await field.getAttribute("placeholder")) === L.placeholder, `the date field: ${await field.getAttribute("type")} ${await field.getAttribute("placeholder")}`);
      await field.pressSequentially(L.typed);
      await field.press("Tab");
      await settle(async () => (await field.inputValue()) === L.shown);
      check((await field.inputValue()) === L.shown, `the typed date reads ${await field.inputValue()}`);
      if (L.locale !== "en-US") await shot(page, `new-project-date-${L.lang}`);
      await page.getByTestId("np-create").click();
      await until(page, new Function("s", `return s.doraduza.some((p) => p.variables.some((v) => v.key === "${key}" && v.value === "2026-12-31"))`), "the project's date");
      // the settings dialog's properties
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "project-settings", projectId: "p1", section: "properties" }));
      const value = page.getByRole("dialog").getByLabel(L.lang === "de" ? "Wert" : "Value").first();
      await value.fill(L.typed);
      await value.press("Enter");
      await until(page, (s) => s.doraduza.find((p) => p.id === "p1").variables[0].value === "2026-12-31", "the date in the settings");
      await settle(async () => (await value.inputValue()) === L.shown);
      check((await value.inputValue()) === L.shown, `the settings' date reads ${await value.inputValue()}`);
      await laidOut(page.getByRole("dialog"));
      if (L.locale !== "en-US") await shot(page, `project-settings-date-${L.lang}`);
      await value.fill("");
      await value.press("Enter");
      await until(page, (s) => s.doraduza.find((p) => p.id === "p1").variables[0].value === "", "the date cleared in the settings");
      await page.keyboard.press("Escape");
      // the properties panel
      await page.evaluate(() => (location.hash = "/project/p2/files"));
      await page.getByRole("button", { name: L.lang === "de" ? "Eigenschaften" : "Properties" }).click();
      const peek = page.getByTestId("project-peek");
      const peekDue = peek.locator(`input[placeholder="${L.placeholder}"]`).first();
      await peekDue.fill(L.typed);
      await peekDue.press("Tab");
      await until(page, dueOf("p2", key), "the date in the panel");
      check((await state(page, dueOf("p2", key))) === "2026-12-31", `the panel's date: ${await state(page, dueOf("p2", key))}`);
      await settle(async () => (await peekDue.inputValue()) === L.shown);
      check((await peekDue.inputValue()) === L.shown, `the panel's date reads ${await peekDue.inputValue()}`);
      if (L.locale !== "en-US") await shot(page, `project-peek-date-${L.lang}`);
      // a date that does not exist is refused and the field keeps what was there
      await peekDue.fill(L.lang === "de" ? "31022026" : L.locale === "en-US" ? "02312026" : "31022026");
      await peekDue.press("Tab");
      await toast(page, L.lang === "de" ? "Datum nicht erkannt" : "Date not recognised");
      check((await state(page, dueOf("p2", key))) === "2026-12-31", "a refused date changed the project");
      await peekDue.fill("");
      await peekDue.press("Tab");
      await until(page, new Function("s", `return ${dueOf("p2", key)}(s) === ""`), "the date cleared in the panel");
    }),
  );
}

// The fixture's first template with a date property besides its text one.
function dueTemplate(s, lang) {
  const tpl = s.templates.find((x) => x.id === "tpl-e2e-1");
  tpl.variables.push({ key: dueKey(lang), label: lang === "en" ? "Handover" : "Abgabe", type: "date", value: "" });
  return s;
}

for (const lang of ["de", "en"]) {
  const de = lang === "de";
  await test(`a right click on the date column offers the first date property and each date property; the choice sets the company's due date (${lang})`, () =>
    withWorkspace({ lang, state: withSecondDate(workspaceState({ lang }), lang) }, async ({ page }) => {
      await page.getByRole("columnheader", { name: de ? "Fällig" : "Due" }).click({ button: "right" });
      const first = page.getByRole("menuitemcheckbox", { name: de ? "Erste Datums-Eigenschaft" : "First date property" });
      await first.waitFor({ timeout: STEP });
      check((await first.getAttribute("aria-checked")) === "true", "the first date property is not the default");
      await shot(page, `projects-due-menu-${lang}`);
      await page.getByRole("menuitemcheckbox", { name: de ? "Abnahme" : "Acceptance" }).click();
      await until(page, (s) => s.setup?.deadlineVariable === "abnahme", "the company's date property");
      // the column now shows the acceptance day, 40 days on
      const row = page.getByTestId("project-row").filter({ hasText: de ? "Umbau Rathaus" : "Town hall refurbishment" });
      const shown = await page.evaluate(() => new Intl.DateTimeFormat(document.documentElement.lang === "de" ? "de-DE" : "en-US").format(new Date(Date.now() + 40 * 86400000)));
      await row.getByText(shown).waitFor({ timeout: STEP });
    }),
  );

  await test(`the main storage's notices: unreadable with its place, a whole OneDrive, each offering to change the storage (${lang})`, () =>
    withWorkspace({ lang }, async ({ page }) => {
      await page.evaluate(() =>
        window.__tolvenarTest.state.store.mutate("t", (d) => {
          d.setup = { ...(d.setup ?? { id: "setup" }), doraduzaStorage: { kind: "network", site: "", library: "", path: "", url: "/srv/projekte" } };
          d.mainStorageUnread = true;
        }),
      );
      const unread = page.getByTestId("unreadable-notice");
      await unread.getByText(de ? "Hauptablage „/srv/projekte“ konnte nicht gelesen werden" : "Main storage “/srv/projekte” could not be read").waitFor({ timeout: STEP });
      await page.evaluate(() =>
        window.__tolvenarTest.state.store.mutate("t", (d) => {
          d.setup.doraduzaStorage = { kind: "onedrive", site: "", library: "Dokumente", path: "", url: "https://firma-my.sharepoint.com/personal/anna/Documents" };
          delete d.mainStorageUnread;
        }),
      );
      await page.getByTestId("whole-onedrive-notice").getByText(de ? "Hauptablage ist dein ganzes OneDrive" : "Main storage is your whole OneDrive").waitFor({ timeout: STEP });
      await unread.waitFor({ state: "detached", timeout: STEP });
      await shot(page, `projects-storage-notice-${lang}`);
      await page.getByTestId("whole-onedrive-notice").getByRole("button", { name: de ? "Ablage ändern" : "Change storage" }).click();
      await page.getByRole("dialog").waitFor({ timeout: STEP });
    }),
  );

  await test(`a lead changed elsewhere at the same time is told in the roles and can be taken over; another field kept (${lang})`, () =>
    withWorkspace({ lang, state: withConflicts(workspaceState({ lang })) }, async ({ page }) => {
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "project-settings", projectId: "p2", section: "roles" }));
      const notes = page.getByTestId("conflict-notice");
      const lead = notes.filter({ hasText: de ? "Leitung: gleichzeitig hat Ben Kurz anders geändert, es gilt die frühere Fassung" : "Lead: Ben Kurz changed this differently at the same time; the earlier version holds" });
      await lead.waitFor({ timeout: STEP });
      await notes.filter({ hasText: de ? "Bauherr: gleichzeitig hat Ben Kurz" : "Bauherr: Ben Kurz changed" }).waitFor({ timeout: STEP });
      check((await notes.filter({ hasText: "Bauherr" }).getByRole("button", { name: de ? "Übernehmen" : "Take over" }).count()) === 0, "a role offers to be taken over");
      await laidOut(page.getByRole("dialog"));
      await shot(page, `project-roles-conflict-${lang}`);
      await lead.getByRole("button", { name: de ? "Übernehmen" : "Take over" }).click();
      await until(page, (s) => s.doraduza.find((p) => p.id === "p2").ownerId === "u3" && !s.doraduza.find((p) => p.id === "p2").conflicts?.ownerId, "the other lead taken over");
      await notes.filter({ hasText: "Bauherr" }).getByRole("button", { name: de ? "Behalten" : "Keep" }).click();
      await until(page, (s) => !s.doraduza.find((p) => p.id === "p2").conflicts, "the role's version kept");
      await notes.first().waitFor({ state: "detached", timeout: STEP });
    }),
  );

  await test(`My settings: no choice cut off, the downloads section, and each kind of preference kept on this device by itself (${lang})`, () =>
    withWorkspace({ lang }, async ({ page }) => {
      await page.getByTestId("account-button").click();
      await page.getByRole("menuitem", { name: de ? /Meine Einstellungen/ : /My settings/ }).click();
      const dlg = page.getByRole("dialog");
      await dlg.getByTestId("ws-my-behaviors").waitFor({ timeout: STEP });
      await laidOut(dlg);
      await shot(page, `my-settings-${lang}`);
      await dlg.getByTestId("ws-downloads-count").getByRole("combobox").selectOption("off");
      await until(page, (s) => s.personalSetup?.[s.me]?.downloadsCount === "off", "the downloads count");
      await dlg.getByTestId("ws-downloads").scrollIntoViewIfNeeded();
      await shot(page, `my-settings-downloads-${lang}`);
      const lo = () => page.evaluate(() => JSON.parse(localStorage.getItem("tolvenar-projects:prefs") ?? "{}").lo ?? []);
      const names = de
        ? { lang: "Sprache", theme: "Farbschema", views: "Ansichten", tabs: "Reiter am Telefon", chat: "Chat (gelesen, stumm, Entwürfe)", mailImages: "Externe Bilder in Mails" }
        : { lang: "Language", theme: "Colour scheme", views: "Views", tabs: "Phone tabs", chat: "Chat (read, muted, drafts)", mailImages: "External images in mails" };
      const group = dlg.getByRole("group", { name: de ? "Nur auf diesem Gerät" : "Only on this device" });
      for (const [cat, name] of Object.entries(names)) {
        await group.getByRole("checkbox", { name, exact: true }).check();
        await settle(async () => (await lo()).includes(cat));
        check(JSON.stringify(await lo()) === JSON.stringify([cat]), `${cat} alone on this device: ${JSON.stringify(await lo())}`);
        await group.getByRole("checkbox", { name, exact: true }).uncheck();
        await settle(async () => (await lo()).length === 0);
      }
      await group.getByRole("checkbox", { name: names.theme, exact: true }).check();
      await group.scrollIntoViewIfNeeded();
      await shot(page, `my-settings-devices-${lang}`);
    }),
  );

  await test(`the company settings: no choice cut off, no heading touching what follows (${lang})`, () =>
    withWorkspace({ lang }, async ({ page }) => {
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "company-setup" }));
      const dlg = page.getByRole("dialog");
      await dlg.getByTestId("ws-behaviors").waitFor({ timeout: STEP });
      await laidOut(dlg);
      await shot(page, `company-settings-${lang}`);
    }),
  );

  // the person may add the preset's templates as well
  const mayEditTemplates = (st) => ({ ...st, setup: { ...(st.setup ?? { id: "setup" }), editTemplates: "members" } });
  // From the company settings to an applied preset with the keyboard only: every preset and every
  // item of its plan is reached with a ring and the keys stay in the dialog; Space unticks an item,
  // Escape closes, Enter chooses and applies.
  await test(`the presets dialog by keys alone: every choice reached with a ring, Space, Enter and Escape work (${lang})`, () =>
    withWorkspace({ lang, locale: de ? "de-DE" : "en-GB", state: mayEditTemplates(workspaceState({ lang })) }, async ({ page }) => {
      const tr = (key, vars) => page.evaluate(([k, v]) => window.__tolvenarTest.texte.translate(k, v), [key, vars]);
      const dialog = page.getByRole("dialog");
      const faults = [];
      const look = async () => faults.push(...(await screenFaults(page, lang)));
      // one press: where the focus went, with the faults of the stop
      const press = async (key = "Tab") => {
        await page.keyboard.press(key);
        const f = await page.evaluate(focusNow, "[role=dialog]");
        if (!f.ring) faults.push(`no ring on ${f.name}`);
        if (!f.inside) faults.push(`Tab left the dialog for ${f.name}`);
        return f;
      };
      const tabTo = async (name) => {
        for (let i = 0; i < 120; i++) if ((await press()).name.startsWith(name)) return;
        throw new Error(`Tab never reached ${name}`);
      };
      // every stop of the dialog once round, the first one again ending the round
      const round = async () => {
        const first = await press();
        const seen = [first.name];
        for (let i = 0; i < 60; i++) {
          const f = await press();
          if (f.name === first.name) return seen;
          seen.push(f.name);
        }
        throw new Error(`no round: ${seen.join(" | ")}`);
      };
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "company-setup" }));
      await dialog.getByTestId("preset-section").waitFor({ timeout: STEP });
      const before = await state(page, (s) => JSON.stringify(s.setup ?? null));
      await tabTo(await tr("presets.apply"));
      // passing the settings' fields changed nothing
      check((await state(page, (s) => JSON.stringify(s.setup ?? null))) === before, "the settings changed by Tab alone");
      check((await page.getByTestId("toast").count()) === 0, `toasts by Tab alone: ${(await page.getByTestId("toast").allInnerTexts()).join(" | ")}`);
      await page.keyboard.press("Enter");
      await dialog.getByTestId("preset-list").waitFor({ timeout: STEP });
      await look();
      const presets = await Promise.all(["presets.generalName", "presets.oebviName", "presets.agencyName"].map((k) => tr(k)));
      const stops = await round();
      for (const name of presets) check(stops.some((x) => x.startsWith(name)), `${name} not reached: ${stops.join(" | ")}`);
      await shot(page, `preset-keys-list-${lang}`);
      // chosen by Enter, its plan's items each reached
      await tabTo(presets[2]);
      await page.keyboard.press("Enter");
      await dialog.getByTestId("preset-plan").waitFor({ timeout: STEP });
      await look();
      const items = await dialog.locator("input[type=checkbox]").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
      check(items.length > 3, `the plan's items: ${items.join(" | ")}`);
      const planStops = await round();
      for (const name of items) check(planStops.includes(name.slice(0, 40)), `${name} not reached: ${planStops.join(" | ")}`);
      for (const name of [await tr("common.back"), await tr("presets.applyCount", { count: items.length })])
        check(planStops.includes(name), `${name} not reached: ${planStops.join(" | ")}`);
      await shot(page, `preset-keys-plan-${lang}`);
      // Space unticks the focused item; Escape closes the dialog and applies nothing
      await tabTo(items[0].slice(0, 40));
      await page.keyboard.press("Space");
      await dialog.getByTestId("preset-apply").filter({ hasText: await tr("presets.applyCount", { count: items.length - 1 }) }).waitFor({ timeout: STEP });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached", timeout: STEP });
      check(await state(page, (s) => !(s.setup?.presets ?? []).some((p) => p.id === "agentur")), "Escape applied the preset");
      // again, applied with Enter
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "company-preset" }));
      await dialog.getByTestId("preset-list").waitFor({ timeout: STEP });
      await tabTo(presets[2]);
      await page.keyboard.press("Enter");
      await dialog.getByTestId("preset-plan").waitFor({ timeout: STEP });
      await tabTo(await tr("presets.applyCount", { count: items.length }));
      await page.keyboard.press("Enter");
      await until(page, (s) => (s.setup?.presets ?? []).some((p) => p.id === "agentur"), "the preset applied");
      await toast(page, await tr("presets.appliedToast", { name: presets[2], count: items.length }));
      check(faults.length === 0, `faults on the way: ${[...new Set(faults)].join("; ")}`);
    }),
  );

  await test(`a toast of work under way gives way to its result instead of standing beside it (${lang})`, () =>
    withWorkspace({ lang }, async ({ page }) => {
      // the log archive from the account menu: saved into the downloads, or why not
      await page.getByTestId("account-button").click();
      await page.getByRole("menuitem", { name: de ? "Protokollarchiv speichern" : "Save log archive" }).click();
      await page.getByTestId("toast").filter({ hasText: de ? /Protokollarchiv (nicht )?gespeichert/ : /Log archive (not )?saved/ }).first().waitFor({ timeout: STEP });
      const texts = await page.getByTestId("toast").allInnerTexts();
      check(!texts.some((x) => x.includes(de ? "wird gespeichert" : "Saving the log archive")), `the progress toast stayed: ${texts.join(" | ")}`);
    }),
  );
}

// No choice cut off, no heading or text touching what follows it.
async function laidOut(dlg) {
  const cut = await clippedSelects(dlg);
  check(cut.length === 0, `cut-off choices: ${cut.join("; ")}`);
  const tight = await crowded(dlg);
  check(tight.length === 0, `crowded: ${tight.join("; ")}`);
}

// A second date property on every project, 40 days on, and its label by language.
function withSecondDate(s, lang) {
  const d = new Date(Date.now() + 40 * 86400000);
  const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  for (const p of s.doraduza) p.variables.push({ key: "abnahme", label: lang === "en" ? "Acceptance" : "Abnahme", type: "date", value: day });
  return s;
}

// Changes made elsewhere at the same time on the second project: its lead and a role.
function withConflicts(s) {
  const p = s.doraduza.find((x) => x.id === "p2");
  p.conflicts = { ownerId: { u2: { value: "u3", by: "u2", byName: "Ben Kurz" } }, "roles.bauherr": { u2: { value: ["c-e2e-1"], by: "u2", byName: "Ben Kurz" } } };
  return s;
}

await site.close();
await finish();
