// Browser test of one person on two devices: two pages, each with its own storage, signed in as
// Anna at the mock Graph server, which pushes back as Teams and OneNote do (throttling, a deleted
// message refuses its edit). Both edit one channel message and one note page; what each shows in
// the end is what the service holds, and an edit the service refused is told, not lost in silence.
// usage: node e2e/two-devices.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { finish, freshContext, pageHooks, policyHeader, signInAtMock, startGraphMock, startStatic } from "./harness.mjs";
import { STEP, check, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const mock = await startGraphMock();
const { control } = mock;
const MOCK = mock.url;
async function anna(method, path, body, type = "application/json") {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ user: "anna@firma.test" }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": type }, body: body === undefined ? undefined : type === "application/json" ? JSON.stringify(body) : body });
  return { status: r.status, body: r.status === 204 ? null : /json/.test(r.headers.get("content-type") ?? "") ? await r.json() : await r.text() };
}

await control("POST", "reset");
const ids = await control("POST", "seed", {
  organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
  users: [
    { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
    { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
  ],
  groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
});
const channel = ids.items["/teams/g-team/channels"][0];
const messages = `/teams/g-team/channels/${encodeURIComponent(channel)}/messages`;
const post = async (text) => (await anna("POST", messages, { body: { contentType: "text", content: text } })).body.id;
const meeting = await post("Treffen um 9 auf der Baustelle");
const plans = await post("Bitte die Pläne mitbringen");
const inTeams = async (gid) => (await anna("GET", `${messages}/${encodeURIComponent(gid)}`)).body;
const nb = (await anna("POST", "/me/onenote/notebooks", { displayName: "Baustelle" })).body;
const sec = (await anna("POST", `/me/onenote/notebooks/${encodeURIComponent(nb.id)}/sections`, { displayName: "Protokolle" })).body;
const pageHtml = `<html><head><title>Baubesprechung</title></head><body><h1>Tagesordnung</h1><p>Gerüst steht ab Montag</p></body></html>`;
const notePage = (await anna("POST", `/me/onenote/sections/${encodeURIComponent(sec.id)}/pages`, pageHtml, "text/html")).body;

const site = await startStatic(DIST, policyHeader(policyExe));
const address = `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna%40firma.test`;
const devices = [];
for (const name of ["Laptop", "Tablet"]) {
  const ctx = await freshContext({ viewport: { width: 1400, height: 900 } });
  const page = await ctx.newPage();
  devices.push({ name, ctx, page, ...pageHooks(page) });
}
const [laptop, tablet] = devices;
const byGraph = (list, gid) => list.find((r) => r.graph?.id === gid);
// a cycle now, as when the connection comes back: the queue is pushed, then Microsoft 365 pulled
const syncNow = (d) => d.page.evaluate(() => window.dispatchEvent(new Event("online")));
const show = (d, hash) => d.page.evaluate((h) => (location.hash = h), hash);
const shown = (d, text) => d.page.getByText(text, { exact: false }).first().isVisible().catch(() => false);
const writes = async (re) => (await control("GET", "log")).filter((l) => l.method !== "GET" && re.test(l.path));

try {
  await test("two devices signed in as Anna both show the channel's messages and the note page", async () => {
    for (const d of devices) {
      await signInAtMock(d.page, address, STEP);
      // the company's setup is left for later: the workspace is what this is about
      await d.page.getByRole("button", { name: "Später" }).click({ timeout: STEP });
      // the company's team, as the setup chose it: its channels are read from now on
      await d.mutate("d.graph = { ...(d.graph ?? {}), teamId: 'g-team' };");
      await syncNow(d);
      await until(async () => {
        const s = await d.state();
        return byGraph(s.chat, plans) && byGraph(s.pages, notePage.id)?.blocks?.length;
      }, `${d.name}: the first pull brought no messages or page`);
    }
  });

  await test("a message edited on both devices: the edit sent last stands, through throttling, and both show it after their next pull", async () => {
    const edit = (d, text) => d.mutate("const m = d.chat.find((x) => x.graph?.id === a.gid); m.text = a.text; m.edited = true;", { gid: meeting, text });
    await edit(laptop, "Treffen um 10 auf der Baustelle");
    await until(async () => (await inTeams(meeting)).body.content === "Treffen um 10 auf der Baustelle", "the laptop's edit did not reach Teams");
    // the tablet has not pulled since: it edits the text it still shows, and Teams is busy
    await control("DELETE", "log");
    await control("POST", "throttle", { count: 2, retryAfter: 1, method: "PATCH", path: "/teams/*/messages/*" });
    await edit(tablet, "Treffen um 11 auf der Baustelle");
    await until(async () => (await inTeams(meeting)).body.content === "Treffen um 11 auf der Baustelle", "the tablet's edit did not reach Teams");
    const patches = (await writes(/\/messages\//)).map((l) => l.status);
    check(patches.filter((s) => s === 429).length === 2 && patches.at(-1) === 200, `the tablet's edits answered ${patches}`);
    for (const d of devices) {
      await syncNow(d);
      await until(async () => byGraph((await d.state()).chat, meeting)?.text === "Treffen um 11 auf der Baustelle", `${d.name} does not hold what Teams holds`);
      await show(d, `#/company/chat?item=${byGraph((await d.state()).channels, channel).id}`);
      await until(() => shown(d, "Treffen um 11 auf der Baustelle"), `${d.name} does not show what Teams holds`);
      check(!(await shown(d, "Treffen um 10 auf der Baustelle")), `${d.name} still shows the edit Teams no longer holds`);
    }
  });

  await test("an edit of a message the other device deleted is refused and told; both show it deleted", async () => {
    await laptop.mutate("const m = d.chat.find((x) => x.graph?.id === a.gid); m.deleted = true; m.text = ''; m.attachments = []; m.reactions = [];", { gid: plans });
    await until(async () => !!(await inTeams(plans)).deletedDateTime, "the laptop's delete did not reach Teams");
    await tablet.mutate("const m = d.chat.find((x) => x.graph?.id === a.gid); m.text = a.text; m.edited = true;", { gid: plans, text: "Bitte die Pläne und Fotos mitbringen" });
    // the title bar counts the notice; its list says what was not saved and why
    await until(async () => (await tablet.page.evaluate(() => window.__tolvenarTest.hinweise.getHinweise().length)) > 0, "the tablet raised no notice");
    await tablet.page.getByTestId("notices-button").click();
    const said = tablet.page.getByTestId("hinweis").filter({ hasText: "Diese Nachricht wurde gelöscht." });
    await until(() => said.first().isVisible().catch(() => false), `the tablet did not say why its edit was not saved: ${JSON.stringify(await tablet.page.evaluate(() => window.__tolvenarTest.hinweise.getHinweise().map((h) => [h.was, h.warum])))}`);
    if (process.env.TOLVENAR_SHOTS) await tablet.page.screenshot({ path: join(process.env.TOLVENAR_SHOTS, "two-devices-refused-de.png") });
    check(/Nachricht nicht gespeichert/.test(await said.first().innerText()), `the notice says ${await said.first().innerText()}`);
    check((await inTeams(plans)).body.content === "Bitte die Pläne mitbringen", "Teams took the edit of a deleted message");
    await tablet.page.keyboard.press("Escape");
    for (const d of devices) {
      await syncNow(d);
      await until(async () => byGraph((await d.state()).chat, plans)?.deleted === true, `${d.name} does not hold the message as deleted`);
      await until(() => shown(d, "Diese Nachricht wurde gelöscht."), `${d.name} does not show the message as deleted`);
      check(!(await shown(d, "Fotos mitbringen")), `${d.name} shows an edit Teams does not hold`);
    }
  });

  await test("a note page changed in OneNote from two places shows both changes on both devices after their next pull; neither writes to it", async () => {
    const content = `/me/onenote/pages/${encodeURIComponent(notePage.id)}/content`;
    for (const d of devices) {
      await show(d, `#/personal/notes?item=${byGraph((await d.state()).pages, notePage.id).id}`);
      await until(() => shown(d, "Gerüst steht ab Montag"), `${d.name} does not show the page`);
      check((await d.page.locator("[data-testid=workspace] [contenteditable=true], [data-testid=workspace] textarea").count()) === 0, `${d.name}: the page is editable here`);
    }
    await control("DELETE", "log");
    // OneNote on the laptop, then OneNote on the tablet (the page's change time moves by the second)
    await new Promise((r) => setTimeout(r, 1100));
    check((await anna("PATCH", content, [{ target: "body", action: "append", content: "<p>Kran kommt Dienstag</p>" }])).status === 204, "OneNote took no change");
    check((await anna("PATCH", content, [{ target: "body", action: "append", content: "<p>Fotos vom Dach liegen im Ordner</p>" }])).status === 204, "OneNote took no second change");
    for (const d of devices) {
      await syncNow(d);
      for (const text of ["Kran kommt Dienstag", "Fotos vom Dach liegen im Ordner", "Gerüst steht ab Montag"]) await until(() => shown(d, text), `${d.name} does not show “${text}” after its pull`);
    }
    check((await writes(/onenote/)).length === 2, `the devices wrote to OneNote: ${JSON.stringify(await writes(/onenote/))}`);
  });

  for (const d of devices) check(d.errors.length === 0, `${d.name}: page errors: ${d.errors.join(" | ")}`);
} finally {
  for (const d of devices) await d.ctx.close();
  await site.close();
  mock.stop();
}
finish();
