// Browser tests of the files tab's Microsoft 365 commands: the built front end in Debian's
// chromium (test run, `?e2e=1`) against the mock Graph server — a sharing link made and removed
// and a version listed and restored, once through the view's menu and dialogs and once through
// the local interface's REST entries.
// usage: node e2e/m365files.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { launchChromium, pageHooks, policyHeader, startGraphMock, startStatic, signInAtMock } from "./harness.mjs";
import { STEP, check, finish, test, until, waitFor } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");

const mock = await startGraphMock();
const control = mock.control;
const DRIVE = "user:u-anna";
const PATH = "/Ablage/Angebot.docx";
const stored = async () => (await control("GET", `file?drive=${encodeURIComponent(DRIVE)}&path=${encodeURIComponent(PATH)}`))?.content ?? null;

let ids;
async function seedTenant() {
  await control("POST", "reset");
  const made = await control("POST", "seed", {
    organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
    users: [{ id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" }],
    files: [{ drive: DRIVE, path: PATH, content: "Stand 3", versions: ["Stand 1", "Stand 2"] }],
  });
  const folder = await control("GET", `file?drive=${encodeURIComponent(DRIVE)}&path=${encodeURIComponent("/Ablage")}`);
  ids = { drive: made.drives[DRIVE], folder: folder.id, file: made.files[`${DRIVE}:${PATH}`] };
}
const graphPath = (tail) => `/drives/${ids.drive}/items/${ids.file}${tail}`;
const asAnna = async (path) => {
  const { access_token } = await (await fetch(`${mock.url}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json();
  return (await fetch(`${mock.url}/v1.0${path}`, { headers: { authorization: `Bearer ${access_token}` } })).json();
};
const linksAtMock = async () => ((await asAnna(graphPath("/permissions"))).value ?? []).filter((p) => p.link);

const site = await startStatic(DIST, policyHeader(policyExe));
const { page, close } = await launchChromium({});
const { errors, state, mutate } = pageHooks(page);
const query = `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(mock.url)}&graphUser=anna%40firma.test`;
const fileNode = async () => (await state()).files.find((f) => f.graph?.id === ids.file);

const client = { id: "c1", name: "Claude", scopes: ["read", "write"], confirm: "none", createdAt: "2026-01-01T00:00:00Z", lastUsedAt: null, paired: true };
const rest = (method, path, body) =>
  page.evaluate(
    async ([method, path, body, client]) => {
      const { handle } = await window.__tolvenarTest.api();
      const r = await handle({ id: 1, kind: "rest", method, path: `/api/v1${path}`, query: "", headers: {}, body: body ? JSON.stringify(body) : "", client });
      return { status: r.status, body: JSON.parse(r.body) };
    },
    [method, path, body, client],
  );

const openM365 = async (item) => {
  await page.locator(".files-row, [data-id]").filter({ hasText: "Angebot.docx" }).first().click({ button: "right" });
  await page.getByRole("menuitem", { name: "Microsoft 365" }).hover();
  await page.getByRole("menuitem", { name: item }).click();
};

try {
  await test("signed in, an online storage's files come in with the pull", async () => {
    await seedTenant();
    await signInAtMock(page, query, STEP);
    await page.evaluate(([folder, drive]) => window.__tolvenarTest.state.mutate("e2e", (d) => {
      d.fileRoots.push({ id: "r-online", kind: "company", label: "Ablage online", localPaths: {}, graph: { id: folder, extra: { driveId: drive } } });
    }), [ids.folder, ids.drive]);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await until(async () => !!(await fileNode()), "the online file did not arrive");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__tolvenarTest.state.mutate("e2e", (d) => {
      const run = d.personalSetup?.[d.me]?.firstRun;
      if (run) run.doneAt = run.skippedAt = new Date().toISOString();
    }));
    await page.evaluate(() => (location.hash = "#/company/files"));
    await page.getByTestId("first-run").waitFor({ state: "detached", timeout: STEP });
    await page.getByText("Angebot.docx").first().waitFor({ timeout: STEP });
  });

  await test("the view makes a sharing link and removes it again", async () => {
    await openM365("Teilen…");
    await page.getByTestId("files-share").waitFor({ timeout: STEP });
    await page.getByTestId("share-create").click();
    await page.getByTestId("share-link").waitFor({ timeout: STEP });
    const made = await linksAtMock();
    check(made.length === 1 && made[0].link.scope === "organization" && made[0].link.type === "view", `links at the mock: ${JSON.stringify(made)}`);
    check((await page.getByTestId("share-link").locator("input").inputValue()) === made[0].link.webUrl, "the dialog shows another address");
    await page.getByTestId("share-remove").click();
    await page.getByTestId("confirm-go").click();
    await page.getByText("Noch kein Link.").waitFor({ timeout: STEP });
    check((await linksAtMock()).length === 0, "the link is still at the mock");
    check(!(await fileNode()).links?.length, "the file still names the link");
    await page.keyboard.press("Escape");
  });

  await test("the view lists the versions and restores the first", async () => {
    await openM365("Versionsverlauf…");
    await page.getByTestId("files-versions").waitFor({ timeout: STEP });
    await until(async () => (await page.getByTestId("version-row").count()) === 3, "three versions");
    check((await page.getByTestId("version-row").first().textContent()).includes("Aktuell"), "the newest is not marked current");
    await page.getByTestId("version-row").last().getByTestId("version-restore").click();
    await page.getByTestId("confirm-go").click();
    await until(async () => (await page.getByTestId("version-row").count()) === 4, "the restore made no new version");
    check((await stored()) === "Stand 1", `content at the mock: ${await stored()}`);
    await page.keyboard.press("Escape");
  });

  await test("open in Word hands on the Office address; send by mail opens a new mail with the file attached", async () => {
    await page.evaluate(() => (window.open = (u) => void (window.__opened = String(u))));
    // the mock's addresses are plain http, which is never handed on
    await openM365("In Word öffnen");
    await page.getByText("Microsoft 365 nennt für diese Datei keine sichere Adresse.").waitFor({ timeout: STEP });
    check(!(await page.evaluate(() => window.__opened)), "a plain http address was opened");
    const webUrl = "https://firma.sharepoint.test/personal/anna/Angebot.docx";
    await page.evaluate(([id, url]) => window.__tolvenarTest.state.mutate("e2e", (d) => void (d.files.find((f) => f.graph?.id === id).graph.webUrl = url)), [ids.file, webUrl]);
    await openM365("In Word öffnen");
    await until(async () => (await page.evaluate(() => window.__opened)) === `ms-word:ofe|u|${webUrl}`, "the Office address was not opened");
    await openM365("Per Mail senden");
    const composer = page.getByTestId("mail-composer");
    await composer.waitFor({ timeout: STEP });
    await composer.locator(".mv-files .chip").filter({ hasText: "Angebot.docx" }).waitFor({ timeout: STEP });
    check((await page.getByTestId("composer-subject").inputValue()) === "Angebot.docx", "the subject does not name the file");
    await page.evaluate(() => (location.hash = "#/company/files"));
    await page.getByText("Angebot.docx").first().waitFor({ timeout: STEP });
  });

  await test("the local interface lists and restores versions, makes and removes a link", async () => {
    const fileId = (await fileNode()).id;
    const listed = await rest("GET", `/files/${fileId}/versions`);
    check(listed.status === 200 && listed.body.versions.map((v) => v.id).join() === "4.0,3.0,2.0,1.0", `versions: ${JSON.stringify(listed)}`);
    const restored = await rest("POST", `/files/${fileId}/versions/restore`, { versionId: "2.0" });
    check(restored.status === 200, `restore: ${JSON.stringify(restored)}`);
    check((await stored()) === "Stand 2", `content at the mock: ${await stored()}`);
    const current = await rest("POST", `/files/${fileId}/versions/restore`, { versionId: "5.0" });
    check(current.status === 409 && current.body.error.includes("schon die aktuelle"), `current: ${JSON.stringify(current)}`);

    const made = await rest("POST", `/files/${fileId}/share-link`, { type: "edit", scope: "anonymous" });
    check(made.status === 201 && made.body.link.type === "edit" && made.body.link.scope === "anonymous", `create: ${JSON.stringify(made)}`);
    check((await linksAtMock()).some((p) => p.id === made.body.link.id), "the link is not at the mock");
    check((await fileNode()).links?.some((l) => l.id === made.body.link.id), "the file does not name the link");
    const bad = await rest("POST", `/files/${fileId}/share-link`, { type: "own" });
    check(bad.status === 400, `bad type: ${JSON.stringify(bad)}`);
    const removed = await rest("POST", `/files/${fileId}/share-link/remove`, { linkId: made.body.link.id });
    check(removed.status === 200 && removed.body.removed === made.body.link.id, `remove: ${JSON.stringify(removed)}`);
    check((await linksAtMock()).length === 0, "the link is still at the mock");
    const again = await rest("POST", `/files/${fileId}/share-link/remove`, { linkId: made.body.link.id });
    check(again.status === 404, `removed twice: ${JSON.stringify(again)}`);
  });

  await test("a folder and a file made, renamed and deleted in the online storage reach Microsoft 365; a deletion nobody confirmed is held back", async () => {
    await control("POST", "hostile", { seed: 3, throttle: 0.2, retryAfter: 0 });
    const there = async (path) => {
      const item = await control("GET", `file?drive=${encodeURIComponent(DRIVE)}&path=${encodeURIComponent(path)}`);
      return item?.id ? item : null;
    };
    await mutate("d.files.push({ id: 'f-e2e-dir', rootId: 'r-online', parentId: null, name: 'Pläne', kind: 'folder', trashedAt: null }, { id: 'f-e2e-note', rootId: 'r-online', parentId: 'f-e2e-dir', name: 'Notiz.txt', kind: 'file', trashedAt: null, content: { type: 'text', text: 'Grundriss' } });");
    await waitFor(async () => (await there("/Ablage/Pläne/Notiz.txt"))?.content === "Grundriss", "the new folder and file did not reach Microsoft 365", 90_000);
    await mutate("d.files.find((f) => f.id === 'f-e2e-note').name = 'Grundriss.txt';");
    await waitFor(async () => !!(await there("/Ablage/Pläne/Grundriss.txt")), "the rename did not reach Microsoft 365", 90_000);
    await mutate("d.files.find((f) => f.id === 'f-e2e-note').trashedAt = Date.now();");
    await waitFor(async () => (await state()).files.find((f) => f.id === "f-e2e-note")?.trashedAt === null, "the unconfirmed deletion was not put back", 60_000);
    check(!!(await there("/Ablage/Pläne/Grundriss.txt")), "an unconfirmed deletion reached Microsoft 365");
    await page.locator(".files-row, [data-id]").filter({ hasText: "Pläne" }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Löschen" }).click();
    await page.getByTestId("confirm-go").click();
    await waitFor(async () => !!(await state()).files.find((f) => f.id === "f-e2e-dir")?.trashedAt, "the view did not move the folder to the trash");
    await waitFor(async () => !(await there("/Ablage/Pläne")), "the confirmed deletion did not reach Microsoft 365", 90_000);
    check(!!(await there("/Ablage/Angebot.docx")), "the deletion took more than the folder");
    await control("POST", "hostile", {});
  });

  await test("outside mode real nothing is written", async () => {
    const fileId = (await fileNode()).id;
    const before = (await control("GET", "log")).length;
    await page.evaluate(() => window.__tolvenarTest.state.store.startLocal(window.__tolvenarTest.state.getState()));
    const r = await rest("POST", `/files/${fileId}/share-link`, {});
    check(r.status === 409 && r.body.error.includes("Nur mit Microsoft 365 angemeldet"), `local mode: ${JSON.stringify(r)}`);
    const writes = (await control("GET", "log")).slice(before).filter((l) => l.method !== "GET" && l.path.includes("/items/"));
    check(writes.length === 0, `writes: ${JSON.stringify(writes)}`);
  });

  check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
} finally {
  await close();
  await site.close();
  mock.stop();
}
finish();
