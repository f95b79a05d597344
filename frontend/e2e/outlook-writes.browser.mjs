// Browser test of calendar and time writes in real mode: the built front end in Debian's chromium
// (test run, `?e2e=1`) signed in at the mock Graph server; an event and a time segment are made,
// moved and removed in the workspace, and each step reaches the mock through the queue.
// usage: node e2e/outlook-writes.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { finish, launchChromium, policyHeader, signInAtMock, startGraphMock, startStatic } from "./harness.mjs";
import { STEP, check, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const mock = await startGraphMock();
const { control } = mock;
const MOCK = mock.url;
// Anna's own reading of her mailbox, beside the page
async function asAnna(path) {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { headers: { authorization: `Bearer ${access_token}` } });
  return { status: r.status, body: r.status === 204 ? null : await r.json() };
}

await control("POST", "reset");
await control("POST", "seed", {
  organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
  users: [
    { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
    { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
  ],
  groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
});

const site = await startStatic(DIST, policyHeader(policyExe));
const browser = await launchChromium({});
const { page } = browser;
const errors = [];
page.on("pageerror", (e) => errors.push(String(e)));
const state = () => page.evaluate(() => window.__tolvenarTest.state.getState());
const mutate = (src, arg) => page.evaluate(([s, a]) => window.__tolvenarTest.state.mutate("e2e", (d) => new Function("d", "a", s)(d, a)), [src, arg]);
const sent = async (method, re) => (await control("GET", "log")).filter((l) => l.method === method && re.test(l.path) && l.status < 300);
const at = (h) => {
  const d = new Date();
  d.setDate(d.getDate() - 1);
  d.setHours(h, 0, 0, 0);
  return d.toISOString();
};
const utc = (iso) => iso.slice(0, 19);

try {
  await test("signed in at the test server, the page is in real mode", async () => {
    await signInAtMock(page, `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna%40firma.test`, STEP);
    await until(async () => (await control("GET", "log")).some((l) => l.path.startsWith("/me/calendarView") && l.status === 200), "the first pull did not read the calendar");
    const mode = await page.evaluate(() => window.__tolvenarTest.state.getMode());
    check(mode === "real", `mode ${mode}`);
  });

  await test("an event made, moved and deleted reaches the calendar as POST, PATCH of start and end, DELETE", async () => {
    await control("DELETE", "log");
    await mutate("d.events.push({ id: 'ev-w1', ownerId: d.me, title: 'Baustelle', start: a.start, end: a.end, allDay: false, isOrganizer: true, attendeeIds: [] });", { start: at(9), end: at(10) });
    await until(async () => (await state()).events.find((e) => e.id === "ev-w1")?.graph?.id, "the event got no Outlook id");
    const gid = (await state()).events.find((e) => e.id === "ev-w1").graph.id;
    check((await sent("POST", /\/events$/)).length === 1, "not one POST of the event");
    await mutate("const e = d.events.find((x) => x.id === 'ev-w1'); e.start = a.start; e.end = a.end;", { start: at(14), end: at(15) });
    await until(async () => (await sent("PATCH", /\/events\//)).length === 1, "no PATCH of the moved event");
    const moved = (await asAnna(`/me/events/${encodeURIComponent(gid)}`)).body;
    check(moved.start.dateTime.startsWith(utc(at(14))) && moved.end.dateTime.startsWith(utc(at(15))), `the event is at ${moved.start.dateTime}–${moved.end.dateTime}`);
    await mutate("d.events = d.events.filter((x) => x.id !== 'ev-w1');");
    await until(async () => (await asAnna(`/me/events/${encodeURIComponent(gid)}`)).status === 404, "the event is still in Outlook");
  });

  await test("a time segment made, moved and deleted reaches the calendar “Tolvenar Zeiten”", async () => {
    await control("DELETE", "log");
    await mutate("d.activities.push({ id: 'act-w1', userId: d.me, projectId: '', start: a.start, end: a.end });", { start: at(8), end: at(9) });
    await until(async () => (await state()).activities.find((x) => x.id === "act-w1")?.graph?.id, "the segment got no Outlook id");
    const cals = (await asAnna("/me/calendars?$top=100")).body.value;
    const cal = cals.find((c) => c.name === "Tolvenar Zeiten");
    check(!!cal, `calendars ${cals.map((c) => c.name)}`);
    const gid = (await state()).activities.find((x) => x.id === "act-w1").graph.id;
    const made = (await asAnna(`/me/events/${encodeURIComponent(gid)}`)).body;
    check(made.calendarId === cal?.id && made.subject === "Nicht zugeordnet" && made.showAs === "free", `event ${JSON.stringify({ c: made.calendarId, s: made.subject, f: made.showAs })}`);
    await mutate("const x = d.activities.find((r) => r.id === 'act-w1'); x.start = a.start; x.end = a.end;", { start: at(11), end: at(12) });
    await until(async () => (await sent("PATCH", /\/events\//)).length === 1, "no PATCH of the moved segment");
    const moved = (await asAnna(`/me/events/${encodeURIComponent(gid)}`)).body;
    check(moved.start.dateTime.startsWith(utc(at(11))), `the segment is at ${moved.start.dateTime}`);
    await mutate("d.activities = d.activities.filter((r) => r.id !== 'act-w1');");
    await until(async () => (await asAnna(`/me/events/${encodeURIComponent(gid)}`)).status === 404, "the segment is still in Outlook");
  });
  check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
} finally {
  await browser.close();
  await site.close();
  mock.stop();
}
finish();
