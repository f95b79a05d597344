// Browser tests of the mail tab: the built front end in Debian's chromium, the desktop kind
// against the real command layer, mails' HTML from the mock Graph server in its own process.
// usage: node e2e/mail.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import fc from "fast-check";

import { caseRunner, keepMailView, mockControl, policyHeader, saveState, startInvoke, startIpcServer, startStatic, waitFor } from "./harness.mjs";
import { STEP, check, finish, freshContext, heartbeat, machineBound, quietFor, step, threadClock } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const site = await startStatic(DIST, policyHeader(policyExe));
const { test } = caseRunner();

const mockProc = spawn(process.execPath, [join(import.meta.dirname, "..", "..", "tests", "graph-mock", "server.mjs"), "--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
const port = await new Promise((resolve) => createInterface({ input: mockProc.stdout }).once("line", resolve));
const MOCK = `http://127.0.0.1:${port}`;
const control = mockControl(MOCK);
const ME = "anna@mein-unternehmen.de";

// Script in every form a mail can carry it, and pictures and styles from outside.
const HOSTILE = `<p>Sehr geehrte Frau Berg,</p>
<script>parent.__probe = "script"</script>
<img src="x" onerror="parent.__probe='onerror'">
<svg onload="parent.__probe='svg'"><script>parent.__probe='svg-script'</script></svg>
<math><mtext><table><mglyph><style><img src=x onerror="parent.__probe='mutation'"></style></mglyph></table></mtext></math>
<a href="javascript:parent.__probe='link'">Angebot ansehen</a>
<a href="vbscript:msgbox(1)">VB</a><a href="data:text/html,<script>opener.__probe='data'</script>">Daten</a><a href=" JaVaScRiPt:parent.__probe='spaced'">Leer</a>
<a href="https://angebot.example/ansehen" onclick="parent.__probe='click'">Zum Angebot</a>
<svg></svg><svg><animate onbegin="parent.__probe='animate'" attributeName="x" dur="1s"></animate><text>SVG-Text</text></svg><math><mi>Formeltext</mi></math>
<iframe src="javascript:parent.__probe='iframe'"></iframe>
<object data="data:text/html,<script>parent.__probe='object'</script>"></object>
<form action="https://remote.example/steal"><input name="pw"><button>Senden</button></form>
<meta http-equiv="refresh" content="0;url=https://remote.example/away">
<base href="https://remote.example/">
<div style="background:url(https://remote.example/bg.png);width:expression(parent.__probe='css')">Text</div>
<p style="color:#123456;behavior:url(x.htc);-moz-binding:url(x.xml#b);background:url(javascript:parent.__probe='cssurl')">Farbe</p>
<style>@import url(https://remote.example/x.css); p { background: url("https://remote.example/p.png") }</style>
<img src="https://remote.example/pixel.png" width="1" height="1">
<img srcset="https://remote.example/set.png 2x">
<p>Mit freundlichen Grüßen</p>`;

// The desktop kind on a fresh data folder; `web` gives the browser kind, whose test run reaches the
// mock Graph server (the desktop kind's would need the command layer's test mode).
// `served`: ids of the fixture's mails that the mock Graph server holds too (under their Graph ids),
// so that the browser kind's first pull and its writes find them there instead of taking them away.
async function withMail(fn, { web = false, fixed = {}, edit = () => undefined, served = [] } = {}) {
  await control("POST", "reset");
  const state = workspaceState();
  const message = (m) => ({ id: m.graph.id, subject: m.subject, body: { contentType: "text", content: m.body }, from: { emailAddress: { name: m.from.name, address: m.from.email } }, toRecipients: m.to.map((t) => ({ emailAddress: { name: t.name, address: t.email } })), receivedDateTime: m.date, isRead: m.read, conversationId: m.conversationId });
  const kept = state.mails.filter((m) => served.includes(m.id));
  const seeded = await control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna Berg", mail: ME }],
    me: ME,
    items: {
      "/me/mailFolders/inbox/messages": [{ subject: "Angebot", body: { contentType: "html", content: HOSTILE }, from: { emailAddress: { name: "Unbekannt", address: "x@remote.example" } }, toRecipients: [{ emailAddress: { address: ME } }], receivedDateTime: new Date().toISOString(), isRead: false, conversationId: "c-evil" }, ...kept.filter((m) => m.folderId.endsWith(":inbox")).map(message)],
      "/me/mailFolders/sentitems/messages": kept.filter((m) => m.folderId.endsWith(":sent")).map(message),
    },
  });
  const evilId = seeded.items["/me/mailFolders/inbox/messages"][0];
  state.mails.push({ id: "m-evil", mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: "c-evil", direction: "in", from: { name: "Unbekannt", email: "x@remote.example" }, to: [{ name: "Anna Berg", email: ME }], subject: "Angebot", body: "Sehr geehrte Frau Berg, Mit freundlichen Grüßen", date: new Date().toISOString(), read: false, done: false, flagged: false, attachments: [], graph: { id: evilId } });
  // the cases read the project's conversation in the inbox, which by default leaves it out
  state.setup = { ...state.setup, behavior: { "pref.inbox.hide-assigned": { enabled: false } } };
  await edit(state);
  const home = mkdtempSync(join(tmpdir(), "tolvenar-mail-home-"));
  const inv = web ? { stop: async () => undefined } : startInvoke(invokeExe, { HOME: home });
  const ipc = web ? { url: null, close: async () => undefined } : await startIpcServer(inv, { origin: site.origin, fixed });
  if (!web) await saveState(inv, state);
  const ctx = await freshContext({ viewport: { width: 1400, height: 900 } });
  const remote = [];
  await ctx.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => {
    remote.push(route.request().url());
    return route.fulfill({ status: 200, contentType: "image/png", body: Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64") });
  });
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (process.env.MAIL_DEBUG) page.on("console", (m) => console.log("console:", m.text()));
  if (!web) await page.addInitScript(({ ipc, origin }) => (window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc })), { ipc: ipc.url, origin: site.origin });
  else await page.addInitScript((text) => localStorage.getItem("tolvenar-projects:v3") ?? localStorage.setItem("tolvenar-projects:v3", text), JSON.stringify({ format: 1, mode: "real", state }));
  const url = `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=${encodeURIComponent(ME)}#/personal/mail`;
  try {
    await page.goto(url);
    await page.getByTestId("view-mail").waitFor({ timeout: STEP });
    await fn({ page, ctx, ipc, evilId, remote, reload: async () => (await page.reload(), await page.getByTestId("view-mail").waitFor({ timeout: STEP })) });
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await ctx.close();
    await ipc.close();
    await inv.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const row = (page, subject) => page.getByTestId("mail-row").filter({ hasText: subject }).first();
const probes = (page) => page.evaluate(() => [window.__probe, ...[...document.querySelectorAll("iframe")].map((f) => f.contentWindow?.__probe)].filter(Boolean));

await test("a conversation opens with its mails, oldest first, and is marked read", () =>
  withMail(async ({ page }) => {
    // my answer lies in the sent folder, yet the inbox's row counts it as the pane shows it
    check((await row(page, "Brandschutzplan").locator(".mv-count").innerText()) === "3", "the row counts the conversation's three mails");
    await row(page, "Brandschutzplan").click();
    await page.getByTestId("mail-reading").getByRole("heading", { name: "AW: Umbau Rathaus: Brandschutzplan" }).waitFor({ timeout: STEP });
    const cards = page.getByTestId("mail-card");
    check((await cards.count()) === 3, "three mails in the conversation");
    check((await cards.first().innerText()).includes("Petra Vogt"), "the first mail is the client's");
    await page.getByTestId("mail-reading").getByText("Die Fluchtwegbreiten sind jetzt eingetragen").waitFor({ timeout: STEP });
    await waitFor(async () => !(await row(page, "Brandschutzplan").getAttribute("class")).includes("unread"), "marked read");
  }));

await test("the inbox leaves out a project's conversation while the company says so; my own choice brings it back, marked as mine", () =>
  withMail(
    async ({ page }) => {
      await row(page, "Termin Bauausschuss").waitFor({ timeout: STEP });
      check((await row(page, "Brandschutzplan").count()) === 0, "the project's conversation is in the inbox");
      await page.getByTestId("account-button").click();
      await page.getByRole("menuitem", { name: /Meine Einstellungen/ }).click();
      const mine = page.getByTestId("ws-my-behavior-pref.inbox.hide-assigned");
      check((await mine.locator("option").first().innerText()) === "Wie im Unternehmen (Ein)", await mine.locator("option").first().innerText());
      await mine.locator("select").selectOption("off");
      await mine.getByText("Abweichend").waitFor({ timeout: STEP });
      await page.keyboard.press("Escape");
      await row(page, "Brandschutzplan").waitFor({ timeout: STEP });
      const mineStored = await page.evaluate(() => window.__tolvenarTest.state.store.getState().personalSetup?.u1?.behavior);
      check(mineStored?.["pref.inbox.hide-assigned"] === false, `my settings hold ${JSON.stringify(mineStored)}`);
    },
    { edit: (s) => void delete s.setup.behavior },
  ));

await test("a project's mail tab shows its conversations in its own folders", () =>
  withMail(async ({ page }) => {
    await page.evaluate(() => (location.hash = "#/project/p1/mail"));
    await page.locator('[data-testid=mail-folder][data-folder="project:all"]').waitFor({ timeout: STEP });
    await waitFor(async () => (await page.getByTestId("mail-row").count()) === 1, "one conversation of the project");
    check((await page.getByTestId("mail-row").innerText()).includes("Brandschutzplan"), "the assigned conversation");
    await page.locator('[data-testid=mail-folder][data-folder="project:sent"]').click();
    await waitFor(async () => (await page.getByTestId("mail-row").count()) === 1, "my answer among the sent");
    await page.locator('[data-testid=mail-folder][data-folder="project:drafts"]').click();
    await page.getByText("Keine Mails in diesem Ordner.").waitFor({ timeout: STEP });
  }));

await test("a hostile HTML mail runs nothing, submits nothing and loads no outside picture until asked", () =>
  withMail(async ({ page, ctx, remote }) => {
    await row(page, "Angebot").click();
    const frame = page.getByTestId("mail-frame");
    await frame.waitFor({ timeout: STEP });
    check((await frame.getAttribute("sandbox")) === "allow-same-origin allow-popups", "the frame's sandbox");
    await page.frameLocator("[data-testid=mail-frame]").getByText("Mit freundlichen Grüßen").waitFor({ timeout: STEP });
    await page.getByTestId("mail-blocked").waitFor({ timeout: STEP });
    await quietFor(1000);
    check((await probes(page)).length === 0, `a probe was set: ${await probes(page)}`);
    check(remote.length === 0, `outside requests before asking: ${remote.join(", ")}`);
    const html = await page.frameLocator("[data-testid=mail-frame]").locator("body").innerHTML();
    check(!/<(script|form|input|button|iframe|object|embed|base|meta|link)\b/i.test(html) && !/javascript:|\son\w+=/i.test(html), `markup left: ${html}`);
    check(page.url().includes("/personal/mail"), "the page stayed");
    await page.getByRole("button", { name: "Bilder laden" }).click();
    await waitFor(() => remote.some((u) => u === "https://remote.example/pixel.png"), "the picture loads once asked");
    check(remote.every((u) => u.startsWith("https://")), `only https after asking: ${remote.join(", ")}`);
    check((await probes(page)).length === 0, "no probe after loading pictures");
    const popup = ctx.waitForEvent("page");
    await page.frameLocator("[data-testid=mail-frame]").getByText("Zum Angebot").click();
    check((await popup).url() === "https://angebot.example/ansehen", "the link opens a popup with its address");
    check(page.url().includes("/personal/mail") && (await probes(page)).length === 0, "the page stayed and ran nothing");
  }, { web: true }));

const keepView = keepMailView;

await test("a hostile mail's dropped markup stays out and its web link goes to the system's opener", () =>
  withMail(async ({ page, ipc, evilId }) => {
    await keepView(page, evilId, HOSTILE);
    await row(page, "Angebot").click();
    const inFrame = page.frameLocator("[data-testid=mail-frame]");
    await inFrame.getByText("Mit freundlichen Grüßen").waitFor({ timeout: STEP });
    const html = await inFrame.locator("body").innerHTML();
    check(!/<(svg|math|style|animate)\b|SVG-Text|Formeltext|expression|behavior|binding|javascript|vbscript|data:text/i.test(html), `dropped markup left: ${html}`);
    check(/color: ?#123456/.test(html), "the harmless declaration stays");
    const box = inFrame.locator('img[data-blocked][width="1"]');
    check((await box.count()) === 1 && (await box.getAttribute("src")).startsWith("data:image/gif;"), "a blocked outside picture is an empty box of its size");
    const link = inFrame.getByText("Zum Angebot");
    check((await link.getAttribute("href")) === "https://angebot.example/ansehen" && (await link.getAttribute("target")) === "_blank" && (await link.getAttribute("rel")) === "noreferrer noopener", "the web link stays, for a new context without referrer");
    check((await inFrame.getByText("Angebot ansehen").getAttribute("href")) === null, "the script link has no address");
    await link.click();
    await waitFor(() => ipc.sent.some((c) => c.name === "open_url" && JSON.parse(c.body).url === "https://angebot.example/ansehen"), "open_url with the link's address");
    await inFrame.getByText("Angebot ansehen").click();
    await quietFor(300);
    check(ipc.sent.filter((c) => c.name === "open_url").length === 1, "only the web link was handed on");
    check((await probes(page)).length === 0 && page.url().includes("/personal/mail"), "nothing ran, the page stayed");
  }, { fixed: { open_url: { ok: null } } }));

const menuItem = async (page, name) => {
  await page.getByTestId("mail-more").click();
  await page.getByRole("menuitem", { name }).click();
};
const appState = (page) => page.evaluate(() => window.__tolvenarTest.state.store.getState());

await test("a task made from a mail lands in the conversation's project, linked to it, and undo takes it back", () =>
  withMail(async ({ page }) => {
    await row(page, "Brandschutzplan").click();
    await menuItem(page, "Aufgabe erstellen");
    const toast = page.locator(".toast").filter({ hasText: "Aufgabe aus Mail erstellt" });
    await toast.waitFor({ timeout: STEP });
    const task = (await appState(page)).tasks.find((x) => x.attachments?.some((a) => a.conversationId === "c-rathaus"));
    check(task?.projectId === "p1" && task.title === "Umbau Rathaus: Brandschutzplan" && task.notes.startsWith("Aus Mail von "), `the task: ${JSON.stringify(task)}`);
    await toast.getByRole("button", { name: "Rückgängig" }).click();
    await waitFor(async () => !(await appState(page)).tasks.some((x) => x.id === task.id), "the task is gone again");
  }));

await test("a conversation's attachment is filed into the project's storage", () =>
  withMail(
    async ({ page }) => {
      await row(page, "Brandschutzplan").click();
      await menuItem(page, "Anhänge in Projektablage");
      await page.locator(".toast").getByText("Anhang in der Projektablage abgelegt").waitFor({ timeout: STEP });
      const filed = (await appState(page)).files.find((f) => f.name === "Brandschutz-EG.pdf");
      check(filed?.rootId === "root:p1" && filed.parentId === null && filed.size === 13, `the filed node: ${JSON.stringify(filed)}`);
    },
    { edit: (s) => (s.mails.find((m) => m.id === "m-r1").attachments[0].content = Buffer.from("%PDF-1.4 Plan").toString("base64")) },
  ));

await test("a mail treated as its own conversation opens on its own, and the company inbox is named above its list", () =>
  withMail(
    async ({ page }) => {
      await row(page, "Brandschutzplan").click();
      await menuItem(page, "Als eigene Konversation");
      await page.locator(".toast").getByText("Als eigene Konversation geführt").waitFor({ timeout: STEP });
      const rows = page.getByTestId("mail-row").filter({ hasText: "Brandschutzplan" });
      await waitFor(async () => (await rows.count()) === 2, "two conversations");
      await rows.first().click();
      await waitFor(async () => (await page.getByTestId("mail-card").count()) === 1, "the mail on its own");
      await page.locator('[data-testid=mail-folder][data-folder="mb-firma:inbox"]').click();
      check((await page.getByTestId("mail-shared-head").innerText()) === "Firmen-Eingang (buero@mein-unternehmen.de)", "the company inbox header");
    },
    {
      edit: (s) => {
        s.mailboxes.push({ id: "mb-firma", kind: "shared", name: "Büro", address: "buero@mein-unternehmen.de" });
        s.mailFolders.push({ id: "mb-firma:inbox", mailboxId: "mb-firma", parentId: null, name: "Posteingang", kind: "inbox" });
      },
    },
  ));

await test("a value typed for a project placeholder without one goes into the text and the project", () =>
  withMail(async ({ page }) => {
    await page.evaluate(() => (location.hash = "#/project/p1/mail"));
    await page.getByTestId("mail-new").click();
    await page.getByTestId("composer-to").fill("petra@stadt-beispiel.de");
    await page.getByTestId("composer-subject").fill("Termin mit f{variablen.bauherr}");
    await page.getByTestId("composer-body").fill("Hallo");
    await page.getByTestId("composer-send").click();
    await page.locator(".toast").getByText("Platzhalter ohne Wert: variablen.bauherr").waitFor({ timeout: STEP });
    await page.getByTestId("composer-fill").locator("input").fill("Stadt Beispiel");
    await page.getByRole("button", { name: "Werte einsetzen" }).click();
    await page.locator(".toast").getByText("Wert im Projekt gespeichert").waitFor({ timeout: STEP });
    check((await page.getByTestId("composer-subject").inputValue()) === "Termin mit Stadt Beispiel", "the value is in the subject");
    const p1 = (await appState(page)).doraduza.find((p) => p.id === "p1");
    check(p1.variables.some((v) => v.key === "bauherr" && v.value === "Stadt Beispiel"), `kept in the project: ${JSON.stringify(p1.variables)}`);
  }));

await test("a mail written and sent goes back to a draft with undo", () =>
  withMail(async ({ page }) => {
    await page.getByTestId("mail-new").click();
    await page.getByTestId("composer-send").click();
    await page.locator(".toast").getByText("Kein Empfänger").waitFor({ timeout: STEP });
    await page.getByTestId("composer-to").fill("petra@stadt-beispiel.de");
    await page.getByTestId("composer-subject").fill("Pläne Erdgeschoss");
    await page.getByTestId("composer-body").fill("Hallo Petra,\nanbei die Pläne.");
    await page.getByTestId("composer-send").click();
    await page.getByText("Anhang vergessen?").waitFor({ timeout: STEP });
    await page.getByText("Im Text steht „anbei“, angehängt ist nichts.").waitFor({ timeout: STEP });
    await page.getByTestId("confirm-go").click();
    const toast = page.locator(".toast").filter({ hasText: "Wird gesendet an petra@stadt-beispiel.de" });
    await toast.waitFor({ timeout: STEP });
    const sent = () => page.evaluate(() => window.__tolvenarTest.state.store.getState().mails.find((m) => m.subject === "Pläne Erdgeschoss"));
    check((await sent()).folderId === "mb-anna:sent" && !(await sent()).isDraft, "in the sent folder");
    await toast.getByRole("button", { name: "Rückgängig" }).click();
    await page.locator(".toast").getByText("Senden abgebrochen – wieder ein Entwurf").waitFor({ timeout: STEP });
    check((await sent()).isDraft === true && (await sent()).folderId === "mb-anna:drafts", "a draft again");
  }));

await test("a draft typed just before a reload comes back", () =>
  withMail(async ({ page, reload }) => {
    await page.getByTestId("mail-new").click();
    await page.getByTestId("composer-subject").fill("Notiz Begehung");
    await page.getByTestId("composer-body").fill("Treffpunkt am Haupteingang");
    await reload();
    await page.locator('[data-testid=mail-folder][data-folder="mb-anna:drafts"]').click();
    await row(page, "Notiz Begehung").waitFor({ timeout: STEP });
    // the start may show the draft as the state had it, before the journal's newer text is back
    await waitFor(
      () => page.evaluate(() => window.__tolvenarTest.state.store.getState().mails.some((m) => m.subject === "Notiz Begehung" && m.isDraft && m.body === "Treffpunkt am Haupteingang")),
      "the draft with its text",
    );
  }));

await test('a search with "von:" finds the sender\'s mails in every folder and says how far it looked', () =>
  withMail(async ({ page }) => {
    await page.getByTestId("mail-search").fill('von:"Jonas Keller"');
    await page.getByTestId("mail-window").getByText("Gesucht in den Mails der letzten 120 Tage.").waitFor({ timeout: STEP });
    await waitFor(async () => (await page.getByTestId("mail-row").count()) === 1, "one hit");
    check((await page.getByTestId("mail-row").innerText()).includes("Termin Bauausschuss"), "the sender's mail");
    await page.getByTestId("mail-search").fill("von:vogt hat:anhang");
    await waitFor(async () => (await page.getByTestId("mail-row").count()) === 1, "the mail with a file");
  }));

await test("a conversation moves to another folder from its menu and takes a flag with a due day", () =>
  withMail(async ({ page }) => {
    await row(page, "Brandschutzplan").click();
    const more = async () => (await page.getByTestId("mail-more").click(), page.getByRole("menu"));
    await (await more()).getByText("Kennzeichnen mit Fälligkeit").hover();
    await page.getByRole("menuitem", { name: "Morgen" }).click();
    const mails = () => page.evaluate(() => window.__tolvenarTest.state.store.getState().mails.filter((m) => m.subject.includes("Brandschutzplan")));
    const tomorrow = await page.evaluate(() => {
      const d = new Date(Date.now() + 86400_000);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    });
    await waitFor(async () => {
      const all = await mails();
      return all.length === 3 && all.every((m) => m.flagged && m.flagDue === tomorrow);
    }, "the conversation's three mails flagged for tomorrow");
    // the folders' names follow the first pull ("archive" → "Archiv"), and the submenu drawn
    // anew on it may need the pointer again
    await waitFor(async () => {
      if (!(await page.getByRole("menu").count())) await more();
      await page.getByRole("menu").first().getByText("In Ordner verschieben", { exact: true }).hover();
      return page.getByRole("menuitem", { name: /^(archive|Archiv)$/ }).click({ timeout: 2000 }).then(() => true, () => false);
    }, "the archive in the move menu");
    await waitFor(async () => {
      const all = await mails();
      return all.length === 3 && all.every((m) => m.folderId === "mb-anna:archive");
    }, "the conversation's three mails moved to the archive", 60_000);
  }, { web: true, served: ["m-r1", "m-r2", "m-r3"] }));

// Bodies made to stall a sanitiser; the page's heartbeat (a 20 ms timer) must keep beating.
const CRAFTED = [
  ["Offene Links", "<a ".repeat(100_000)],
  ["Offene Stile", `<p style="${"background:url(".repeat(20_000)}">x</p>`],
  ["Tiefe Blöcke", "<div>".repeat(100_000) + "Tief"],
  ["Riesige Mail", `<p>${"Neuigkeiten aus der Baustoffwelt. ".repeat(600_000)}</p>`],
];
await test("the screen tour's conversation menu is closed before the next screen shows", () =>
  withMail(
    async ({ page }) => {
      const lines = [];
      page.on("console", (m) => lines.push(m.text()));
      // the tour starts with the change that asks for it; the browser kind's pull from the mock
      // left none of the conversation's mails, so one of its own is added
      await page.evaluate(() =>
        window.__tolvenarTest.state.mutate("e2e", (d) => {
          const { graph, ...mail } = JSON.parse(JSON.stringify(d.mails.find((m) => m.id === "m-k1")));
          d.mails.push({ ...mail, id: "m-tour", conversationId: "c-rathaus", subject: "Umbau Rathaus" });
          d.e2eScreens = ["mail-actions", "mail-composer"];
        }),
      );
      await waitFor(async () => lines.includes("[e2e] screen mail-actions de"), "the menu's screen is reported");
      check((await page.getByRole("menu").count()) === 1, "the screen shows no menu");
      await page.keyboard.press("Pause");
      await waitFor(async () => lines.includes("[e2e] screen mail-composer de"), "the composer's screen is reported");
      check((await page.getByRole("menu").count()) === 0, "the menu of the screen before is still open");
    },
    { web: true },
  ));

await test("crafted bodies are shown or refused while the page keeps beating", async () => {
  const seeded = [];
  await withMail(
    async ({ page }) => {
      const beat = await heartbeat(page);
      const gaps = [];
      for (const [subject] of CRAFTED) {
        await step(subject, async () => {
          await beat.reset();
          await row(page, subject).click();
          await page.getByTestId("mail-reading").getByRole("heading", { name: subject }).waitFor({ timeout: STEP });
          await page.getByTestId("mail-frame").waitFor({ timeout: STEP });
          if (subject === "Riesige Mail") await page.frameLocator("[data-testid=mail-frame]").getByText("Diese Mail ist zu groß, um sie wie gesendet zu zeigen.").waitFor({ timeout: STEP });
          await page.waitForTimeout(300);
          gaps.push([subject, await beat.gap()]);
        });
      }
      const bound = machineBound(1500);
      check(gaps.every(([, g]) => g < bound), `the page stood still (${bound} ms on this machine now): ${JSON.stringify(gaps)}`);
    },
    {
      web: true,
      edit: async (state) => {
        for (const [i, [subject, html]] of CRAFTED.entries()) {
          const made = await control("POST", "seed", { items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject, body: { contentType: "html", content: html }, from: { emailAddress: { address: "x@remote.example" } }, conversationId: `c-crafted-${i}` }] } });
          seeded.push(made);
          state.mails.push({ id: `m-crafted-${i}`, mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: `c-crafted-${i}`, direction: "in", from: { name: "", email: "x@remote.example" }, to: [], subject, body: "Text der Mail", date: new Date(Date.now() - i * 60_000).toISOString(), read: true, done: false, flagged: false, attachments: [], graph: { id: made.items["/users/u-anna/mailFolders/inbox/messages"][0] } });
        }
      },
    },
  );
});

// Bodies whose depth is what the parser builds: end tags left out are no nesting, a stray end tag
// undoes none; and mails of a megabyte or two, shown a piece at a time.
const times = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join("");
const newsletter = (kb) => {
  let html = '<table width="600" cellpadding="4" border="1">';
  for (let j = 1; html.length < kb * 1024; j++) html += `<tr><td>Zeile ${j}</td><td style="color:#1f4e79">Neuigkeiten aus der Baustoffwelt, Termine und Angebote der Woche.</td><td><a href="https://news.example/a/${j}">Mehr</a> <img src="https://news.example/i/${j}.png" width="40" height="20"></td></tr>`;
  return `${html}</table>`;
};
const PANE = [
  // subject, body, what the frame shows: [selector, count] and a text, or refused; the tables
  // held at their columns' widths
  ["Absätze ohne Ende", times(450, (i) => `<p>Absatz ${i}\n`), ["body > p", 450], "Absatz 450", 0],
  ["Liste ohne Ende", `<ul>${times(450, (i) => `<li>Punkt ${i}`)}</ul>`, ["ul > li", 450], "Punkt 450", 0],
  ["Zellen ohne Ende", `<table>${times(150, (i) => `<tr><td>${i}<td>Zelle ${i}`)}</table>`, ["tr > td", 300], "Zelle 150", 0],
  ["Verschachtelt", times(1200, (i) => `<b><i>Wort ${i}</b> und</i> `), ["body > b", 1200], "Wort 1200", 0],
  ["Eine Megabyte", newsletter(1024), ["tbody > tr", 999], "Zeile 999", 1],
  ["Zwei Megabyte", newsletter(1950), ["tbody > tr", 999], "Zeile 999", 1],
  // a column that widens as the rows go on
  ["Breitere Spalte", `<table width="600" border="1" cellpadding="4">${times(2000, (j) => `<tr><td>${"W".repeat(1 + Math.floor(j / 20))}</td><td>Zeile ${j}: Termine</td></tr>`)}</table>`, ["tbody > tr", 1999], "Zeile 1999: Termine", 1],
  ["Endtags", "<div></b>".repeat(100_000), null, "Diese Mail ist zu groß, um sie wie gesendet zu zeigen. Hier steht ihr Text.", 0],
];
await test("the reading pane shows mails that leave end tags out as sent and large ones a piece at a time, refuses a stray end tag per level, and no task holds the page", () =>
  withMail(
    async ({ page }) => {
      for (const [i, [, html]] of PANE.entries()) await keepView(page, `g-pane-${i}`, html);
      // the longest task of the page's thread, by the processor time it took
      const clock = await threadClock(page);
      const longest = async () => Math.round(Math.max(0, ...(await clock.stop()).map((t) => t.cpu)));
      const inFrame = page.frameLocator("[data-testid=mail-frame]");
      const gaps = [];
      // the same for a conversation of plain text, for comparison
      await clock.start();
      await row(page, "Brandschutzplan").click();
      await page.getByTestId("mail-reading").getByText("Die Fluchtwegbreiten sind jetzt eingetragen").waitFor({ timeout: STEP });
      await page.waitForTimeout(300);
      gaps.push(["Brandschutzplan", 0, await longest()]);
      for (const [subject, , shape, text, held] of PANE) {
        await step(subject, async () => {
          await clock.start();
          const t0 = Date.now();
          await row(page, subject).click();
          await page.getByTestId("mail-reading").getByRole("heading", { name: subject }).waitFor({ timeout: STEP });
          await inFrame.locator("body > *").first().waitFor({ timeout: STEP });
          const first = Date.now() - t0;
          const refused = inFrame.getByText(/^Diese Mail ist zu groß/);
          await inFrame.getByText(text, { exact: true }).or(refused).first().waitFor({ timeout: STEP });
          if (shape) {
            check((await refused.count()) === 0, `${subject} was refused`);
            await inFrame.getByText(text, { exact: true }).waitFor({ timeout: STEP });
            const n = await inFrame.locator(shape[0]).count();
            check(n === shape[1], `${subject}: ${n} of ${shape[0]}, not ${shape[1]}`);
          }
          // a long mail cut at a row says so
          if (subject.includes("Megabyte")) await page.getByTestId("mail-cut").filter({ hasText: "gezeigt sind die ersten 999 von" }).waitFor({ timeout: STEP });
          await page.locator("[data-testid=mail-frame][data-filled]").waitFor({ timeout: STEP });
          const fixed = await inFrame.locator("body").evaluate((b) => Array.from(b.querySelectorAll("table")).filter((t) => getComputedStyle(t).tableLayout === "fixed").length);
          check(fixed === held, `${subject}: ${fixed} tables held at their widths, not ${held}`);
          await page.waitForTimeout(300);
          gaps.push([subject, first, await longest()]);
        });
      }
      const bound = machineBound(50);
      console.log(`  [subject, first screen ms, longest task ms of processor time]: ${JSON.stringify(gaps)} (bounds ${machineBound(1000)} and ${bound} ms)`);
      check(gaps.every(([, first]) => first < machineBound(1000)), `a first screen came late: ${JSON.stringify(gaps)}`);
      check(gaps.every(([, , g]) => g < bound), `a task held the page (${bound} ms on this machine now): ${JSON.stringify(gaps)}`);
    },
    {
      edit: (state) => {
        for (const [i, [subject]] of PANE.entries())
          state.mails.push({ id: `m-pane-${i}`, mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: `c-pane-${i}`, direction: "in", from: { name: "Verband", email: "info@verband.example" }, to: [], subject, body: `Text von ${subject}`, date: new Date(Date.now() - i * 60_000).toISOString(), read: true, done: false, flagged: false, attachments: [], graph: { id: `g-pane-${i}` } });
      },
    },
  ));

// Mails whose text is long: shown a piece per task, the first screen at once, all of it there in
// the end. A text mail (no HTML), one refused for its HTML and shown by its text, and one whose
// formatting the parser opens again in every paragraph, cut and told so by what it shows.
const lines = (kb, f) => {
  let s = "";
  for (let j = 1; s.length < kb * 1024; j++) s += f(j);
  return s;
};
const LONG = [
  // subject, plain text, HTML (none: a text mail), the last text shown, the notice of a cut
  ["Lange Zeilen", lines(976, (j) => `Zeile ${j}: Termine und Angebote der Woche\n`), null, "Zeile 22967: Termine und Angebote der Woche", null],
  ["Ein Absatz", lines(976, (j) => `Wort${j} `), null, "Wort100958", null],
  ["Fünf Megabyte Text", lines(5 * 1024, (j) => `Zeile ${j}: Termine und Angebote der Woche\n`), null, "Zeile 22979: Termine und Angebote der Woche", "die ersten 1.000.000 von 5.242.905 Zeichen"],
  ["Abgelehnt mit Text", lines(976, (j) => `Zeile ${j} des Rundbriefs\n`), "<div></b>".repeat(100_000), "Zeile 37428 des Rundbriefs", null],
  ["Fett in jedem Absatz", "Text", `<p><b>${Array.from({ length: 40_000 }, (_, i) => `Absatz ${i + 1} mit etwas Text`).join("\n<p>")}`, null, "von 40.000 Abschnitten"],
];
await test("a mail's long text shows a piece per task, first at once and all of it in the end, and a cut mail counts what it shows", () =>
  withMail(
    async ({ page }) => {
      for (const [i, [, , html]] of LONG.entries()) if (html) await keepMailView(page, `g-long-${i}`, html);
      const clock = await threadClock(page);
      const longest = async () => Math.round(Math.max(0, ...(await clock.stop()).map((t) => t.cpu)));
      const seen = [];
      for (const [i, [subject, text, html, last, cut]] of LONG.entries()) {
        await step(subject, async () => {
          // this mail's own frame or text, not the one shown before it
          const box = `[data-testid=${html ? "mail-frame" : "mail-text"}][data-mail="m-long-${i}"]`;
          const inFrame = page.frameLocator(box);
          await clock.start();
          const t0 = Date.now();
          await row(page, subject).click();
          const first = html ? inFrame.locator("body > *").first() : page.locator(`${box} > div`).first();
          await first.waitFor({ timeout: STEP });
          const firstMs = Date.now() - t0;
          await page.locator(`${box}[data-filled]`).waitFor({ timeout: STEP });
          if (cut) await page.getByTestId("mail-cut").filter({ hasText: cut }).waitFor({ timeout: STEP });
          else check((await page.getByTestId("mail-cut").count()) === 0, `${subject}: told as cut`);
          if (last) {
            const whole = await (html ? inFrame.locator("body") : page.locator(box)).evaluate((b) => b.textContent);
            check(whole.includes(last), `${subject}: "${last}" not shown (${whole.length} characters, ending "${whole.slice(-60)}")`);
            if (!cut) check(whole.replace(/^Diese Mail ist zu groß[^.]*\.[^.]*\./, "") === text, `${subject}: the text shown is not the mail's (${whole.length} of ${text.length} characters)`);
          }
          await page.waitForTimeout(300);
          seen.push([subject, firstMs, await longest()]);
        });
      }
      const bound = machineBound(50);
      console.log(`  [subject, first text ms, longest task ms of processor time]: ${JSON.stringify(seen)} (bounds ${machineBound(1000)} and ${bound} ms)`);
      check(seen.every(([, first]) => first < machineBound(1000)), `a first text came late: ${JSON.stringify(seen)}`);
      check(seen.every(([, , g]) => g < bound), `a task held the page (${bound} ms on this machine now): ${JSON.stringify(seen)}`);
    },
    {
      edit: (state) => {
        for (const [i, [subject, text, html]] of LONG.entries())
          state.mails.push({ id: `m-long-${i}`, mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: `c-long-${i}`, direction: "in", from: { name: "Verband", email: "info@verband.example" }, to: [], subject, body: text, date: new Date(Date.now() - i * 60_000).toISOString(), read: true, done: false, flagged: false, attachments: [], ...(html ? { graph: { id: `g-long-${i}` } } : {}) });
      },
    },
  ));

// A table of any shape, as the mail cleaner lets it through: cells spanning columns and rows, head
// cells, the mail's own columns, either border model, either direction, a caption, a head section.
const cell = fc.record({ text: fc.constantFrom("", "x", "Zeile 1000", "Termine und Angebote der Woche", "WWWWWWWWWWWWWWWWWWWW"), cols: fc.integer({ min: 1, max: 3 }), rows: fc.integer({ min: 1, max: 3 }), head: fc.boolean() });
const shape = fc.record({
  rows: fc.array(fc.array(cell, { minLength: 1, maxLength: 5 }), { minLength: 1, maxLength: 8 }),
  attrs: fc.constantFrom("", 'width="600"', 'width="100%" border="1" cellpadding="4"', 'width="80%" cellspacing="4"', 'width="300" cellspacing="6" border="2"', 'dir="rtl" border="1"'),
  // (spacing between columns left out: a column no cell starts in takes none in the automatic
  // layout, and its spacing once held)
  style: fc.constantFrom("", "border-collapse:separate;border-spacing:0 3px", "padding:5px;border:3px solid #333", "box-sizing:content-box;width:500px;border:4px solid"),
  cols: fc.constantFrom("", '<col width="80"><col>', '<colgroup span="2" style="background:#eee"></colgroup>', '<colgroup><col span="2" style="width:50px"><col></colgroup>', "<col><col><col><col><col><col><col><col>"),
  caption: fc.boolean(),
  thead: fc.boolean(),
});
const tableOf = (t) => {
  const tr = (r) => `<tr>${r.map((c) => `<${c.head ? "th" : "td"} colspan="${c.cols}" rowspan="${c.rows}">${c.text}</${c.head ? "th" : "td"}>`).join("")}</tr>`;
  const [first, ...rest] = t.rows.map(tr);
  return `<table ${t.attrs} style="${t.style}">${t.caption ? "<caption>Übersicht</caption>" : ""}${t.cols}${t.thead ? `<thead>${first}</thead>` : first}<tbody>${rest.join("")}</tbody></table>`;
};
const PAST_CELLS = [
  ['width="300" cellspacing="6" border="2"', "", "WWWWWWWWWWWWWWWWWWWW", true],
  ['width="300" cellspacing="6" border="2"', "", "", false],
  ["", "box-sizing:content-box;width:500px;border:4px solid", "", false],
].map(([attrs, style, text, caption]) => ({ rows: [[{ text, cols: 1, rows: 1, head: false }]], attrs, style, cols: '<colgroup><col span="2" style="width:50px"><col></colgroup>', caption, thead: false }));
await test("a table held at its columns' widths keeps every cell where it was laid out, whatever its shape", () =>
  withMail(async ({ page }) => {
    await fc.assert(
      fc.asyncProperty(shape, async (t) => {
        const html = tableOf(t);
        const out = await page.evaluate(async (html) => {
          const [{ holdColumns }, { frameDocument }] = await window.__tolvenarTest.tables();
          const f = document.createElement("iframe");
          f.style.cssText = "width:700px;height:900px";
          document.body.append(f);
          const d = f.contentDocument;
          d.open();
          d.write(frameDocument(html));
          d.close();
          const table = d.querySelector("table");
          // [x, y, width, height] of each cell
          const boxes = () => Array.from(table.querySelectorAll("td,th,caption"), (c) => Object.values(c.getBoundingClientRect().toJSON()).slice(0, 4).map((v) => Math.round(v * 2) / 2));
          const before = boxes();
          const held = holdColumns(table);
          const after = boxes();
          const layout = getComputedStyle(table).tableLayout;
          f.remove();
          // a table as wide as a share of the frame takes its columns' shares, which the engine
          // resolves a fraction of a pixel apart: a cell filled to its last pixel may wrap a line
          // lower there, so such a table's cells keep where they start and how wide they are
          const keys = /%/.test(table.getAttribute("width") ?? "") ? [0, 2] : [0, 1, 2, 3];
          return { held, layout, moved: before.map((b, i) => [i, b, after[i]]).filter(([, b, a]) => keys.some((k) => Math.abs(b[k] - a[k]) > 0.5)) };
        }, html);
        // only cells that overlap one spanning rows leave a table as it was
        check(out.layout === (out.held ? "fixed" : "auto"), `held ${out.held}, laid out ${out.layout}: ${html}`);
        check(out.held || t.rows.some((r) => r.some((c) => c.rows > 1)), `not held: ${html}`);
        check(out.moved.length === 0, `cells moved [cell, before, after]: ${JSON.stringify(out.moved)} ${html}`);
      }),
      // columns declared past the cells, which the automatic layout gives what the cells left
      { numRuns: 150, includeErrorInReport: true, examples: PAST_CELLS.map((t) => [t]) },
    );
  }));

await test("30,000 mails: the list makes only the rows in sight, and a search finds the last one", () =>
  withMail(async ({ page }) => {
    // put in after the start: the browser kind's page storage would not hold them
    await page.evaluate(() =>
      window.__tolvenarTest.state.store.mutate("e2e", (d) => {
        const t0 = Date.now();
        for (let i = 0; i < 30_000; i++) d.mails.push({ id: `m-b${i}`, mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: `c-b${i}`, direction: "in", from: { name: "Verband", email: "info@verband.example" }, to: [], subject: `Rundschreiben ${i}`, body: "", date: new Date(t0 - 3600_000 - i * 60_000).toISOString(), read: true, done: false, flagged: false, attachments: [] });
      }),
    );
    await row(page, "Rundschreiben 1").waitFor({ timeout: STEP });
    check((await page.getByTestId("mail-row").count()) < 80, `rows made: ${await page.getByTestId("mail-row").count()}`);
    await page.getByTestId("mail-search").fill("betreff:29999");
    await row(page, "Rundschreiben 29999").waitFor({ timeout: STEP });
    await row(page, "Rundschreiben 29999").click();
    await page.getByTestId("mail-reading").getByRole("heading", { name: "Rundschreiben 29999" }).waitFor({ timeout: STEP });
  }, { web: true }));

mockProc.stdin.end();
await site.close();
finish();
