// Browser test of the Microsoft 365 road against a mock Graph that pushes back: the built front end
// in Debian's chromium (test run, `?e2e=1`) signed in at the mock, with a share of all requests
// throttled (429/503 with Retry-After). Task edits reach Planner whole (assignees, checklist,
// colour), a Planner page that breaks off deletes nothing, and mails older than the first read's
// 30 days arrive with the next pull.
// usage: node e2e/m365-hostile.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { finish, launchChromium, policyHeader, signInAtMock, startGraphMock, startStatic } from "./harness.mjs";
import { STEP, check, test, until, waitFor } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const mock = await startGraphMock();
const { control } = mock;
const MOCK = mock.url;
async function as(user, method, path, body, headers = {}) {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json", ...headers }, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: r.status === 204 ? null : await r.json() };
}
const anna = (m, p, b, h) => as("anna@firma.test", m, p, b, h);
const DAY = 86400_000;

await control("POST", "reset");
await control("POST", "seed", {
  organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
  users: [
    { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
    { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
  ],
  groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
  items: {
    "/users/u-anna/mailFolders/inbox/messages": [
      { subject: "Neu", receivedDateTime: new Date(Date.now() - 2 * DAY).toISOString(), from: { emailAddress: { address: "kunde@extern.test" } } },
      { subject: "Vom Sommer", receivedDateTime: new Date(Date.now() - 70 * DAY).toISOString(), from: { emailAddress: { address: "kunde@extern.test" } } },
    ],
  },
});
const plan = (await anna("POST", "/planner/plans", { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } })).body;
const bucket = (await anna("POST", "/planner/buckets", { planId: plan.id, name: "Offen" })).body;
await control("POST", "big", { path: "/planner/tasks", count: 150, template: { planId: plan.id, bucketId: bucket.id, title: "Aufgabe {i}" } });
const site = await startStatic(DIST, policyHeader(policyExe));
const browser = await launchChromium({});
const { page } = browser;
const errors = [];
page.on("pageerror", (e) => errors.push(String(e)));
const state = () => page.evaluate(() => window.__tolvenarTest.state.getState());
const mutate = (src, arg) => page.evaluate(([s, a]) => window.__tolvenarTest.state.mutate("e2e", (d) => new Function("d", "a", s)(d, a)), [src, arg]);
// a cycle now: the page starts one when the connection comes back
const cycle = async () => {
  const before = (await state()).graph?.lastSync ?? null;
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  await until(async () => ((await state()).graph?.lastSync ?? null) !== before, "no cycle ran");
};
const live = (s) => s.tasks.filter((t) => !t.deleted && t.graph?.extra?.planId === plan.id);
const hostile = (o) => control("POST", "hostile", o);

try {
  await test("signed in at a hostile test server, the first pull brings the plan's 150 tasks and 30 days of mail", async () => {
    await hostile({ seed: 56, throttle: 0.15, retryAfter: 0 });
    await signInAtMock(page, `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna%40firma.test`, STEP);
    await until(async () => (await state()).mails.some((m) => m.subject === "Neu"), "the first pull brought no mail");
    const first = (await state()).mails.map((m) => m.subject);
    check(!first.includes("Vom Sommer"), `the very first read went past 30 days: ${first}`);
    await mutate("d.graph = { ...(d.graph ?? {}), teamId: 'g-team' }; d.doraduza.push({ id: 'p-haus', name: 'Haus', memberIds: [], graph: { id: 'doc-haus', extra: { planId: a } } });", plan.id);
    await cycle();
    await until(async () => live(await state()).length === 150, "the plan's tasks did not all arrive");
  });

  await test("the next pull reads the whole 120 days once: the mail from 70 days ago arrives", async () => {
    await until(async () => (await state()).mails.some((m) => m.subject === "Vom Sommer"), "the older mail never arrived");
  });

  await test("assignees, checklist and colour of a Planner task reach Planner", async () => {
    const t = live(await state())[0];
    await mutate(
      "const t = d.tasks.find((x) => x.id === a.id); const ben = d.people.find((p) => p.graph?.id === 'u-ben') ?? (d.people.push({ id: 'p-ben', name: 'Ben Kurz', email: 'ben@firma.test', graph: { id: 'u-ben' } }), d.people.at(-1)); t.assigneeIds = [ben.id]; t.checklist = [{ id: 'c1', text: 'Ziegel', done: false }]; t.color = 'red';",
      { id: t.id },
    );
    await until(async () => {
      const r = (await anna("GET", `/planner/tasks/${t.graph.id}`)).body;
      const det = (await anna("GET", `/planner/tasks/${t.graph.id}/details`)).body;
      return r?.assignments?.["u-ben"] && r?.appliedCategories?.category2 && Object.values(det?.checklist ?? {}).some((c) => c.title === "Ziegel");
    }, "the task's assignee, colour or checklist never reached Planner");
    await cycle();
    const back = (await state()).tasks.find((x) => x.id === t.id);
    check(back.color === "red" && back.checklist.map((c) => c.text).join() === "Ziegel" && back.assigneeIds.length === 1, `after the pull: ${JSON.stringify([back.color, back.checklist, back.assigneeIds])}`);
  });

  await test("a task restored after its deletion reached Planner is there again, also after the next pull", async () => {
    const t = live(await state())[1];
    // the test's own reads are throttled too: a 429 or 503 says nothing
    const task = async (id) => {
      const r = await anna("GET", `/planner/tasks/${id}`);
      return r.status === 429 || r.status === 503 ? undefined : r.status === 200 ? r.body : null;
    };
    await mutate("d.tasks.find((x) => x.id === a).deleted = true;", t.id);
    await waitFor(async () => (await task(t.graph.id)) === null, "the deletion did not reach Planner", 60_000);
    await mutate("d.tasks.find((x) => x.id === a).deleted = false;", t.id);
    let made = null;
    await waitFor(async () => {
      const id = (await state()).tasks.find((x) => x.id === t.id)?.graph?.id;
      made = id && id !== t.graph.id ? await task(id) : null;
      return made?.title === t.title;
    }, "the restored task did not come back to Planner", 60_000);
    await cycle();
    const back = (await state()).tasks.find((x) => x.id === t.id);
    check(!back.deleted && back.graph?.id === made.id, `after the pull: ${JSON.stringify(back)}`);
  });

  await test("a Planner page that breaks off deletes no task", async () => {
    await hostile({ seed: 5, brokenPages: 1 });
    await cycle();
    const did = await control("GET", "hostile");
    check(did.broken > 0, "no page broke");
    await hostile({ seed: 56, throttle: 0.15, retryAfter: 0 });
    check(live(await state()).length === 150, `tasks left: ${live(await state()).length}`);
  });

  check(!errors.length, `page errors: ${errors.join("; ")}`);
} finally {
  await control("POST", "hostile", {}).catch(() => undefined);
  await browser.close();
  await site.close?.();
  await mock.stop();
}
finish();
