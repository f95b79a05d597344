// Browser tests of the files tab: the built front end in Debian's chromium, the desktop kind
// against the real command layer, a company folder in a temporary OneDrive folder.
// usage: node e2e/files.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { step } from "./runner.mjs";
import { STEP, caseRunner, check, finish, quietFor, launchChromium, machineBound, policyHeader, saveState, startInvoke, startIpcServer, startStatic, waitFor, watchLongTasks } from "./harness.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const site = await startStatic(DIST, policyHeader(policyExe));
const { test } = caseRunner();

const LISTS = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails", "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages", "templates", "sync"];

// `events`: the command layer's events reach the page, as the shell delivers them
async function withFiles(fn, { noIdle = false, files = {}, extra = {}, fixed = {}, before = null, events = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-files-home-"));
  const company = join(home, "OneDrive", "Firma");
  mkdirSync(company, { recursive: true });
  writeFileSync(join(company, "Bestand.txt"), "da");
  for (const [name, text] of Object.entries(files)) writeFileSync(join(company, name), text);
  before?.(company);
  const inv = startInvoke(invokeExe, { HOME: home, OneDrive: join(home, "OneDrive"), ...(events ? { TOLVENAR_INVOKE_EVENTS: "1" } : {}) });
  // links leave through open_url: answered here, so no browser opens
  const ipc = await startIpcServer(inv, { origin: site.origin, fixed: { open_url: { ok: null }, ...(typeof fixed === "function" ? fixed(home) : fixed) } });
  const info = JSON.parse((await inv.call({ name: "app_info", body: {} })).slice(3));
  const state = { version: 3, me: "u1", signedIn: true, company: { id: "co", name: "Mein Unternehmen", domain: "", sharedMailboxId: "", teamName: "" }, conversations: {}, timerMemory: null };
  for (const l of LISTS) state[l] = [];
  state.people = [{ id: "u1", name: "Ich" }];
  state.fileRoots = [{ id: "company", kind: "company", label: "Firma", localPaths: { [info.deviceId]: company } }];
  Object.assign(state, typeof extra === "function" ? extra({ deviceId: info.deviceId, company }) : extra);
  await saveState(inv, state);
  const b = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
  b.page.on("console", async (m) => { if (m.type() === "error") for (const a of m.args()) console.log("CERR", await a.evaluate((x) => (x && x.stack) || String(x)).catch(() => "?")); });
  if (noIdle) await b.page.addInitScript(() => delete window.requestIdleCallback);
  if (events) inv.onEvent((name, payload) => void b.page.evaluate(([n, p]) => window.__TOLVENAR_IPC__?.event(n, p), [name, payload]).catch(() => undefined));
  try {
    await b.page.goto(`${site.origin}/?lang=de#/company/files`);
    await b.page.getByTestId("view-files").waitFor({ timeout: STEP });
    await fn({ page: b.page, company, ipc, home });
  } finally {
    await b.close();
    await ipc.close();
    await inv.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const row = (page, name) => page.locator(`.file-row[data-name="${name}"]`);

// Files dropped from the operating system onto the content list (or a folder row).
async function dropFiles(page, target, files) {
  const dt = await page.evaluateHandle((list) => {
    const d = new DataTransfer();
    for (const f of list) d.items.add(new File([f.text], f.name, { type: "text/plain" }));
    return d;
  }, files);
  await dragTo(target, dt);
}
// The page's drag engine resolves the drop under the pointer: the events carry the target's centre.
async function dragTo(target, dataTransfer, keys = {}) {
  const box = await target.boundingBox();
  const at = { clientX: box.x + box.width / 2, clientY: box.y + Math.min(box.height / 2, 12), ...keys };
  await target.dispatchEvent("dragover", { dataTransfer, ...at });
  await target.dispatchEvent("drop", { dataTransfer, ...at });
}
async function makeFolder(page, company, name) {
  await page.getByRole("button", { name: "Ordner", exact: true }).click();
  await page.locator("input.rename").fill(name);
  await page.keyboard.press("Enter");
  await waitFor(() => existsSync(join(company, name)), "folder on disk");
}
const undoFromToast = async (page) => page.locator(".toast").getByRole("button", { name: "Rückgängig" }).last().click();

for (const noIdle of [false, true]) {
  const suffix = noIdle ? " (without idle callbacks)" : "";
  await test(`OS files dropped on the files tab are stored on disk; undo takes them back${suffix}`, () =>
    withFiles(async ({ page, company }) => {
      await row(page, "Bestand.txt").waitFor({ timeout: STEP });
      await dropFiles(page, page.getByTestId("files-content"), [{ name: "neu.txt", text: "hallo" }, { name: "zwei.txt", text: "2" }]);
      await row(page, "neu.txt").waitFor({ timeout: STEP });
      await waitFor(() => existsSync(join(company, "neu.txt")) && existsSync(join(company, "zwei.txt")), "dropped files on disk");
      if (readFileSync(join(company, "neu.txt"), "utf8") !== "hallo") throw new Error("bytes differ");
      await undoFromToast(page);
      await waitFor(() => !existsSync(join(company, "neu.txt")) && !existsSync(join(company, "zwei.txt")), "undo removed the files");
      if ((await row(page, "neu.txt").count()) !== 0) throw new Error("row still shown");
    }, { noIdle }),
  );
}

// Requests of the local interface as the shell hands them to the page, answered through api_respond.
const restCall = (page, id, method, path, body) =>
  page.evaluate(([e, p]) => window.__TOLVENAR_IPC__.event(e, p), ["api-request", { id, kind: "rest", method, path, query: "", headers: {}, body: JSON.stringify(body), client: { id: "c1", name: "Werkzeug", scopes: ["read", "write"], confirm: "none", createdAt: "2026-01-01T00:00:00Z", lastUsedAt: null, paired: true } }]);
const restReply = async (ipc, id) => {
  const of = () => ipc.sent.filter((x) => x.name === "api_respond").map((x) => JSON.parse(x.body)).find((a) => a.id === id);
  await waitFor(() => of(), `api_respond ${id}`);
  return of().reply;
};

await test("folder_create over the local interface makes one plain name inside the project's folder, on disk too", () =>
  withFiles(
    async ({ page, ipc, home }) => {
      const project = join(home, "Projekte", "Halle");
      await waitFor(() => ipc.calls.includes("api_attach"), "api_attach");
      const refused = [
        [{ name: "../../escape" }, 400],
        [{ name: ".." }, 400],
        [{ name: "a/b" }, 400],
        [{ name: "Neu", parentId: "company-dir" }, 404],
        [{ name: "Neu", parentId: "nope" }, 404],
      ];
      let id = 60;
      for (const [body, status] of refused) {
        await restCall(page, ++id, "POST", "/api/v1/files", { projectId: "p1", ...body });
        const reply = await restReply(ipc, id);
        if (reply.status !== status) throw new Error(`${JSON.stringify(body)}: ${reply.status} ${reply.body}`);
      }
      await restCall(page, ++id, "POST", "/api/v1/files", { projectId: "p1", name: "Statik" });
      const made = await restReply(ipc, id);
      if (made.status !== 201) throw new Error(`made: ${made.status} ${made.body}`);
      await waitFor(() => existsSync(join(project, "Statik")), "the folder on disk");
      await quietFor(1000);
      const outside = [join(home, "escape"), join(home, "Projekte", "escape"), join(project, "a"), join(project, "Neu")].filter((x) => existsSync(x));
      if (outside.length) throw new Error(`written: ${outside.join(", ")}`);
      const names = readdirSync(project).sort().join(",");
      if (names !== "Statik") throw new Error(`the project's folder holds ${names}`);
    },
    {
      extra: ({ deviceId, company }) => {
        const project = join(company, "..", "..", "Projekte", "Halle");
        mkdirSync(project, { recursive: true });
        return {
          doraduza: [{ id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [], createdAt: "2026-01-01T00:00:00Z" }],
          fileRoots: [
            { id: "company", kind: "company", label: "Firma", localPaths: { [deviceId]: company } },
            { id: "root:p1", kind: "project", projectId: "p1", label: "Halle", localPaths: { [deviceId]: project } },
          ],
          files: [{ id: "company-dir", rootId: "company", parentId: null, name: "Vorlagen", kind: "folder" }],
        };
      },
      fixed: { api_respond: { ok: null }, api_pair_answer: { ok: null } },
    },
  ),
);

await test("file_copy and files_move over the local interface place only into the project's own folders, on disk too", () =>
  withFiles(
    async ({ page, ipc, home, company }) => {
      const project = join(home, "Projekte", "Halle");
      const other = join(home, "Projekte", "Lager");
      await waitFor(() => ipc.calls.includes("api_attach"), "api_attach");
      let id = 90;
      const ask = async (method, path, body) => {
        await restCall(page, ++id, method, path, body);
        const r = await restReply(ipc, id);
        return { status: r.status, body: JSON.parse(r.body || "{}") };
      };
      // the entries as the local interface lists them, once the page has read the folders
      const listed = async (projectId, folderId) => (await ask("GET", "/api/v1/files", { projectId, ...(folderId ? { folderId } : {}) })).body.files ?? [];
      const named = async (projectId, name) => {
        await waitFor(async () => (await listed(projectId)).some((f) => f.name === name), `${name} listed`);
        return (await listed(projectId)).find((f) => f.name === name).id;
      };
      const plan = await named("p1", "plan.txt");
      const statik = await named("p1", "Statik");
      await waitFor(async () => (await ask("GET", "/api/v1/files/search", { query: "Vorlagen" })).body.files?.some((f) => f.area === "company"), "the company folder listed");
      const vorlagen = (await ask("GET", "/api/v1/files/search", { query: "Vorlagen" })).body.files.find((f) => f.area === "company").id;
      const foreign = { company: vorlagen, other: await named("p2", "Fremd"), trashed: "gone-dir", none: "nope", file: plan };
      for (const path of ["/api/v1/files/copy", "/api/v1/files/move"])
        for (const [what, folderId] of Object.entries(foreign)) {
          const reply = await ask("POST", path, { fileIds: [plan], projectId: "p1", folderId });
          if (reply.status !== 404) throw new Error(`${path} into ${what}: ${reply.status} ${JSON.stringify(reply.body)}`);
        }
      const moved = await ask("POST", "/api/v1/files/move", { fileIds: [plan], projectId: "p1", folderId: statik });
      if (moved.status !== 200) throw new Error(`moved: ${moved.status} ${JSON.stringify(moved.body)}`);
      await waitFor(() => existsSync(join(project, "Statik", "plan.txt")) && !existsSync(join(project, "plan.txt")), "the file moved on disk");
      const strays = [join(company, "Vorlagen"), join(other, "Fremd")].map((d) => `${d}: ${readdirSync(d).join(",")}`).filter((x) => !x.endsWith(": "));
      if (strays.length) throw new Error(`written outside: ${strays.join("; ")}`);
      const names = [(await listed("p1")).map((f) => f.name).sort().join(), (await listed("p1", statik)).map((f) => f.name).join()];
      if (names.join("|") !== "Statik|plan.txt") throw new Error(`the project lists ${names.join(" | ")}`);
    },
    {
      extra: ({ deviceId, company }) => {
        const base = join(company, "..", "..", "Projekte");
        for (const d of ["Halle/Statik", "Lager/Fremd"]) mkdirSync(join(base, d), { recursive: true });
        mkdirSync(join(company, "Vorlagen"));
        writeFileSync(join(base, "Halle", "plan.txt"), "plan");
        return {
          doraduza: [
            { id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [], createdAt: "2026-01-01T00:00:00Z" },
            { id: "p2", number: "26-002", name: "Lager", ownerId: "u1", memberIds: [], createdAt: "2026-01-01T00:00:00Z" },
          ],
          fileRoots: [
            { id: "company", kind: "company", label: "Firma", localPaths: { [deviceId]: company } },
            { id: "root:p1", kind: "project", projectId: "p1", label: "Halle", localPaths: { [deviceId]: join(base, "Halle") } },
            { id: "root:p2", kind: "project", projectId: "p2", label: "Lager", localPaths: { [deviceId]: join(base, "Lager") } },
          ],
          // a folder of the project in the trash
          files: [{ id: "gone-dir", rootId: "root:p1", parentId: null, name: "Weg", kind: "folder", trashedAt: 1 }],
        };
      },
      fixed: { api_respond: { ok: null }, api_pair_answer: { ok: null } },
    },
  ),
);

await test("the company's places list every project's folder: the last one shows when scrolled to, with its icon, and opens its folder", () =>
  withFiles(
    async ({ page }) => {
      await page.setViewportSize({ width: 1200, height: 520 });
      const last = page.locator(".files-nav .nav-row", { hasText: "Projekt 090" });
      await page.locator(".files-nav .nav-row", { hasText: "Projekt 001" }).waitFor({ state: "attached", timeout: STEP });
      // the rows in sight are made, not one per place
      const made = await page.locator(".files-nav .nav-row").count();
      check(made < 45, `${made} place rows made for 91 places`);
      await page.locator(".files-nav").evaluate((el) => (el.scrollTop = el.scrollHeight));
      // drawn once in sight (not skipped): its name has a box inside the pane, its icon's symbol exists
      const shown = await page.waitForFunction(() => {
        const nav = document.querySelector(".files-nav").getBoundingClientRect();
        const row = [...document.querySelectorAll(".files-nav .nav-row")].find((b) => b.textContent === "Projekt 090");
        const span = row?.querySelector("span");
        const name = span?.getBoundingClientRect();
        const icon = row?.querySelector("use")?.getAttribute("href");
        return name && span.checkVisibility({ contentVisibilityAuto: true }) && name.width > 20 && name.height > 8 && name.top >= nav.top && name.bottom <= nav.bottom && !!icon && !!document.querySelector(icon) && { icon };
      }, null, { timeout: STEP, polling: 50 });
      check(!!(await shown.jsonValue()), "the last place is not shown");
      await last.click();
      await row(page, "Ende.txt").waitFor({ timeout: STEP });
    },
    {
      extra: ({ deviceId, company }) => {
        const base = join(company, "..", "..", "Projekte");
        const ids = Array.from({ length: 90 }, (_, i) => String(i + 1).padStart(3, "0"));
        for (const n of ids) mkdirSync(join(base, `Projekt ${n}`), { recursive: true });
        writeFileSync(join(base, "Projekt 090", "Ende.txt"), "");
        return {
          doraduza: ids.map((n) => ({ id: `p${n}`, number: `26-${n}`, name: `Projekt ${n}`, ownerId: "u1", memberIds: [], createdAt: "2026-01-01T00:00:00Z" })),
          fileRoots: [
            { id: "company", kind: "company", label: "Firma", localPaths: { [deviceId]: company } },
            ...ids.map((n) => ({ id: `root:p${n}`, kind: "project", projectId: `p${n}`, label: `Projekt ${n}`, localPaths: { [deviceId]: join(base, `Projekt ${n}`) } })),
          ],
        };
      },
    },
  ),
);

await test("a dropped name that is taken asks; \"Beide behalten\" keeps both", () =>
  withFiles(async ({ page, company }) => {
    await row(page, "Bestand.txt").waitFor({ timeout: STEP });
    await dropFiles(page, page.getByTestId("files-content"), [{ name: "Bestand.txt", text: "neu" }]);
    await page.getByTestId("clash-keep-both").click({ timeout: STEP });
    await waitFor(() => existsSync(join(company, "Bestand (2).txt")), "second file on disk");
    if (readFileSync(join(company, "Bestand.txt"), "utf8") !== "da") throw new Error("the first file changed");
  }),
);

await test("a drop on a folder row stores into that folder", () =>
  withFiles(async ({ page, company }) => {
    await makeFolder(page, company, "Eingang");
    await dropFiles(page, row(page, "Eingang"), [{ name: "plan.txt", text: "p" }]);
    await waitFor(() => existsSync(join(company, "Eingang", "plan.txt")), "file in the folder");
  }),
);

await test("new folder, rename with F2, delete and their undo reach the disk", () =>
  withFiles(async ({ page, company }) => {
    await row(page, "Bestand.txt").waitFor({ timeout: STEP });
    await page.getByRole("button", { name: "Ordner", exact: true }).click();
    await page.keyboard.press("Enter");
    await waitFor(() => existsSync(join(company, "Neuer Ordner")), "new folder on disk");
    await row(page, "Bestand.txt").click();
    await page.keyboard.press("F2");
    await page.locator("input.rename").fill("Umbenannt.txt");
    await page.keyboard.press("Enter");
    await waitFor(() => existsSync(join(company, "Umbenannt.txt")) && !existsSync(join(company, "Bestand.txt")), "renamed on disk");
    await row(page, "Umbenannt.txt").click();
    await page.keyboard.press("Delete");
    await waitFor(() => !existsSync(join(company, "Umbenannt.txt")), "deleted to the trash");
    await undoFromToast(page);
    await waitFor(() => existsSync(join(company, "Umbenannt.txt")), "undo restored the file");
    const names = readdirSync(company).sort().join(",");
    if (names !== "Neuer Ordner,Umbenannt.txt") throw new Error(names);
  }),
);

// Names a shell made with bytes that are not UTF-8: shown with U+FFFD, read, renamed, moved into
// a folder and deleted on disk by that shown name; the moved one keeps its bytes.
await test("files whose names are not UTF-8 are read, renamed, moved and deleted on disk", () =>
  withFiles(async ({ page, company }) => {
    const bytes = (name) => readdirSync(company, { encoding: "buffer" }).find((b) => b.toString("latin1") === name);
    await row(page, "kaputt\uFFFD.txt").waitFor({ timeout: 2 * STEP });
    await row(page, "kaputt\uFFFD.txt").click();
    // read by its own bytes: the preview shows what that file holds
    await page.getByTestId("files-preview").getByTestId("pv-text").filter({ hasText: /^k$/ }).waitFor({ timeout: STEP });
    await page.keyboard.press("F2");
    await page.locator("input.rename").fill("heil.txt");
    await page.keyboard.press("Enter");
    await waitFor(() => existsSync(join(company, "heil.txt")) && !bytes("kaputt\xff.txt"), "renamed on disk");
    if (readFileSync(join(company, "heil.txt"), "utf8") !== "k") throw new Error("other bytes after the rename");
    await makeFolder(page, company, "Ablage");
    await dropRows(page, "mit\uFFFD.txt", "Ablage");
    await waitFor(() => !bytes("mit\xfe.txt") && readdirSync(join(company, "Ablage"), { encoding: "buffer" }).some((b) => b.toString("latin1") === "mit\xfe.txt"), "moved with its bytes");
    await row(page, "weg\uFFFD.txt").click();
    await page.keyboard.press("Delete");
    await waitFor(() => !bytes("weg\xff.txt"), "deleted on disk");
  }, {
    before: (company) => execFileSync("sh", ["-c", `cd "$1" && printf k > "$(printf 'kaputt\\377.txt')" && printf m > "$(printf 'mit\\376.txt')" && printf w > "$(printf 'weg\\377.txt')"`, "sh", company]),
  }),
);

await test("the delete question shows a name's direction override as a mark, the extension not reversed", () =>
  withFiles(async ({ page, company }) => {
    const name = "Rechnung\u202Efdp.exe";
    await row(page, name).waitFor({ timeout: 2 * STEP });
    await row(page, name).click();
    await page.keyboard.press("Delete");
    const title = page.locator(".dialog h2");
    await title.waitFor({ timeout: STEP });
    const shown = await title.innerText();
    const label = await page.locator(".dialog").getAttribute("aria-label");
    for (const text of [shown, label]) {
      if (text.includes("\u202E") || !text.includes("Rechnung\uFFFDfdp.exe")) throw new Error(`the question reads ${JSON.stringify(text)}`);
    }
    // FILES_SHOTS=<folder> keeps the question in German and English to look at
    if (process.env.FILES_SHOTS) {
      await page.screenshot({ path: join(process.env.FILES_SHOTS, "delete-override-de.png") });
      await page.goto(page.url().replace("lang=de", "lang=en"));
      await row(page, name).click({ timeout: 2 * STEP });
      await page.keyboard.press("Delete");
      await title.filter({ hasText: "Rechnung\uFFFDfdp.exe" }).waitFor({ timeout: STEP });
      await page.screenshot({ path: join(process.env.FILES_SHOTS, "delete-override-en.png") });
    }
    await page.locator(".dialog").getByRole("button", { name: process.env.FILES_SHOTS ? "Cancel" : "Abbrechen" }).click();
    if (!existsSync(join(company, name, "innen.txt"))) throw new Error("cancel deleted the folder");
  }, {
    // written before the start, as the big folder's: this case is about the question, not the watcher
    before: (company) => {
      mkdirSync(join(company, "Rechnung\u202Efdp.exe"));
      writeFileSync(join(company, "Rechnung\u202Efdp.exe", "innen.txt"), "x");
    },
  }),
);

await test("names with a direction override: the row, the trash toast, a menu entry, the folder picker and the places show the mark, the name isolated", () =>
  withFiles(async ({ page, company }) => {
    const name = "Rechnung\u202Efdp.exe";
    await row(page, name).waitFor({ timeout: 2 * STEP });
    const shownRow = await row(page, name).innerText();
    if (shownRow.includes("\u202E") || !shownRow.includes("Rechnung\uFFFDfdp.exe")) throw new Error(`the row reads ${JSON.stringify(shownRow)}`);
    await row(page, name).click();
    await page.keyboard.press("Delete");
    const toastText = page.locator(".toast .toast-text", { hasText: "Papierkorb verschoben" });
    await toastText.waitFor({ timeout: STEP });
    const shown = await toastText.innerText();
    if (shown !== "„\u2068Rechnung\uFFFDfdp.exe\u2069“ in den Papierkorb verschoben") throw new Error(`the toast reads ${JSON.stringify(shown)}`);
    await waitFor(() => !existsSync(join(company, name)), "moved to the trash");
    // a menu entry that names the file
    await row(page, "Rechnung\u202Efdp.zip").click({ button: "right", timeout: STEP });
    await page.getByRole("menuitem", { name: "ZIP" }).hover();
    const entry = page.getByRole("menuitem", { name: /^Entpacken nach „/ });
    await entry.waitFor({ timeout: STEP });
    const label = await entry.innerText();
    if (label.includes("\u202E") || !label.includes("Rechnung\uFFFDfdp")) throw new Error(`the menu reads ${JSON.stringify(label)}`);
    await page.keyboard.press("Escape");
    // the folder picker's tree
    await row(page, "Rechnung\u202Efdp.zip").click({ button: "right", timeout: STEP });
    await page.getByRole("menuitem", { name: "Verschieben nach …" }).click();
    const picker = page.locator(".dialog");
    await picker.getByText("Ablage\uFFFDrdno").waitFor({ timeout: STEP });
    const tree = await picker.innerText();
    if (tree.includes("\u202E")) throw new Error(`the picker reads ${JSON.stringify(tree)}`);
    await page.keyboard.press("Escape");
    // pinned to quick access, in the places
    await row(page, "Ablage\u202Erdno").click({ button: "right", timeout: STEP });
    await page.getByRole("menuitem", { name: "An Schnellzugriff anheften" }).click();
    const nav = page.locator(".files-nav");
    await nav.getByText("Ablage\uFFFDrdno").waitFor({ timeout: STEP });
    if ((await nav.innerText()).includes("\u202E")) throw new Error("the places show the override");
  }, {
    before: (company) => {
      mkdirSync(join(company, "Ablage\u202Erdno"));
      writeFileSync(join(company, "Rechnung\u202Efdp.exe"), "MZ");
      writeFileSync(join(company, "Rechnung\u202Efdp.zip"), paketZip());
    },
  }),
);

await test("a folder's rows reach the list's end in the first frame painted", () =>
  withFiles(async ({ page }) => {
    // the list's first frame after a start, before anything of it was measured: shown with its
    // rows at once once the folder's listing is in
    await page.addInitScript(() => {
      window.addEventListener("tolvenar-show-files", () => document.querySelector('[data-testid="tab-files"]').click());
      const seen = new MutationObserver(() => {
        if (!document.querySelector('.file-row[data-name="Plan 001.txt"]')) return;
        seen.disconnect();
        requestAnimationFrame(() =>
          setTimeout(() => {
            const list = document.querySelector(".files-scroll").getBoundingClientRect();
            const rows = [...document.querySelectorAll(".file-row")].map((r) => r.getBoundingClientRect().bottom);
            window.__gap = list.bottom - Math.max(...rows);
          }, 0),
        );
      });
      seen.observe(document, { childList: true, subtree: true });
    });
    await page.goto(page.url().replace("?lang=de#/company/files", "?lang=de&again=1#/company/tasks"));
    await page.getByTestId("tab-files").waitFor({ timeout: STEP });
    await quietFor(1500);
    await page.evaluate(() => window.dispatchEvent(new Event("tolvenar-show-files")));
    await page.waitForFunction(() => window.__gap !== undefined, null, { timeout: 2 * STEP, polling: 50 });
    const gap = await page.evaluate(() => window.__gap);
    check(gap <= 0, `${gap} px of the list without rows`);
  }, {
    before: (company) => {
      for (let i = 1; i <= 120; i++) writeFileSync(join(company, `Plan ${String(i).padStart(3, "0")}.txt`), "");
    },
  }),
);

await test("a folder of 2,001 entries pages to its end; Ctrl+A and Delete take every entry to the trash", () =>
  withFiles(async ({ page, company }) => {
    const big = join(company, "Gross");
    await row(page, "Gross").waitFor({ timeout: 2 * STEP });
    await row(page, "Gross").dblclick();
    await page.getByTestId("files-status").filter({ hasText: "2.001" }).waitFor({ timeout: 2 * STEP });
    const last = row(page, "Plan 2001.txt");
    await waitFor(async () => {
      if (await last.count()) return true;
      await page.locator(".files-scroll").evaluate((el) => (el.scrollTop = el.scrollHeight));
      return false;
    }, "the last row in sight");
    await last.click();
    await page.keyboard.press("Control+a");
    await page.getByTestId("files-status").filter({ hasText: "2.001 ausgewählt" }).waitFor({ timeout: 2 * STEP });
    await page.keyboard.press("Delete");
    await page.locator(".dialog").getByRole("button", { name: "Löschen", exact: true }).click();
    await waitFor(() => readdirSync(big).length === 0, "every entry in the trash", 60000);
  }, {
    // written before the start: a folder filling while it is shown is the watcher's case, not this one's
    before: (company) => {
      mkdirSync(join(company, "Gross"));
      for (let i = 1; i <= 2001; i++) writeFileSync(join(company, "Gross", `Plan ${String(i).padStart(4, "0")}.txt`), "");
    },
  }),
);

// The first End in a freshly opened big folder goes to its last entry, not to the last one read so
// far; Shift+Home from there selects the whole folder.
await test("End in a freshly opened folder of 2,001 entries reaches its last entry; Shift+Home selects all 2,001", () =>
  withFiles(async ({ page }) => {
    await row(page, "Gross").waitFor({ timeout: 2 * STEP });
    await row(page, "Gross").dblclick();
    const status = page.getByTestId("files-status");
    await status.filter({ hasText: "2.001" }).waitFor({ timeout: 2 * STEP });
    // the size of every file of the folder (9 bytes each), not of the rows read so far
    await step("the folder's size", () => status.filter({ hasText: "17,6 KB" }).waitFor({ timeout: STEP }));
    // FILES_SHOTS=<folder> keeps the status bar in German and English to look at
    if (process.env.FILES_SHOTS) {
      await page.screenshot({ path: join(process.env.FILES_SHOTS, "big-folder-size-de.png") });
      await page.goto(page.url().replace("lang=de", "lang=en"));
      await row(page, "Gross").dblclick({ timeout: 2 * STEP });
      await status.filter({ hasText: "17.6 KB" }).waitFor({ timeout: 2 * STEP });
      await page.screenshot({ path: join(process.env.FILES_SHOTS, "big-folder-size-en.png") });
      await page.goto(page.url().replace("lang=en", "lang=de"));
      await row(page, "Gross").dblclick({ timeout: 2 * STEP });
      await status.filter({ hasText: "17,6 KB" }).waitFor({ timeout: 2 * STEP });
    }
    await row(page, "Plan 0001.txt").click();
    await page.keyboard.press("End");
    await page.locator('.file-row.cursor[data-name="Plan 2001.txt"]').waitFor({ timeout: STEP });
    await page.keyboard.press("Shift+Home");
    await status.filter({ hasText: "2.001 ausgewählt" }).waitFor({ timeout: STEP });
    await page.locator('.file-row.cursor[data-name="Plan 0001.txt"]').waitFor({ timeout: STEP });
  }, {
    before: (company) => {
      mkdirSync(join(company, "Gross"));
      for (let i = 1; i <= 2001; i++) writeFileSync(join(company, "Gross", `Plan ${String(i).padStart(4, "0")}.txt`), `Plan ${String(i).padStart(4, "0")}`);
    },
  }),
);

// A command on a whole big selection: Ctrl+A in a folder of N files, then a copy pasted into
// another folder, a cut pasted there, or the trash, then undo and redo. Every file reaches its place
// on disk each way, and no task holds the page past 50 ms of processor time meanwhile (a paste of
// 2,001 files froze the page until it was killed; a cut of 2,001 and the redo of their trash held it
// 200 and 650 ms; at 20,000 the merge of a listing that lacked the files not written yet held it
// 450 ms). At 20,000 the three commands run one after the other in one page on one folder pair,
// whose files take a while to write: the copy, the trash of the copies, the cut; there a task may
// take up to 150 ms: the view's pass over the folder's 20,000 rows at each slice, the collector
// and the marks of a plan's 20,000 results still take some 60-120 ms.
const numbered = (i) => `Plan ${String(i).padStart(5, "0")}.txt`;
const FROM = "Quelle";
const INTO = "01_Auftrag";
// what the command does and where the files are after it, [source, target] from before it
const bulk = {
  copied: { keys: "Control+c", toast: "kopiert", paste: true, after: ([q, a]) => [q, a + q] },
  cut: { keys: "Control+x", toast: "ausgeschnitten", paste: true, after: ([q, a]) => [0, a + q] },
  // the redo takes them to the trash again: the person confirmed that deletion
  trashed: { keys: "Delete", confirm: "Löschen", after: ([q, a], where) => (where === FROM ? [0, a] : [q, 0]) },
};
const countIn = (d) => (existsSync(d) ? readdirSync(d).length : -1);
// a folder of the root, from the root or from a folder in it
async function openFolder(page, name) {
  const crumbs = page.locator(".files-path .crumb");
  if ((await crumbs.count()) > 1) await crumbs.first().click();
  await row(page, name).dblclick({ timeout: 2 * STEP });
  await page.locator(".files-path .crumb", { hasText: name }).waitFor({ timeout: STEP });
}
async function bulkRoute(page, company, route, where) {
  const how = bulk[route];
  const onDisk = () => [countIn(join(company, FROM)), countIn(join(company, INTO))];
  const before = onDisk();
  const after = how.after(before, where);
  const count = before[where === FROM ? 0 : 1];
  const status = page.getByTestId("files-status");
  const shown = count.toLocaleString("de-DE");
  await openFolder(page, where);
  await status.filter({ hasText: shown }).waitFor({ timeout: 4 * STEP });
  await row(page, numbered(1)).click();
  const long = await watchLongTasks(page);
  await page.keyboard.press("Control+a");
  await status.filter({ hasText: `${shown} ausgewählt` }).waitFor({ timeout: 4 * STEP });
  await page.keyboard.press(how.keys);
  if (how.toast) await page.locator(".toast", { hasText: how.toast }).waitFor({ timeout: 2 * STEP });
  if (how.confirm) await page.locator(".dialog").getByRole("button", { name: how.confirm, exact: true }).click();
  if (how.paste) {
    await openFolder(page, INTO);
    await page.getByTestId("files-content").click({ position: { x: 200, y: 200 } });
    await page.keyboard.press("Control+v");
  }
  // the folders read twice a second: reading 20,000 names each 50 ms took more processor time than the page
  let read = 0;
  const at = (want, what) => waitFor(() => Date.now() - read > 500 && ((read = Date.now()), onDisk().join() === want.join()), `${count} ${route}: ${what} on disk (source, target: ${onDisk().join(", ")})`, 120000);
  await at(after, `the ${route} files`);
  await page.getByTestId("files-content").click({ position: { x: 200, y: 200 } });
  await page.keyboard.press("Control+z");
  await at(before, "the undo");
  await page.getByTestId("files-content").click({ position: { x: 200, y: 200 } });
  await page.keyboard.press("Control+y");
  await at(after, "the redo");
  await quietFor(1000);
  const tasks = await long.done();
  const bound = machineBound(count <= 2001 ? 50 : 150);
  const over = tasks.filter(([, , cpu]) => cpu > bound);
  console.log(`  ${count} ${route}: long tasks [at, length, processor time] ${JSON.stringify(tasks.slice(0, 30))}`);
  check(over.length === 0, `${count} ${route}: ${over.length} tasks over ${bound} ms of processor time: ${JSON.stringify(over.slice(0, 12))}`);
}
const bulkFolders = (count) => (company) => {
  mkdirSync(join(company, FROM));
  mkdirSync(join(company, INTO));
  for (let i = 1; i <= count; i++) writeFileSync(join(company, FROM, numbered(i)), "x");
};
for (const [route, how] of Object.entries(bulk)) {
  await test(`2,001 files selected and ${route}${how.paste ? " into another folder" : ""} in slices; undo and redo end on disk; no long task`, () =>
    withFiles(({ page, company }) => bulkRoute(page, company, route, FROM), { before: bulkFolders(2001) }),
  );
}
await test("20,000 files copied into another folder, trashed there, then cut into it, in slices; each undo and redo ends on disk; no task over 150 ms", () =>
  withFiles(
    async ({ page, company }) => {
      await row(page, FROM).waitFor({ timeout: 2 * STEP });
      for (const [route, where] of [["copied", FROM], ["trashed", INTO], ["cut", FROM]]) await bulkRoute(page, company, route, where);
    },
    { before: bulkFolders(20000) },
  ),
);

// When a wait ends unmet: what the page held (its status, the rows it drew) beside what the disk
// held, so a file the page missed tells itself from a wait too short.
async function heldBeside(page, dir, what, fn) {
  try {
    return await fn();
  } catch (e) {
    const rows = await page.locator(".file-row").evaluateAll((els) => els.map((el) => el.getAttribute("data-name"))).catch(() => []);
    const shown = await page.getByTestId("files-status").textContent({ timeout: 1000 }).catch(() => "?");
    const disk = existsSync(dir) ? readdirSync(dir).sort() : [];
    const ends = (l) => (l.length > 6 ? [...l.slice(0, 3), "…", ...l.slice(-3)] : l).join(", ");
    throw new Error(`${what}: ${e?.message ?? e}\n     page held: status "${shown}", ${rows.length} rows drawn (${ends(rows)})\n     disk held: ${disk.length} entries in ${dir} (${ends(disk)})`, { cause: e });
  }
}

// A second process writes a big folder (and folders below it) while the view shows its parent:
// every entry must reach the view, round after round (a folder filled before its watch existed
// was missed now and then).
await test("a big folder written by another process while its parent is shown appears whole, nested folders too", () =>
  withFiles(async ({ page, company }) => {
    const status = page.getByTestId("files-status");
    for (const round of [1, 2, 3]) {
      const name = `Gross ${round}`;
      const big = join(company, name);
      const held = (what, dir, fn) => heldBeside(page, dir, `${name}: ${what}`, fn);
      const writer = `const fs = require("fs"), p = require("path"), d = p.join(${JSON.stringify(company)}, ${JSON.stringify(name)});
        fs.mkdirSync(d);
        for (let i = 1; i <= 2001; i++) fs.writeFileSync(p.join(d, "Plan " + String(i).padStart(4, "0") + ".txt"), "");
        fs.mkdirSync(p.join(d, "Unter", "Tief"), { recursive: true });
        for (let i = 1; i <= 30; i++) fs.writeFileSync(p.join(d, "Unter", "Tief", "t" + i + ".txt"), "");`;
      await step(`${name}: written by a second process`, () => promisify(execFile)(process.execPath, ["-e", writer]));
      await held("its row", company, () => row(page, name).waitFor({ timeout: 2 * STEP }));
      await row(page, name).dblclick();
      await held("every entry counted", big, () => status.filter({ hasText: "2.002" }).waitFor({ timeout: 2 * STEP }));
      // more written while it is shown: the paged rows follow
      for (let i = 1; i <= 10; i++) writeFileSync(join(big, `Zusatz ${i}.txt`), "");
      await held("the later entries counted", big, () => status.filter({ hasText: "2.012" }).waitFor({ timeout: 2 * STEP }));
      await held("the last row in sight", big, () =>
        waitFor(async () => {
          if (await row(page, "Zusatz 9.txt").count()) return true;
          await page.locator(".files-scroll").evaluate((el) => (el.scrollTop = el.scrollHeight));
          return false;
        }, "the last row in sight"),
      );
      await page.locator(".files-scroll").evaluate((el) => (el.scrollTop = 0));
      await row(page, "Unter").dblclick({ timeout: STEP });
      await row(page, "Tief").dblclick({ timeout: 2 * STEP });
      await held("the nested folder's files", join(big, "Unter", "Tief"), () => status.filter({ hasText: "30 Elemente" }).waitFor({ timeout: 2 * STEP }));
      for (const back of ["Tief", "Unter", name]) {
        await page.keyboard.press("Backspace");
        await row(page, back).waitFor({ timeout: STEP });
      }
    }
  }, { events: true }),
);

await test("move to a chosen folder moves on disk; undo brings it back", () =>
  withFiles(async ({ page, company }) => {
    await makeFolder(page, company, "Ablage");
    await row(page, "Bestand.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Verschieben nach …" }).click();
    await page.locator(".folder-picker .pick", { hasText: "Ablage" }).click({ timeout: STEP });
    await page.getByRole("button", { name: "Hierher verschieben" }).click();
    await waitFor(() => existsSync(join(company, "Ablage", "Bestand.txt")) && !existsSync(join(company, "Bestand.txt")), "moved on disk");
    await undoFromToast(page);
    await waitFor(() => existsSync(join(company, "Bestand.txt")), "undo moved it back");
  }),
);

// Rows of the list dragged onto a folder row, with the keys held at the drop.
async function dropRows(page, from, onto, keys = {}) {
  const ids = await row(page, from).evaluate((el) => el.getAttribute("data-id"));
  const dt = await page.evaluateHandle(([id, title]) => {
    const d = new DataTransfer();
    d.setData("application/x-tolvenar-drag", JSON.stringify({ kind: "file", items: [{ kind: "file", id, title }] }));
    return d;
  }, [ids, from]);
  await dragTo(row(page, onto), dt, keys);
}

await test("a row dropped on a folder moves on disk, with Ctrl it copies", () =>
  withFiles(async ({ page, company }) => {
    await makeFolder(page, company, "Ziel");
    await dropRows(page, "Bestand.txt", "Ziel", { ctrlKey: true });
    await waitFor(() => existsSync(join(company, "Ziel", "Bestand.txt")) && existsSync(join(company, "Bestand.txt")), "copied on disk");
    await page.getByRole("button", { name: "Textdokument", exact: true }).click();
    await page.keyboard.press("Enter");
    await waitFor(() => existsSync(join(company, "Neues Textdokument.txt")), "new file on disk");
    await dropRows(page, "Neues Textdokument.txt", "Ziel");
    await waitFor(() => existsSync(join(company, "Ziel", "Neues Textdokument.txt")) && !existsSync(join(company, "Neues Textdokument.txt")), "moved on disk");
  }),
);

await test("the name search finds a file through the index and opens its folder with it selected", () =>
  withFiles(async ({ page, company }) => {
    mkdirSync(join(company, "Tief", "Unten"), { recursive: true });
    writeFileSync(join(company, "Tief", "Unten", "Grenzpunkte.csv"), "1;2");
    await row(page, "Bestand.txt").waitFor({ timeout: STEP });
    await page.getByTestId("view-files").getByRole("searchbox", { name: "Suchen" }).fill("grenzpunkte");
    const hit = page.getByTestId("search-results").getByRole("button", { name: /Grenzpunkte\.csv/ });
    await waitFor(async () => {
      await page.waitForTimeout(700);
      if (await hit.count()) return true;
      // the index follows the disk a moment later: search again
      await page.getByTestId("view-files").getByRole("searchbox", { name: "Suchen" }).fill("grenzpunkt");
      await page.getByTestId("view-files").getByRole("searchbox", { name: "Suchen" }).fill("grenzpunkte");
      return false;
    }, "search hit");
    await hit.click();
    await page.locator('.file-row.selected[data-name="Grenzpunkte.csv"]').waitFor({ timeout: STEP });
    // the nodes made for the hit leave the others in place
    await page.getByRole("button", { name: "Firma" }).first().click();
    await row(page, "Bestand.txt").waitFor({ timeout: STEP });
  }),
);

await test("renaming to a sibling's name in other case is refused", () =>
  withFiles(async ({ page, company }) => {
    await row(page, "Bestand.txt").waitFor({ timeout: STEP });
    await page.getByRole("button", { name: "Textdokument", exact: true }).click();
    await page.locator("input.rename").fill("bestand.TXT");
    await page.keyboard.press("Enter");
    await page.locator(".toast", { hasText: "„bestand.TXT“ existiert in diesem Ordner bereits." }).waitFor({ timeout: STEP });
    await page.locator("input.rename").waitFor({ timeout: STEP });
    if (existsSync(join(company, "bestand.TXT"))) throw new Error("renamed anyway");
  }),
);

await test("Ctrl+C and Ctrl+V through the workspace clipboard copy a file into a folder; Ctrl+X and Ctrl+V move; each undoes", () =>
  withFiles(async ({ page, company }) => {
    await makeFolder(page, company, "Ablage");
    await row(page, "Bestand.txt").click();
    await page.keyboard.press("Control+c");
    await page.locator(".toast", { hasText: "„Bestand.txt“ kopiert" }).waitFor({ timeout: STEP });
    await row(page, "Ablage").dblclick();
    await page.locator(".files-path .crumb", { hasText: "Ablage" }).waitFor({ timeout: STEP });
    await page.getByTestId("files-content").click({ position: { x: 200, y: 200 } });
    await page.keyboard.press("Control+v");
    await waitFor(() => existsSync(join(company, "Ablage", "Bestand.txt")) && existsSync(join(company, "Bestand.txt")), "copied on disk");
    await undoFromToast(page);
    await waitFor(() => !existsSync(join(company, "Ablage", "Bestand.txt")), "undo removed the copy").catch(async (e) => {
      // what the page shows says whether the undo came and the copy was listed again
      const rows = await page.locator(".file-row").evaluateAll((l) => l.map((r) => r.dataset.name));
      throw new Error(`${e.message}; rows ${rows.join(", ")}; toasts: ${(await page.locator(".toast").allInnerTexts()).join(" | ")}`);
    });
    await page.locator(".files-path .crumb", { hasText: "Firma" }).click();
    await row(page, "Bestand.txt").click();
    await page.keyboard.press("Control+x");
    await page.locator('.file-row.cut[data-name="Bestand.txt"]').waitFor({ timeout: STEP });
    await row(page, "Ablage").dblclick();
    await page.getByTestId("files-content").click({ position: { x: 200, y: 200 } });
    await page.keyboard.press("Control+v");
    await waitFor(() => existsSync(join(company, "Ablage", "Bestand.txt")) && !existsSync(join(company, "Bestand.txt")), "moved on disk");
    await undoFromToast(page);
    await waitFor(() => existsSync(join(company, "Bestand.txt")) && !existsSync(join(company, "Ablage", "Bestand.txt")), "undo moved it back");
  }),
);

await test("the preview pane shows the selected file; Space opens quick look, the arrows go through the files, Escape closes", () =>
  withFiles(async ({ page }) => {
    await row(page, "Zweite.md").waitFor({ timeout: STEP });
    await row(page, "Bestand.txt").click();
    const pane = page.getByTestId("files-preview");
    await pane.locator('[data-kind="text"]', { hasText: "da" }).waitFor({ timeout: STEP });
    await page.keyboard.press(" ");
    const quick = page.getByTestId("pv-quick");
    await quick.getByRole("heading", { name: "Bestand.txt" }).waitFor({ timeout: STEP });
    await page.keyboard.press("ArrowRight");
    await quick.getByRole("heading", { name: "Zweite.md" }).waitFor({ timeout: STEP });
    await quick.locator('[data-kind="markdown"]').waitFor({ timeout: STEP });
    // the list follows quick look
    await page.locator('.file-row.selected[data-name="Zweite.md"]').waitFor({ timeout: STEP });
    await page.keyboard.press("ArrowLeft");
    await quick.getByRole("heading", { name: "Bestand.txt" }).waitFor({ timeout: STEP });
    await page.keyboard.press("Escape");
    await quick.waitFor({ state: "detached", timeout: STEP });
  }, { files: { "Zweite.md": "# Zweite Datei\n" } }),
);

// an archive with a single top folder of its own name, written by the zip tool
function paketZip() {
  const src = mkdtempSync(join(tmpdir(), "tolvenar-zip-"));
  mkdirSync(join(src, "Paket", "Unter"), { recursive: true });
  writeFileSync(join(src, "Paket", "Unter", "innen.txt"), "innen");
  execFileSync("zip", ["-qr", join(src, "Paket.zip"), "Paket"], { cwd: src });
  const bytes = readFileSync(join(src, "Paket.zip"));
  rmSync(src, { recursive: true, force: true });
  return bytes;
}

await test("ZIP: a file compressed reads with unzip; an archive made by zip extracts into a folder of its name; undo takes it back", () =>
  withFiles(async ({ page, company }) => {
    await row(page, "Bestand.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "ZIP" }).hover();
    await page.getByRole("menuitem", { name: "ZIP-Datei erstellen" }).click();
    await waitFor(() => existsSync(join(company, "Bestand.zip")), "archive on disk");
    const listed = execFileSync("unzip", ["-p", join(company, "Bestand.zip"), "Bestand.txt"], { encoding: "utf8" });
    if (listed !== "da") throw new Error(`unzip read ${JSON.stringify(listed)}`);
    await row(page, "Paket.zip").click({ button: "right", timeout: STEP });
    await page.getByRole("menuitem", { name: "ZIP" }).hover();
    await page.getByRole("menuitem", { name: "Entpacken nach „Paket“" }).click();
    await waitFor(() => existsSync(join(company, "Paket", "Unter", "innen.txt")), "extracted on disk");
    if (existsSync(join(company, "Paket", "Paket"))) throw new Error("the top folder was not stripped");
    await undoFromToast(page);
    await waitFor(() => !existsSync(join(company, "Paket", "Unter", "innen.txt")), "undo removed the extracted files");
  }, { files: { "Paket.zip": paketZip() } }),
);

// Eight entries that each declare 1,000 bytes and all point at the one stream the zip tool wrote:
// 100,000 bytes inflated for each.
function overlappingZip() {
  const src = mkdtempSync(join(tmpdir(), "tolvenar-zip-"));
  writeFileSync(join(src, "null.bin"), Buffer.alloc(100_000));
  execFileSync("zip", ["-q9", "a.zip", "null.bin"], { cwd: src });
  const z = readFileSync(join(src, "a.zip"));
  rmSync(src, { recursive: true, force: true });
  const end = z.length - 22;
  const at = z.readUInt32LE(end + 16);
  const entries = Array.from({ length: 8 }, (_, i) => {
    const e = Buffer.from(z.subarray(at, end));
    e.writeUInt32LE(1000, 24);
    e.write(`nul${i}.bin`, 46, "latin1");
    return e;
  });
  const eocd = Buffer.from(z.subarray(end));
  eocd.writeUInt16LE(8, 8);
  eocd.writeUInt16LE(8, 10);
  eocd.writeUInt32LE(8 * (end - at), 12);
  return Buffer.concat([z.subarray(0, at), ...entries, eocd]);
}

await test("ZIP whose entries share one stream: extracting is refused with the reason, nothing written", () =>
  withFiles(async ({ page, company }) => {
    await row(page, "Bombe.zip").click({ button: "right", timeout: STEP });
    await page.getByRole("menuitem", { name: "ZIP" }).hover();
    await page.getByRole("menuitem", { name: "Entpacken nach „Bombe“" }).click();
    await page.locator(".toast", { hasText: "Archiv nicht lesbar: Einträge des Archivs teilen sich dieselben Daten." }).waitFor({ timeout: STEP });
    await quietFor(500);
    const left = readdirSync(company).filter((n) => n.startsWith("Bombe") || n.startsWith("nul"));
    if (left.join() !== "Bombe.zip") throw new Error(`written: ${left.join(", ")}`);
  }, { files: { "Bombe.zip": overlappingZip() } }),
);

await test("New Word document and Excel workbook are written to disk and open in the Python readers", () =>
  withFiles(async ({ page, company }) => {
    await row(page, "Bestand.txt").waitFor({ timeout: STEP });
    for (const [entry, name] of [["Word-Dokument", "Neues Dokument.docx"], ["Excel-Arbeitsmappe", "Neue Arbeitsmappe.xlsx"]]) {
      await page.getByTestId("files-content").click({ button: "right", position: { x: 300, y: 250 } });
      await page.getByRole("menuitem", { name: "Neu", exact: true }).hover();
      await page.getByRole("menuitem", { name: entry }).click();
      await page.keyboard.press("Enter");
      await waitFor(() => existsSync(join(company, name)), `${name} on disk`);
    }
    const read = execFileSync("/usr/bin/python3", ["-c", "import sys, docx, openpyxl; print(len(docx.Document(sys.argv[1]).paragraphs), openpyxl.load_workbook(sys.argv[2]).sheetnames)", join(company, "Neues Dokument.docx"), join(company, "Neue Arbeitsmappe.xlsx")], { encoding: "utf8" }).trim();
    if (read !== "1 ['Tabelle1']") throw new Error(read);
  }),
);

await test("an archive is browsed as a place: its folders enter, a member previews, Alt+Up and closing lead back", () =>
  withFiles(async ({ page }) => {
    await row(page, "Paket.zip").dblclick({ timeout: STEP });
    await row(page, "Paket").dblclick({ timeout: STEP });
    await row(page, "Unter").dblclick({ timeout: STEP });
    await row(page, "innen.txt").click({ timeout: STEP });
    await page.getByTestId("files-preview").locator('[data-kind="text"]', { hasText: "innen" }).waitFor({ timeout: STEP });
    const crumbs = await page.locator(".files-path .crumb").allTextContents();
    if (crumbs.join("/") !== "Firma/Paket.zip/Paket/Unter") throw new Error(`path bar ${crumbs.join("/")}`);
    await page.keyboard.press("Alt+ArrowUp");
    await row(page, "Unter").waitFor({ timeout: STEP });
    await page.getByTestId("files-content").click({ button: "right", position: { x: 300, y: 250 } });
    await page.getByRole("menuitem", { name: "Archiv schließen" }).click();
    await page.locator('.file-row.selected[data-name="Paket.zip"]').waitFor({ timeout: STEP });
  }, { files: { "Paket.zip": paketZip() } }),
);

await test("a link in a preview opens through open_url; a javascript: link is inert", () =>
  withFiles(async ({ page, ipc }) => {
    await row(page, "Links.md").click({ timeout: STEP });
    const frame = page.getByTestId("files-preview").frameLocator('[data-testid="pv-frame"]');
    await frame.getByRole("link", { name: "Netz" }).click({ timeout: STEP });
    await waitFor(() => ipc.sent.some((c) => c.name === "open_url" && JSON.parse(c.body).url === "https://example.org/plan"), "open_url with the link");
    const inert = await frame.getByText("Boese").evaluate((el) => el.closest("a")?.getAttribute("href") ?? null);
    if (inert !== null) throw new Error(`javascript: link kept: ${inert}`);
    if (ipc.sent.filter((c) => c.name === "open_url").length !== 1) throw new Error("more than the one link opened");
  }, { files: { "Links.md": "[Netz](https://example.org/plan) und [Boese](javascript:alert(1))\n" } }),
);

await test("a file row dragged onto the tasks tab springs it open, dropped on a task it becomes an attachment", () =>
  withFiles(
    async ({ page }) => {
      const from = await row(page, "Bestand.txt").boundingBox({ timeout: STEP });
      await page.mouse.move(from.x + 40, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 50, from.y + from.height / 2 + 6, { steps: 3 });
      const tab = await page.getByTestId("tab-tasks").boundingBox();
      await page.mouse.move(tab.x + tab.width / 2, tab.y + tab.height / 2, { steps: 8 });
      const task = page.locator('[data-clip-kind="task"][data-clip-id="task-1"]').first();
      await task.waitFor({ timeout: STEP });
      const to = await task.boundingBox();
      await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
      await page.mouse.up();
      await page.locator(".toast", { hasText: "Angehängt an „Angebot“" }).waitFor({ timeout: STEP });
    },
    {
      extra: {
        doraduza: [{ id: "p1", name: "Haus am See", number: "26-001", ownerId: "u1", memberIds: ["u1"], createdAt: "2026-01-01T00:00:00.000Z", lastActivity: "2026-01-01T00:00:00.000Z", archived: false, variables: [], roles: [], outlookFolderIds: [], links: {} }],
        buckets: [{ id: "b1", projectId: "p1", name: "Zu erledigen", kind: "open", order: 0, isDefault: true }],
        tasks: [{ id: "task-1", projectId: "p1", bucketId: "b1", title: "Angebot", assigneeIds: [], order: 10, createdAt: "2026-01-01T00:00:00.000Z" }],
      },
    },
  ),
);

const PROJECT = {
  doraduza: [{ id: "p1", name: "Haus am See", number: "26-001", ownerId: "u1", memberIds: ["u1"], createdAt: "2026-01-01T00:00:00.000Z", lastActivity: "2026-01-01T00:00:00.000Z", archived: false, variables: [], roles: [], outlookFolderIds: [], links: {} }],
  buckets: [{ id: "b1", projectId: "p1", name: "Zu erledigen", kind: "open", order: 0, isDefault: true }],
  tasks: [{ id: "task-1", projectId: "p1", bucketId: "b1", title: "Angebot", assigneeIds: [], order: 10, createdAt: "2026-01-01T00:00:00.000Z" }],
};

// The project with its folder on disk below the company folder, an incoming folder with a file.
const projectWithRoot = ({ deviceId, company }) => {
  mkdirSync(join(company, "Haus am See", "01_Eingang"), { recursive: true });
  writeFileSync(join(company, "Haus am See", "01_Eingang", "Plan.txt"), "alt");
  return { ...PROJECT, fileRoots: [{ id: "company", kind: "company", label: "Firma", localPaths: { [deviceId]: company } }, { id: "pr1", kind: "project", projectId: "p1", label: "Haus am See", linked: true, localPaths: { [deviceId]: join(company, "Haus am See") } }] };
};

// a project in the local main storage, given by its path as the local start makes it
const localProject = ({ deviceId, company }) => {
  const base = join(company, "..", "Projekte");
  mkdirSync(join(base, "26-001 Halle"), { recursive: true });
  writeFileSync(join(base, "26-001 Halle", "Plan.txt"), "p");
  return { ...PROJECT, fileRoots: [{ id: "company", kind: "company", label: "Firma", localPaths: { [deviceId]: company } }, { id: "pr1", kind: "project", projectId: "p1", label: "26-001 Halle", storage: { kind: "network", site: "", library: "", path: "26-001 Halle", url: base } }] };
};

await test("one file of a project in the local main storage goes to the system trash without the permanent question; undo brings it back", () =>
  withFiles(
    async ({ page, company }) => {
      const file = join(company, "..", "Projekte", "26-001 Halle", "Plan.txt");
      await page.goto(page.url().replace(/\?.*$/, "?lang=de&e2e=1#/project/p1/files"));
      await row(page, "Plan.txt").click({ timeout: STEP });
      await page.keyboard.press("Delete");
      // a question or a toast instead says why
      const shown = async () => (await page.locator(".dialog, .toast").allInnerTexts()).join(" | ");
      await waitFor(async () => !existsSync(file) || (await page.locator(".dialog").count()) > 0, "moved to the trash").catch(async (e) => {
        const focus = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120));
        throw new Error(`${e.message}; selected ${await page.locator(".file-row.selected").count()}, focus ${focus}, shown: ${await shown()}`);
      });
      if (await page.locator(".dialog").count()) throw new Error(`a question: ${await shown()}`);
      await page.locator(".toast", { hasText: "Papierkorb" }).first().waitFor({ timeout: STEP });
      await undoFromToast(page);
      await waitFor(() => existsSync(file), "undo restored it");
    },
    { extra: localProject },
  ),
);

// the local start's layout: the main storage "Projekte" inside my personal files
const personalProject = ({ deviceId, company }) => {
  const mine = join(company, "..", "..", "Dokumente");
  mkdirSync(join(mine, "Projekte", "Haus am See", "Eingang"), { recursive: true });
  writeFileSync(join(mine, "Projekte", "Haus am See", "Eingang", "Plan.txt"), "p");
  return {
    ...PROJECT,
    fileRoots: [
      { id: "root:personal:u1", kind: "personal", ownerId: "u1", label: "Ich", localPaths: { [deviceId]: mine } },
      { id: "pr1", kind: "project", projectId: "p1", label: "Haus am See", storage: { kind: "network", site: "", library: "", path: "Haus am See", url: join(mine, "Projekte") } },
    ],
  };
};

await test("a project in the local main storage is renamed with its folder on disk, its entries kept; a file in it is renamed; undo names the folder back", () =>
  withFiles(
    async ({ page, home }) => {
      const base = join(home, "Dokumente", "Projekte");
      await page.goto(page.url().replace(/\?.*$/, "?lang=de&e2e=1#/project/p1/files"));
      await row(page, "Eingang").waitFor({ timeout: STEP });
      await page.getByRole("button", { name: "Eigenschaften" }).click();
      const name = page.getByTestId("project-peek").getByLabel("Bezeichnung");
      await name.fill("Haus am Wald");
      await name.press("Tab");
      await waitFor(() => existsSync(join(base, "Haus am Wald", "Eingang", "Plan.txt")) && !existsSync(join(base, "Haus am See")), "the folder renamed on disk");
      if (await page.locator(".toast", { hasText: "Explorer" }).count()) throw new Error("the rename was refused");
      await row(page, "Eingang").dblclick({ timeout: STEP });
      await row(page, "Plan.txt").click({ timeout: STEP });
      await page.keyboard.press("F2");
      await page.locator("input.rename").fill("Grundriss.txt");
      await page.keyboard.press("Enter");
      await waitFor(() => existsSync(join(base, "Haus am Wald", "Eingang", "Grundriss.txt")) && !existsSync(join(base, "Haus am Wald", "Eingang", "Plan.txt")), "the file renamed on disk");
      const files = () => page.evaluate(() => globalThis.__tolvenarTest.state.store.getState().files.filter((f) => f.rootId === "pr1" && !f.trashedAt).map((f) => f.name).sort().join(","));
      await waitFor(async () => (await files()) === "Eingang,Grundriss.txt", "the entries kept once each");
      await page.evaluate(() => globalThis.__tolvenarTest.state.store.undo());
      await page.evaluate(() => globalThis.__tolvenarTest.state.store.undo());
      await waitFor(() => existsSync(join(base, "Haus am See", "Eingang", "Plan.txt")) && !existsSync(join(base, "Haus am Wald")), "undo named the folder back");
      await waitFor(async () => (await files()) === "Eingang,Plan.txt", `the entries after the undo: ${await files()}`);
    },
    { extra: personalProject },
  ),
);

await test("OS files dropped on a task are filed into the project's incoming folder on disk and attached; one undo takes both back", () =>
  withFiles(
    async ({ page, company }) => {
      const inbox = join(company, "Haus am See", "01_Eingang");
      await page.goto(page.url().replace(/\?.*$/, "?lang=de&e2e=1#/project/p1/tasks"));
      const attachments = () => page.evaluate(() => (globalThis.__tolvenarTest?.state.store.getState().tasks.find((t) => t.id === "task-1")?.attachments ?? []).map((a) => a.name).join(","));
      const task = page.locator('[data-clip-kind="task"][data-clip-id="task-1"]').first();
      await task.waitFor({ timeout: STEP });
      // the project's folder listed at start: its incoming folder is known
      await page.waitForFunction(() => globalThis.__tolvenarTest?.state.store.getState().files.some((f) => f.rootId === "pr1" && f.name === "01_Eingang"), null, { timeout: STEP });
      await dropFiles(page, task, [{ name: "Aufmass.txt", text: "12,5 m" }, { name: "Plan.txt", text: "neu" }]);
      await page.locator(".toast", { hasText: "2 Dateien angehängt an „Angebot“" }).waitFor({ timeout: STEP });
      await waitFor(() => existsSync(join(inbox, "Aufmass.txt")) && existsSync(join(inbox, "Plan (2).txt")), "filed on disk, the taken name kept both");
      if (readFileSync(join(inbox, "Aufmass.txt"), "utf8") !== "12,5 m") throw new Error("bytes differ");
      if (readFileSync(join(inbox, "Plan.txt"), "utf8") !== "alt") throw new Error("the file already there changed");
      if (!/^Aufmass\.txt,Plan( \(2\))?\.txt$/.test(await attachments())) throw new Error(`attached: ${await attachments()}`);
      await undoFromToast(page);
      await waitFor(() => !existsSync(join(inbox, "Aufmass.txt")) && !existsSync(join(inbox, "Plan (2).txt")), "undo took the files back");
      if ((await attachments()) !== "") throw new Error(`still attached: ${await attachments()}`);
      if (readFileSync(join(inbox, "Plan.txt"), "utf8") !== "alt") throw new Error("undo touched the file already there");
    },
    {
      extra: projectWithRoot,
    },
  ),
);

await test("OS files dropped on the tasks tab of a project make a task with them attached, filed into its incoming folder", () =>
  withFiles(
    async ({ page, company }) => {
      const inbox = join(company, "Haus am See", "01_Eingang");
      await page.goto(page.url().replace(/\?.*$/, "?lang=de&e2e=1#/project/p1/files"));
      await page.waitForFunction(() => globalThis.__tolvenarTest, null, { timeout: STEP });
      // the project's folder listed: its incoming folder is known
      await row(page, "01_Eingang").waitFor({ timeout: STEP });
      await dropFiles(page, page.getByTestId("tab-tasks"), [{ name: "Aufmass.txt", text: "12,5 m" }]);
      await page.locator(".toast", { hasText: "Aufgabe mit Anhang angelegt" }).waitFor({ timeout: STEP });
      await waitFor(() => existsSync(join(inbox, "Aufmass.txt")), "filed on disk").catch((e) => {
        throw new Error(`${e.message}: ${execFileSync("find", [join(company)]).toString()}`);
      });
      const made = await page.evaluate(() => globalThis.__tolvenarTest.state.store.getState().tasks.filter((t) => t.title === "Aufmass.txt").map((t) => `${t.projectId}:${(t.attachments ?? []).map((a) => a.name).join(",")}`));
      if (made.join("|") !== "p1:Aufmass.txt") throw new Error(`tasks: ${made.join("|")}`);
    },
    { extra: projectWithRoot },
  ),
);

const copyToDrive = async (page, name, drive) => {
  await row(page, name).click({ button: "right", timeout: STEP });
  await page.getByRole("menuitem", { name: "Auf Wechseldatenträger kopieren" }).hover();
  if (drive) await page.getByRole("menuitem", { name: drive }).click();
};

await test("with the drive list of the command layer (no stick here) the copy onto a drive names that none is connected", () =>
  withFiles(async ({ page, ipc }) => {
    await copyToDrive(page, "Bestand.txt", null);
    const none = page.getByRole("menuitem", { name: "Kein Wechseldatenträger angeschlossen" });
    await none.waitFor({ timeout: STEP });
    if (!(await none.isDisabled())) throw new Error("the empty entry can be chosen");
    if (!ipc.calls.includes("drives_list")) throw new Error("the list did not come from drives_list");
  }),
);

await test("a file copied onto a stick lands there through files_apply, a taken name keeps both; ejecting a busy stick says why", () =>
  withFiles(
    async ({ page, home }) => {
      const stick = join(home, "STICK");
      await copyToDrive(page, "Bestand.txt", `STICK (${stick})`);
      await page.locator(".toast", { hasText: "„Bestand.txt“ auf „STICK“ kopiert" }).waitFor({ timeout: STEP });
      if (readFileSync(join(stick, "Bestand.txt"), "utf8") !== "da") throw new Error("not on the stick");
      if (readFileSync(join(stick, "Bestand (2).txt"), "utf8") !== "da") throw new Error("the copy did not keep both");
      if (readFileSync(join(stick, "Alt.txt"), "utf8") !== "x") throw new Error("the stick's file changed");
      // the stick is no place of the workspace: its file did not become a row
      if (await row(page, "Alt.txt").count()) throw new Error("the stick's files came into the list");
      await page.locator(".toast").getByRole("button", { name: "Auswerfen" }).click();
      await page.locator(".toast", { hasText: "„\u2068STICK\u2069“ wird noch benutzt – Dateien darauf schließen und noch einmal auswerfen" }).waitFor({ timeout: STEP });
    },
    {
      fixed: (home) => {
        mkdirSync(join(home, "STICK"));
        writeFileSync(join(home, "STICK", "Bestand.txt"), "da");
        writeFileSync(join(home, "STICK", "Alt.txt"), "x");
        return { drives_list: { ok: [{ path: "/", label: "", kind: "fixed", system: true, volume: "" }, { path: join(home, "STICK"), label: "STICK", kind: "removable", system: false, volume: "AB12" }] }, drives_eject: { err: "busy" } };
      },
    },
  ),
);

await test("a folder turned into a project keeps its files, now in the project's tab", () =>
  withFiles(async ({ page, company }) => {
    await makeFolder(page, company, "Haus Nord");
    await dropFiles(page, row(page, "Haus Nord"), [{ name: "plan.txt", text: "p" }]);
    await waitFor(() => existsSync(join(company, "Haus Nord", "plan.txt")), "file in the folder");
    await row(page, "Haus Nord").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Als Projekt führen …" }).click();
    const name = page.getByTestId("np-name");
    if ((await name.inputValue()) !== "Haus Nord") throw new Error(`name ${await name.inputValue()}`);
    await page.getByTestId("np-create").click();
    await page.waitForFunction(() => location.hash.startsWith("#/project/"), null, { timeout: STEP });
    await row(page, "plan.txt").waitFor({ timeout: STEP });
    // the project's root is the folder itself: nothing of it goes to the trash
    await quietFor(1500);
    if (!existsSync(join(company, "Haus Nord", "plan.txt"))) throw new Error("the folder's file left its place");
    if (await page.locator(".toast", { hasText: "nicht gelöscht" }).count()) throw new Error("the folder was about to be trashed");
  }),
);

await site.close();
await finish();
