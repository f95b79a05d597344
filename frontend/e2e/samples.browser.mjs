// Browser tests of the sample company: a first start without saved state chooses the sample
// data on the welcome page and meets the company in every view; resetting asks and brings it back.
// usage: node e2e/samples.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { screenFaults } from "./onscreen.mjs";
import { STEP, check, finish, freshContext, heartbeat, machineBound, test, waitFor } from "./runner.mjs";
import { reloadKeeps, site, state, toast, until, withWorkspace } from "./workspace-page.mjs";

// what each view shows of the company
const VIEWS = [
  ["/company/projects", "Neubau Sonnenhain"],
  ["/company/tasks", "Wartet extern"],
  ["/company/mail", "Software-Update GNSS-Empfänger"],
  ["/company/calendar", "Teambesprechung"],
  ["/company/chat", "Allgemein"],
  ["/company/notes", "Abläufe Rechnungsstellung"],
  ["/company/contacts", "Heinz Vogel"],
];
// the same views in English; the board by its columns: the order of tasks of equal rank, and so
// which of them are in sight, follows the ids the first start gives them
const VIEWS_EN = [
  ["/company/projects", "Sonnenhain new build"],
  ["/company/tasks", "Waiting on others"],
  ["/company/mail", "Software update GNSS receivers"],
  ["/company/calendar", "Team meeting"],
  ["/company/chat", "General"],
  ["/company/notes", "Invoicing steps"],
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
      const faults = await screenFaults(page, "de");
      check(faults.length === 0, `${hash}: ${faults.join("; ")}`);
    }
    await reloadKeeps(page, (s) => s.signedIn && s.doraduza.some((p) => p.number === "26-014"), "the sample company");
  }),
);

await test("the sample company's Word templates can be chosen for a project", () =>
  withWorkspace({ firstStart: true }, async ({ page }) => {
    await chooseDemo(page);
    await page.evaluate(() => (location.hash = "/company/projects"));
    await page.getByTestId("project-row").filter({ hasText: "26-014" }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Dokument aus Word-Vorlage" }).click();
    const dialog = page.getByTestId("word-dialog");
    await dialog.waitFor({ timeout: STEP });
    await page.getByTestId("word-pick").locator("option", { hasText: "Anschreiben.docx" }).waitFor({ state: "attached", timeout: STEP });
    const text = await dialog.innerText();
    check(!text.includes("object Object") && !text.includes("Keine Word-Vorlagen"), `dialog ${text}`);
    const options = await page.getByTestId("word-pick").locator("option").allInnerTexts();
    check(options.includes("Auftragsbestätigung.docx"), `options ${options.join(" | ")}`);
    // chosen and made at once, before anything else read the template
    await page.getByTestId("word-pick").selectOption({ label: "Anschreiben.docx" });
    await page.getByTestId("word-ph").first().waitFor({ timeout: STEP });
    const name = await page.getByTestId("word-name").inputValue();
    await page.getByTestId("word-create").click();
    await dialog.waitFor({ state: "detached", timeout: STEP });
    await toast(page, /angelegt/i);
    const made = await state(page, (s) => s.files.filter((f) => f.name.endsWith(".docx") && f.content?.key?.startsWith("word:")).map((f) => f.name));
    check(made.length === 1 && made[0] === name, `the new file ${made.join(" | ")} is ${name}`);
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

await test("the sample's mail suggests its unknown senders as contacts; confirming one keeps it", () =>
  withWorkspace({ firstStart: true }, async ({ page }) => {
    await chooseDemo(page);
    await page.evaluate(() => (location.hash = "/personal/contacts"));
    const view = page.getByTestId("workspace");
    await view.getByRole("tab", { name: "Vorschläge" }).click();
    const rows = view.getByTestId("contact-row");
    await rows.filter({ hasText: "Familie Özdemir" }).waitFor({ timeout: STEP });
    const shown = await rows.allInnerTexts();
    check(shown.length === 5 && shown.every((x) => x.includes("Aus Mail vorgeschlagen")), `the suggestions: ${JSON.stringify(shown)}`);
    check(!shown.some((x) => x.includes("Fachverband")), "no newsletter among them");
    await rows.filter({ hasText: "Familie Özdemir" }).click();
    await view.getByTestId("contact-page").getByText("Angebotsanfrage Bauplatz Am Hang").waitFor({ timeout: STEP });
    await view.getByTestId("contact-page").getByRole("button", { name: "Bestätigen" }).click();
    await toast(page, "Kontakt bestätigt");
    await until(page, (s) => s.contacts.find((c) => c.emails[0] === "oezdemir.familie@web.example.de")?.status === "confirmed", "the contact confirmed");
    await rows.filter({ hasText: "Familie Özdemir" }).waitFor({ state: "detached", timeout: STEP });
  }),
);

// Every mail of the sample opens in the reading pane, template drafts of a new project too.
await test("every sample mail opens, and the list shows every date", () =>
  withWorkspace({ firstStart: true }, async ({ page }) => {
    // the browser kind starts in the sample at once
    await page.waitForSelector("[data-testid=signin], [data-testid=workspace]", { timeout: STEP });
    if (await page.getByTestId("signin").count()) await chooseDemo(page);
    const keys = await page.evaluate(() => [...new Set(window.__tolvenarTest.state.store.getState().mails.filter((m) => !m.isDraft && m.mailboxId && !m.folderId.startsWith("shared:")).map((m) => (m.item === "own" ? `own-${m.id}` : m.conversationId)))]);
    check(keys.length >= 15, `the sample's conversations: ${keys.length}`);
    for (const key of keys) {
      await page.evaluate((k) => (location.hash = `/personal/mail?item=${encodeURIComponent(k)}`), key);
      const pane = page.getByTestId("mail-reading");
      await pane.getByTestId("mail-card").first().waitFor({ timeout: STEP });
      check(!(await page.getByText("Dieser Bereich ließ sich nicht anzeigen").count()), `conversation ${key} opens`);
    }
    // the template's drafts of the newest project: listed with a date, opened in the composer
    await page.evaluate(() => (location.hash = "/personal/mail"));
    await page.locator('[data-testid=mail-folder][data-folder$=":drafts"]').first().click();
    const rows = page.getByTestId("mail-row");
    await rows.first().waitFor({ timeout: STEP });
    const texts = await rows.allInnerTexts();
    check(texts.some((x) => x.includes("Auftragsbestätigung")) && !texts.some((x) => x.includes("Invalid Date")), `the drafts: ${JSON.stringify(texts)}`);
    await rows.filter({ hasText: "Auftragsbestätigung" }).first().click();
    await page.getByTestId("mail-composer").waitFor({ timeout: STEP });
    check(!(await page.getByText("Dieser Bereich ließ sich nicht anzeigen").count()), "the template draft opens");
  }),
);

// The browser kind picks a variant by the page parameter and ignores a saved state for it.
await test("the browser kind starts a variant from the page parameter, an unknown one from the standard sample", async () => {
  const b = await freshContext();
  try {
    const page = await b.newPage();
    const open = async (q) => {
      await page.goto(`${site.origin}/?lang=de&e2e=1${q}#/company/projects`);
      await page.getByTestId("workspace").waitFor({ timeout: STEP });
      return page.evaluate(() => {
        const s = window.__tolvenarTest.state.store.getState();
        return { numbers: s.doraduza.map((p) => p.number), flavour: s.demoFlavor ?? null, signedIn: s.signedIn };
      });
    };
    // first, before any state is saved in this browser
    const unknown = await open("&seed=unbekannt");
    check(unknown.flavour === null && unknown.numbers.length === 9 && unknown.numbers.includes("26-014"), `unknown: ${JSON.stringify(unknown)}`);
    const agentur = await open("&seed=agentur");
    check(agentur.flavour === "agentur" && agentur.numbers.includes("NL-2026-041") && agentur.signedIn, `agentur: ${JSON.stringify(agentur)}`);
    await page.getByText("Sommerkampagne Hafenbrauerei").first().waitFor({ timeout: STEP });
    const edge = await open("&seed=edge");
    check(edge.numbers.length === 200, `edge: ${edge.numbers.length}`);
  } finally {
    await b.close();
  }
});

await test("the large sample lists its projects' folders and files from the browser's demo disk, with demo drives", async () => {
  const b = await freshContext();
  try {
    const page = await b.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${site.origin}/?lang=de&e2e=1&seed=gross#/company/projects`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    // the standard project with folders, and one grown by the generator with files only
    const pick = await page.evaluate(() => {
      const s = window.__tolvenarTest.state.store.getState();
      const at = (number) => {
        const p = s.doraduza.find((x) => x.number === number);
        const root = s.fileRoots.find((r) => r.projectId === p.id);
        const top = s.files.filter((f) => f.rootId === root.id && f.parentId === null && !f.trashedAt);
        const files = top.filter((f) => f.kind === "file").sort((a, b) => a.name.localeCompare(b.name));
        return { id: p.id, path: root.localPaths.web, count: top.length, names: top.map((f) => f.name), folder: top.find((f) => f.kind === "folder")?.name, file: files[0]?.name };
      };
      return { standard: at("26-014"), grown: at(s.doraduza.find((p) => p.id === "p-g120").number) };
    });
    check(!!pick.standard.folder && !!pick.grown.file, `names ${JSON.stringify(pick)}`);
    const listed = async ({ id, path, names: all }, names) => {
      await page.evaluate((h) => (location.hash = h), `/project/${id}/files`);
      for (const n of names) await page.getByTestId("files-content").getByText(n, { exact: true }).first().waitFor({ timeout: STEP });
      // rows of this folder only
      const shown = () => page.getByTestId("files-content").innerText();
      await waitFor(async () => {
        const text = await shown();
        return all.some((n) => text.includes(n));
      }, `rows of ${id}: ${(await shown()).slice(0, 200)}`);
      const rels = await page.evaluate((p) => window.__tolvenarTest.platform.files.scan(p, "", 1).then((l) => l.map((e) => e.rel)), path);
      check(names.every((n) => rels.includes(n)), `the disk under ${path} holds ${names.join(", ")}: ${rels.slice(0, 8).join(", ")}`);
      return rels.length;
    };
    await listed(pick.standard, [pick.standard.folder]);
    await page.getByTestId("view-files").getByText("Dieser PC", { exact: true }).click();
    for (const d of ["Projektlaufwerk (Demo)", "USB-Stick (Demo)"]) await page.getByTestId("drive-list").getByText(d).waitFor({ timeout: STEP });
    if (process.env.TOLVENAR_SHOTS) await page.screenshot({ path: `${process.env.TOLVENAR_SHOTS}/gross-drives.png` });
    await page.getByTestId("drive-list").getByRole("button", { name: "Auswerfen" }).click();
    await page.getByTestId("drive-list").getByText("USB-Stick (Demo)").waitFor({ state: "detached", timeout: STEP });
    // a long folder: its rows show, and the disk holds as many as the state
    check((await listed(pick.grown, [])) === pick.grown.count, `the grown project's ${pick.grown.count} entries on the disk`);
    if (process.env.TOLVENAR_SHOTS) await page.screenshot({ path: `${process.env.TOLVENAR_SHOTS}/gross-files.png` });
    check(pick.standard.path.startsWith("/gross/"), `the root lies under /gross: ${pick.standard.path}`);
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await b.close();
  }
});

await test("the large sample's sidebar shows its last group line whole, its long group's rows scrolled or not", async () => {
  const b = await freshContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await b.newPage();
    await page.goto(`${site.origin}/?lang=de&e2e=1&seed=gross#/company/projects`);
    const last = page.locator(".sb-groups .sb-group-head").last();
    await last.waitFor({ timeout: STEP * 2 });
    await page.locator(".sb-groups .sb-virtual").first().waitFor({ timeout: STEP });
    // where the last group line lies against the list: at rest, with the long group's own rows
    // scrolled to their end (as its scroll bar does), and with the whole list scrolled to its end
    const places = await page.evaluate(async () => {
      const box = document.querySelector(".sb-groups");
      const inner = box.querySelector(".sb-virtual");
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const place = () => {
        const a = [...box.querySelectorAll(".sb-group-head")].at(-1).getBoundingClientRect();
        const r = box.getBoundingClientRect();
        return { text: [...box.querySelectorAll(".sb-group-head")].at(-1).textContent, top: a.top, bottom: a.bottom, boxTop: r.top, boxBottom: r.bottom };
      };
      const out = [["at rest", place()]];
      inner.scrollTop = inner.scrollHeight;
      await frame();
      out.push(["its rows at their end", place()]);
      box.scrollTop = box.scrollHeight;
      await frame();
      out.push(["the list at its end", place()]);
      return out;
    });
    for (const [when, p] of places) check(p.top >= p.boxTop && p.bottom <= p.boxBottom + 0.5, `the last group line (${p.text}) ${when} lies at ${p.top}–${p.bottom}, outside the list's ${p.boxTop}–${p.boxBottom}`);
  } finally {
    await b.close();
  }
});

await test("the browser build's first start in English shows the sample company in English", async () => {
  const b = await freshContext({ locale: "en-GB" });
  try {
    const page = await b.newPage();
    await page.goto(`${site.origin}/?e2e=1`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await page.getByTestId("workspace").getByText("Sonnenhain new build").first().waitFor({ timeout: STEP });
    const s = await page.evaluate(() => {
      const st = window.__tolvenarTest.state.store.getState();
      return { lang: st.demoLang, names: st.doraduza.map((p) => p.name) };
    });
    check(s.lang === "en" && !s.names.includes("Neubau Sonnenhain"), JSON.stringify(s));
    // each view in English with the British dates the browser's locale gives
    for (const [hash, text] of VIEWS_EN) {
      await page.evaluate((h) => (location.hash = h), hash);
      await page.getByTestId("workspace").getByText(text, { exact: false }).first().waitFor({ timeout: STEP });
      const faults = await screenFaults(page, "en");
      check(faults.length === 0, `${hash}: ${faults.join("; ")}`);
    }
  } finally {
    await b.close();
  }
});

await test("at the window's least width the mail tab shows a reading pane beside the list", async () => {
  const b = await freshContext({ viewport: { width: 900, height: 700 } });
  try {
    const page = await b.newPage();
    await page.goto(`${site.origin}/?lang=de&e2e=1&seed=allgemein#/company/mail`);
    const row = page.getByTestId("mail-row").first();
    await row.waitFor({ timeout: STEP });
    await row.click();
    const heading = page.getByTestId("mail-reading").locator("h2");
    await heading.waitFor({ timeout: STEP });
    const box = async (loc) => (await loc.boundingBox()) ?? { x: 0, y: 0, width: 0, height: 0 };
    const [pane, list, subject] = [await box(page.getByTestId("mail-reading")), await box(page.locator(".mv-list")), await box(heading)];
    check(pane.width >= 280 && pane.x >= list.x + list.width, `reading pane ${JSON.stringify(pane)} beside the list ${JSON.stringify(list)}`);
    // the subject in lines of words, not a letter a line
    check(subject.width >= 200 && subject.height < 80, `subject ${JSON.stringify(subject)}`);
    check(pane.x + pane.width <= 900, `the pane within the window: ${JSON.stringify(pane)}`);
  } finally {
    await b.close();
  }
});

// The large sample's tabs, one click each after the start settled: each shows its rows, and the
// page's heartbeat (a 20 ms timer) never stands still for long, neither while the tab is made
// nor in the seconds of work after it.
const GROSS_TABS = [
  ["mail", "[data-testid=mail-row]"],
  ["tasks", "[data-testid=task-card], [data-testid=task-row]"],
  ["people", "[data-testid=person-row]"],
  ["files", ".file-row"],
  ["contacts", "[data-testid=contact-row]"],
  ["calendar", "[data-testid=calendar-view]"],
  ["chat", "[data-testid=chat-view]"],
  ["projects", "[data-testid=project-row]"],
];
await test("the large sample's tabs switch while the page keeps beating", async () => {
  const b = await freshContext();
  try {
    const page = await b.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${site.origin}/?lang=de&e2e=1&seed=gross#/company/projects`);
    await page.locator("[data-testid=project-row]").first().waitFor({ timeout: STEP * 2 });
    // the start's background work first: the state quiet for 3 s
    await page.evaluate(
      (limit) =>
        new Promise((resolve) => {
          const store = window.__tolvenarTest.state.store;
          const t0 = performance.now();
          let timer = setTimeout(done, 3000);
          const off = store.subscribe(() => (clearTimeout(timer), (timer = setTimeout(done, 3000))));
          function done() {
            off();
            resolve(performance.now() - t0 < limit);
          }
        }),
      STEP * 8,
    );
    const beat = await heartbeat(page);
    const switching = [];
    const gaps = [];
    for (const [tab, rows] of GROSS_TABS) {
      await beat.reset();
      await page.getByTestId(`tab-${tab}`).click();
      await page.locator(rows).first().waitFor({ timeout: STEP });
      // the beat after the rows came, which tells a task that ended with them
      await page.waitForTimeout(100);
      switching.push([tab, await beat.gap()]);
      await beat.reset();
      await page.waitForTimeout(1500);
      gaps.push([tab, await beat.gap()]);
    }
    // a tab's first render yields: no single task of it holds the page
    const clickBound = machineBound(250);
    check(switching.every(([, g]) => g < clickBound), `a tab's first render held the page (${clickBound} ms on this machine now): ${JSON.stringify(switching)}`);
    const bound = machineBound(1000);
    check(gaps.every(([, g]) => g < bound), `the page stood still (${bound} ms on this machine now): ${JSON.stringify(gaps)}`);
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await b.close();
  }
});

await site.close();
finish();
