// Browser tests of the documents kept in Microsoft 365: the built front end in Debian's chromium
// (test run, `?e2e=1`) against the mock Graph server — the company setup document written back in
// its structured form after a local change, and a mail shared with the project team landing as a
// MIME file named in the project's mail index, a colleague's HTML copy shown sanitised, the
// steward's band of waiting proposals; the IT guide as an Outlook draft with its PDF.
// usage: node e2e/m365docs.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { launchChromium, pageHooks, policyHeader, startGraphMock, startStatic, signInAtMock } from "./harness.mjs";
import { STEP, check, finish, quietFor, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");

const mock = await startGraphMock();
const MOCK = mock.url;
const control = mock.control;
const stored = async (drive, path) => {
  const f = await control("GET", `file?drive=${encodeURIComponent(drive)}&path=${encodeURIComponent(path)}`);
  return typeof f?.content === "string" ? f.content : null;
};

// Anna owns the company team; the setup (in the older flat form) names her "Projekte" folder as
// the project storage; the project "Haus" lives there; one mail waits in her inbox.
async function seedTenant() {
  await control("POST", "reset");
  const made = await control("POST", "seed", {
    organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
    users: [{ id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
    files: [{ drive: "user:u-anna", path: "/Projekte/Haus/.tolvenar/projekt.json", content: { format: 1, id: "p-haus", name: "Haus", ownerId: "u-anna" } }],
    as: "u-anna",
    items: { "/me/mailFolders/inbox/messages": [{ subject: "Angebot Dach", receivedDateTime: new Date(Date.now() - 3600_000).toISOString(), from: { emailAddress: { name: "Kunde", address: "kunde@extern.test" } }, body: { contentType: "text", content: "Guten Tag, anbei das Angebot." } }] },
  });
  const folder = await control("GET", `file?drive=${encodeURIComponent("user:u-anna")}&path=${encodeURIComponent("/Projekte")}`);
  await control("POST", "seed", {
    files: [{ drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1, completedAt: "2026-01-01T00:00:00Z", teamId: "g-team", numberScheme: "A-{n}", future: { kept: true }, doraduzaStorage: { kind: "onedrive", driveId: folder.driveId ?? Object.values(made.drives ?? {}).find(Boolean), itemId: folder.id } } }],
  });
}

const site = await startStatic(DIST, policyHeader(policyExe));
const { page, close } = await launchChromium({});
const { errors, state, mutate } = pageHooks(page);
const query = `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna%40firma.test`;

try {
  await test("signed in, the first pull takes the flat setup document", async () => {
    await seedTenant();
    await signInAtMock(page, query, STEP);
    await until(async () => (await state()).setup?.numberScheme === "A-{n}", "the setup was not read");
    await until(async () => (await state()).doraduza.some((p) => p.id === "p-haus"), "the project is missing");
  });

  await test("a changed setup goes back as the company document, its unknown key kept", async () => {
    await mutate("d.setup.numberScheme = 'B-{n}';");
    await until(async () => (await stored("group:g-team", "/.tolvenar/einrichtung.json"))?.includes("B-{n}"), "the setup document was not written");
    const doc = JSON.parse(await stored("group:g-team", "/.tolvenar/einrichtung.json"));
    check(doc.format === 1 && doc.setup?.numberScheme === "B-{n}", `written: ${JSON.stringify(doc).slice(0, 200)}`);
    check(doc.company?.name === "Firma GmbH", `company part: ${JSON.stringify(doc.company)}`);
    check(doc.setup?.future?.kept === true, "an unknown key was lost");
    check(doc.setup?.doraduzaStorage?.driveId, "the storage went missing");
    // read back by the next pull, it changes nothing
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await quietFor(1500);
    check((await state()).setup.numberScheme === "B-{n}", "the written document did not read back equal");
  });

  await test("sharing a mail of the project puts its MIME copy beside the project, named in the index", async () => {
    const mail = (await state()).mails.find((m) => m.subject === "Angebot Dach");
    check(!!mail, "the mail did not arrive");
    await mutate("d.conversations[a] = 'p-haus';", mail.conversationId);
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__tolvenarTest.state.mutate("e2e", (d) => {
      const run = d.personalSetup?.[d.me]?.firstRun;
      if (run) run.doneAt = run.skippedAt = new Date().toISOString();
    }));
    await page.evaluate((h) => (location.hash = h), `#/personal/mail?item=${encodeURIComponent(mail.conversationId)}`);
    await page.click("[data-testid=mail-more]", { timeout: STEP });
    await page.click("text=Mit dem Projektteam teilen", { timeout: STEP });
    await page.waitForSelector("text=Mit dem Projektteam geteilt", { timeout: STEP });
    await until(async () => !!(await stored("user:u-anna", "/Projekte/Haus/.tolvenar/mails/index.json")), "no mail index was written");
    const index = JSON.parse(await stored("user:u-anna", "/Projekte/Haus/.tolvenar/mails/index.json"));
    const entry = index.mails?.[0];
    check(entry?.subject === "Angebot Dach" && entry.sharedBy?.email === "anna@firma.test", `index: ${JSON.stringify(index).slice(0, 300)}`);
    const eml = await stored("user:u-anna", `/Projekte/Haus/.tolvenar/mails/${entry.file}`);
    check(/^Subject: Angebot Dach/m.test(eml ?? ""), "the mail file holds no MIME copy");
    await until(async () => (await state()).mails.find((m) => m.id === mail.id)?.share?.file === entry.file, "the share did not learn its file");
  });
  await test("a colleague's HTML mail shows through the sanitiser, its attachment listed", async () => {
    const index = JSON.parse(await stored("user:u-anna", "/Projekte/Haus/.tolvenar/mails/index.json"));
    const eml = [
      "From: Kunde <kunde@extern.test>", "To: ben@firma.test", "Subject: Pläne", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=m", "",
      "--m", "Content-Type: text/html; charset=iso-8859-1", "Content-Transfer-Encoding: quoted-printable", "",
      "<p>Gr=FC=DFe aus M=FCnchen</p><img src=3Dx onerror=3D\"parent.__hit=3D1\"><script>parent.__hit=3D2</script>",
      "--m", "Content-Type: application/pdf; name=plan.pdf", "Content-Disposition: attachment; filename=plan.pdf", "Content-Transfer-Encoding: base64", "", "JVBERi0xLjQK", "--m--", "",
    ].join("\r\n");
    const entry = { id: "ben-1", file: "ben-1.eml", subject: "Pläne", from: { name: "Kunde", email: "kunde@extern.test" }, to: [], date: new Date().toISOString(), conversationId: "c-ben-1", sharedBy: { id: "u-ben", name: "Ben Kurz", email: "ben@firma.test" }, sharedAt: new Date().toISOString() };
    await control("POST", "seed", { files: [
      { drive: "user:u-anna", path: "/Projekte/Haus/.tolvenar/mails/ben-1.eml", content: eml },
      { drive: "user:u-anna", path: "/Projekte/Haus/.tolvenar/mails/index.json", content: { ...index, mails: [...index.mails, entry] } },
    ] });
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await until(async () => (await state()).mails.find((m) => m.id === "ben-1")?.body === "Grüße aus München", "the shared copy's text did not arrive");
    const m = (await state()).mails.find((x) => x.id === "ben-1");
    check(m.attachments.map((a) => a.name).join() === "plan.pdf", `attachments: ${JSON.stringify(m.attachments)}`);
    await page.evaluate((h) => (location.hash = h), `#/project/p-haus/mail?item=${encodeURIComponent("c-ben-1")}`);
    const frame = await page.waitForSelector("[data-testid=mail-frame]", { timeout: STEP });
    const inner = await frame.contentFrame();
    await inner.waitForFunction(() => document.body?.textContent.includes("Grüße aus München"), null, { timeout: STEP });
    const html = await inner.evaluate(() => document.body.innerHTML);
    check(!/onerror|<script/i.test(html), `unsanitised: ${html.slice(0, 300)}`);
    check(await page.evaluate(() => window.__hit === undefined), "a handler of the mail ran");
    await page.waitForSelector(".mv-files >> text=plan.pdf", { timeout: STEP });
  });

  await test("the steward's pull finds the waiting proposals; the band opens them", async () => {
    await control("POST", "seed", { files: [{ drive: "group:g-team", path: "/.tolvenar/vorschlaege.json", content: { format: 1, proposals: { "ben@firma.test": { by: { id: "u-ben", email: "ben@firma.test", name: "Ben Kurz" }, at: "2026-12-15T09:00:00Z", values: { "setup.currency": "CHF" } } } } }] });
    await mutate("d.setup.steward = { email: 'anna@firma.test' };");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.waitForSelector("text=1 Vorschlag zur Einrichtung wartet auf dich", { timeout: 2 * STEP });
    await page.click("[data-testid=proposals-open]", { timeout: STEP });
    await page.waitForSelector("[data-testid=proposal] >> text=Ben Kurz", { timeout: STEP });
    await page.keyboard.press("Escape");
  });

  await test("the full-access dialog puts the guide as a draft with its PDF into Outlook", async () => {
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "full-access" }));
    await page.click("[data-testid=access-draft]", { timeout: STEP });
    await page.waitForSelector("text=Entwurf mit der Anleitung als PDF liegt in deinen Outlook-Entwürfen.", { timeout: 2 * STEP });
    const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json();
    const get = async (path) => (await (await fetch(`${MOCK}/v1.0${path}`, { headers: { authorization: `Bearer ${access_token}` } })).json()).value ?? [];
    const draft = (await get("/me/mailFolders/drafts/messages")).find((m) => m.subject === "Bitte Tolvenar Doraduza freigeben");
    check(!!draft, "no draft in Outlook");
    const files = await get(`/me/messages/${encodeURIComponent(draft.id)}/attachments`);
    const pdf = files.find((a) => a.name === "Tolvenar-Anleitung-fuer-die-IT.pdf");
    check(pdf && Buffer.from(pdf.contentBytes ?? "", "base64").subarray(0, 5).toString() === "%PDF-", `attachments: ${files.map((a) => a.name)}`);
  });
  check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
} finally {
  await close();
  await site.close();
  mock.stop();
}
finish();
