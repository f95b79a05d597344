// Browser tests of the palette over the fixture workspace: Ctrl+K opens it, typing finds a
// project and a task, Enter opens the entry under the cursor, Esc closes.
// usage: node e2e/palette.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";


import { startGraphMock } from "./harness.mjs";
import { screenFaults } from "./onscreen.mjs";
import { STEP, check, finish, freshContext, test, waitFor } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";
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

// By keys alone in both languages: a broad query's entries of every kind (with their dates) and
// the shortcut help show no raw key, no text of the other language and no foreign date.
for (const [lang, locale] of [["de", "de-DE"], ["en", "en-GB"]])
  await test(`the palette's entries and the shortcut help by keys show the language's texts and dates (${lang})`, () =>
    withWorkspace({ lang, locale, state: workspaceState({ lang }) }, async ({ page }) => {
      await open(page);
      await page.keyboard.type("e");
      await waitFor(async () => (await entries(page)).length >= 5, `entries: ${(await entries(page)).join(" | ")}`);
      for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowDown");
      let faults = await screenFaults(page, lang);
      check(faults.length === 0, `the entries: ${faults.join("; ")}`);
      await page.keyboard.press("Escape");
      await page.getByTestId("palette").waitFor({ state: "detached", timeout: STEP });
      await page.keyboard.press("Control+/");
      await page.getByRole("dialog").first().waitFor({ timeout: STEP });
      faults = await screenFaults(page, lang);
      check(faults.length === 0, `the shortcut help: ${faults.join("; ")}`);
    }),
  );

await test("a files tab that shows while the palette is open leaves focus in it; Esc closes it with focus elsewhere", () =>
  withWorkspace({}, async ({ page }) => {
    await open(page);
    await page.evaluate(() => (location.hash = "#/project/p4/files"));
    await page.getByTestId("view-files").waitFor({ timeout: STEP });
    await page.waitForTimeout(100);
    const focused = await page.evaluate(() => document.activeElement?.getAttribute("data-testid"));
    check(focused === "palette-input", `focus on ${focused}`);
    await page.evaluate(() => document.activeElement.blur());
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

await test("the pointer makes an entry the current one and a click opens it, after the entries moved", () =>
  withWorkspace({}, async ({ page }) => {
    await open(page);
    await search(page, "aufgabe 10", "Aufgabe 10");
    await search(page, "aufgabe 1", "Aufgabe 1");
    const row = page.locator('[data-testid=palette-entry][data-index="1"]');
    check((await row.innerText()).startsWith("Aufgabe 10"), `second entry ${await row.innerText()}`);
    await row.hover();
    await page.locator("[data-testid=palette-entry][aria-selected=true]").filter({ hasText: "Aufgabe 10" }).waitFor({ timeout: STEP });
    await row.click();
    await waitFor(async () => /\/project\/p2\/tasks.*t10/.test(await hash(page)), `route ${await hash(page)}`);
  }),
);

await test("a keystroke changes the texts and icons of the rows it drew instead of making new rows", () =>
  withWorkspace({}, async ({ page }) => {
    await open(page);
    await search(page, "aufgabe 1", "Aufgabe 1");
    const first = page.getByTestId("palette-entry").first();
    await first.evaluate((el) => (el.dataset.seen = "1"));
    await search(page, "brucke", "Brücke Mühlweg");
    check((await first.getAttribute("data-seen")) === "1", "the first row was made anew");
    // every row's icon points at a drawn symbol: the project's for the project
    const icons = await page.getByTestId("palette-entry").evaluateAll((rows) => rows.map((r) => {
      const ref = r.querySelector("svg use")?.getAttribute("href") ?? "";
      return document.querySelector(`${ref} svg`) ? ref : `missing ${ref}`;
    }));
    check(icons[0] === "#pal-folder-kanban" && icons.every((x) => !x.startsWith("missing")), `icons ${icons.join(" ")}`);
  }),
);

await test("a query's entries past the first twenty come once the page is idle, again for the next query; the arrows reach the last", () =>
  withWorkspace({}, async ({ page }) => {
    await open(page);
    const count = () => page.getByTestId("palette-entry").count();
    for (const q of ["e", "a"]) {
      await page.getByTestId("palette-input").fill(q);
      await waitFor(async () => (await page.locator("#palette-list").getAttribute("data-query")) === q && (await count()) > 20, `more than 20 entries for ${q}: ${await count()}`);
    }
    const n = await count();
    for (let i = 1; i < n; i++) await page.keyboard.press("ArrowDown");
    await page.locator(`[data-testid=palette-entry][data-index="${n - 1}"][aria-selected=true]`).waitFor({ timeout: STEP });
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

await test("a pasted path to a file on this computer opens its folder with the file selected", () =>
  withWorkspace({}, async ({ page }) => {
    const dir = await page.evaluate(() => {
      const here = window.__tolvenarTest.platform.info.deviceId;
      const path = "/srv/projekte/Umbau Rathaus";
      window.__tolvenarTest.state.store.mutate("ort", (d) => void (d.fileRoots.find((r) => r.id === "root:p1").localPaths = { [here]: path, "anderer-rechner": "/mnt/x" }));
      return path;
    });
    await page.evaluate((text) => {
      const dt = new DataTransfer();
      dt.setData("text/plain", text);
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    }, `"${dir}/Eingang/plan.txt"`);
    await waitFor(async () => /\/project\/p1\/files.*item=f0-plan/.test(await hash(page)), `route ${await hash(page)}`);
    await page.locator('.file-row.selected[data-name="plan.txt"]').waitFor({ timeout: STEP });
    check((await page.getByTestId("toast").allInnerTexts()).every((x) => !x.includes("Nicht gefunden")), "a not-found notice");
  }),
);

await test("the palette clocks in while the time clock is on and offers it no more once in", () =>
  withWorkspace({}, async ({ page }) => {
    await open(page);
    await search(page, "einstempeln", "Einstempeln");
    await page.keyboard.press("Enter");
    await page.getByTestId("palette").waitFor({ state: "detached", timeout: STEP });
    await waitFor(() => page.evaluate(() => window.__tolvenarTest.state.store.getState().work.some((w) => w.userId === "u1" && !w.end)), "clocked in");
    await open(page);
    await page.getByTestId("palette-input").fill("einstempeln");
    await page.getByText("Keine Treffer").waitFor({ timeout: STEP });
  }),
);

await test("the sidebar's jump button brings the open project into view, then the list's top", () =>
  withWorkspace({ state: workspaceState({ projects: 60 }), hash: "/project/p55/files" }, async ({ page }) => {
    const list = page.locator(".sb-groups");
    const row = page.locator('.sb-groups [data-id="p55"]');
    await row.waitFor({ timeout: STEP });
    await list.evaluate((el) => (el.scrollTop = 0));
    const inView = () => row.evaluate((el) => {
      const a = el.getBoundingClientRect();
      const b = el.closest(".sb-groups").getBoundingClientRect();
      return a.top >= b.top && a.bottom <= b.bottom;
    });
    check(!(await inView()), "the open project is in view before the jump");
    await page.getByTestId("sidebar-jump").click();
    await waitFor(inView, "the open project brought into view");
    await page.getByTestId("sidebar-jump").click();
    await waitFor(() => list.evaluate((el) => el.scrollTop === 0), "the list's top");
  }),
);

await test("a pasted path whose project sits in a closed group opens the group, shows the project selected and keeps the folders open", () =>
  withWorkspace({ state: workspaceState({ folders: true }) }, async ({ page }) => {
    const folder = (name) => page.getByTestId("sidebar-folder").filter({ hasText: name });
    await folder("Hochbau").waitFor({ timeout: STEP });
    check((await folder("Hochbau").getAttribute("aria-expanded")) === "false", "the group starts closed");
    check((await page.locator("[data-testid=sidebar-project][data-id=p2]").count()) === 0, "the project is hidden in its group");
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData("text/plain", "Neubau Kita Süd › Ausgang");
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await waitFor(async () => /\/project\/p2\/files.*item=f1-out/.test(await hash(page)), `route ${await hash(page)}`);
    const row = page.locator("[data-testid=sidebar-project][data-id=p2]");
    await row.waitFor({ timeout: STEP });
    check((await row.getAttribute("class")).includes("active"), "the revealed project is selected");
    check((await folder("Schulen").getAttribute("aria-expanded")) === "true" && (await folder("Hochbau").getAttribute("aria-expanded")) === "true", "its groups are open");
    const inView = await row.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const box = el.closest(".sb-groups").getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom;
    });
    check(inView, "the row is scrolled into view");
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("tolvenar-projects:ui:sidebar:folders")));
    check(kept["g:pg-e2e-hoch"] === true && kept["g:pg-e2e-schule"] === true, `kept ${JSON.stringify(kept)}`);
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

// A sharing link is resolved at the mock Graph server by the browser kind signed in there.
await test("a pasted sharing link opens its project's folder through Microsoft 365; an unknown one is outside", async () => {
  const mock = await startGraphMock();
  const ctx = await freshContext({ viewport: { width: 1400, height: 900 } });
  try {
    await mock.control("POST", "seed", {
      users: [{ id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" }],
      groups: [{ id: "g-bau", displayName: "Bau", owners: ["u-anna"] }],
      files: [{ drive: "group:g-bau", path: "/Projekte/26-014 Neubau/Pläne", folder: true }],
    });
    const get = async (path) => (await fetch(`${mock.url}/v1.0${path}`, { headers: { authorization: `Bearer ${(await (await fetch(`${mock.url}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json()).access_token}` } })).json();
    const drive = await get("/groups/g-bau/drive?$select=id,webUrl");
    const folder = await get(`/groups/g-bau/drive/root:${encodeURI("/Projekte/26-014 Neubau")}?$select=id,webUrl`);
    check(!!drive.webUrl && !!folder.webUrl, `the mock's drive ${JSON.stringify(drive)} ${JSON.stringify(folder)}`);
    const page = ctx.pages()[0] ?? (await ctx.newPage());
    await page.goto(`${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(mock.url)}&graphUser=anna@firma.test#/company/projects`);
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await page.evaluate(({ drive, folder }) => {
      window.__tolvenarTest.state.store.mutate("Projekt", (d) => {
        const now = new Date().toISOString();
        d.doraduza.push({ id: "p-share", name: "Neubau Freigabe", number: "26-114", icon: "folder-kanban", createdAt: now, lastActivity: now, ownerId: d.me, memberIds: [d.me], archived: false, variables: [], roles: [], outlookFolderIds: [], links: { outlook: "owner", sharedMailbox: true, channel: true, notes: "notebook" } });
        d.fileRoots.push({ id: "root:p-share", kind: "project", projectId: "p-share", label: "Neubau Freigabe", storage: { kind: "sharepoint", site: "Bau", library: "Dokumente", url: drive.webUrl, path: "Projekte/26-014 Neubau", driveId: drive.id } });
        d.files.push({ id: "f-share-plaene", rootId: "root:p-share", parentId: null, name: "Pläne", kind: "folder", createdAt: now, modifiedAt: now, trashedAt: null });
      });
    }, { drive, folder });
    const paste = (text) =>
      page.evaluate((t) => {
        const dt = new DataTransfer();
        dt.setData("text/plain", t);
        document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      }, text);
    // a library's view page of the folder, as a browser's address bar shows it
    const view = `${new URL(drive.webUrl).origin}/sites/Bau/Forms/AllItems.aspx?id=${encodeURIComponent(`${decodeURIComponent(new URL(folder.webUrl).pathname)}/Pläne`)}&viewid=1`;
    await paste(view);
    await waitFor(async () => /\/project\/p-share\/files.*f-share-plaene/.test(await hash(page)), `route ${await hash(page)}; toasts ${await page.getByTestId("toast").allInnerTexts()}; asked ${JSON.stringify((await mock.control("GET", "log")).map((l) => `${l.method} ${l.path} ${l.status}`).slice(-8))}`);
    const asked = (await mock.control("GET", "log")).filter((l) => l.path.includes("/shares/u!"));
    check(asked.length === 1 && asked[0].status === 200, `the share was asked once: ${JSON.stringify(asked)}`);
    await paste(`${drive.webUrl}/gibt-es-nicht`);
    await page.getByTestId("toast").filter({ hasText: "gehört zu keinem Projekt" }).waitFor({ timeout: STEP });
  } finally {
    await ctx.close();
    mock.stop();
  }
});

await site.close();
finish();
