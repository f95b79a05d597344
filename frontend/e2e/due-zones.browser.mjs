// Browser test of due dates across zones: the built front end in Debian's chromium, its zone set per
// browser context, against the mock Graph server, which keeps due dates as the services do
// (Planner's instant in UTC, To Do's zoned time turned into UTC). A due date set in Planner's or To
// Do's own app on New Year's Eve or on a day the clocks change arrives as that day, and one set here
// is stored as that day's local midnight.
// usage: node e2e/due-zones.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { inUtc } from "../../tests/graph-mock/zones.mjs";
import { pageHooks, policyHeader, signInAtMock, startGraphMock, startStatic } from "./harness.mjs";
import { STEP, check, finish, freshContext, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = process.env.TOLVENAR_DIST ?? join(import.meta.dirname, "..", "dist-desktop");
const mock = await startGraphMock();
const { control } = mock;
const MOCK = mock.url;
async function as(user, method, path, body) {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ user }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: r.status === 204 ? null : await r.json() };
}
const canonicalZone = (zone) => new Intl.DateTimeFormat("en-US", { timeZone: zone }).resolvedOptions().timeZone;
// what the services' own apps store for a day set in a zone: its local midnight, in UTC
const midnight = (day, zone) => inUtc({ dateTime: `${day}T00:00:00`, timeZone: zone });
const plannerDue = (day, zone) => `${midnight(day, zone).dateTime.slice(0, 19)}Z`;

// the zones, each with its side of New Year and a day its clocks change (Kolkata and Kiritimati keep theirs)
const ZONES = [
  ["Europe/Berlin", "2026-03-29"],
  ["America/New_York", "2026-11-01"],
  ["Asia/Kolkata", "2026-10-25"],
  ["Pacific/Kiritimati", "2026-03-08"],
];
const DAYS = (change) => ["2026-12-31", "2027-01-01", change];

await control("POST", "reset");
await control("POST", "seed", {
  organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
  users: [
    { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
    // a personal account: her tasks live in To Do
    { id: "u-toni", displayName: "Toni Lang", mail: "toni@firma.test", tenantId: "9188040d-6c67-4c5b-b112-36a304b66dad", scopes: ["User.Read", "Mail.ReadWrite", "Calendars.ReadWrite", "Contacts.ReadWrite", "Files.ReadWrite.All", "Tasks.ReadWrite"] },
  ],
  groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: [], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
});
const site = await startStatic(DIST, policyHeader(policyExe));

// Planner: a plan of the zone's own in the company team; To Do: a list of the zone's own.
const SERVICES = {
  planner: {
    user: "anna@firma.test",
    async make(zone, days) {
      const plan = (await as(this.user, "POST", "/planner/plans", { title: `Plan ${zone}`, container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } })).body;
      const bucket = (await as(this.user, "POST", "/planner/buckets", { planId: plan.id, name: "Offen" })).body;
      for (const day of days) await as(this.user, "POST", "/planner/tasks", { planId: plan.id, bucketId: bucket.id, title: `Bis ${day}`, dueDateTime: plannerDue(day, zone) });
      return { project: { id: "p-plan", name: plan.title, memberIds: [], graph: { id: "doc-plan", extra: { planId: plan.id } } }, team: "g-team", home: (t) => t.graph?.extra?.planId === plan.id, stored: async (title) => (await as(this.user, "GET", `/planner/plans/${plan.id}/tasks`)).body.value.find((t) => t.title === title)?.dueDateTime };
    },
    want: (day, zone) => plannerDue(day, zone),
  },
  todo: {
    user: "toni@firma.test",
    async make(zone, days) {
      const list = (await as(this.user, "POST", "/me/todo/lists", { displayName: `Liste ${zone}` })).body;
      const tasks = `/me/todo/lists/${encodeURIComponent(list.id)}/tasks`;
      for (const day of days) await as(this.user, "POST", tasks, { title: `Bis ${day}`, dueDateTime: { dateTime: `${day}T00:00:00.0000000`, timeZone: zone } });
      return { project: { id: "p-list", name: list.displayName, memberIds: [], graph: { id: "doc-list", extra: { listId: list.id } } }, team: null, home: (t) => t.graph?.extra?.listId === list.id, stored: async (title) => (await as(this.user, "GET", tasks)).body.value.find((t) => t.title === title)?.dueDateTime?.dateTime };
    },
    want: (day, zone) => midnight(day, zone).dateTime,
  },
};

try {
  for (const [zone, change] of ZONES) {
    for (const [name, service] of Object.entries(SERVICES)) {
      const ctx = await freshContext({ viewport: { width: 1400, height: 900 }, timezoneId: zone });
      const page = await ctx.newPage();
      const { errors, state, mutate } = pageHooks(page);
      const cycle = async () => {
        const before = (await state()).graph?.lastSync ?? null;
        await page.evaluate(() => window.dispatchEvent(new Event("online")));
        await until(async () => ((await state()).graph?.lastSync ?? null) !== before, "no cycle ran");
      };
      try {
        const days = DAYS(change);
        const made = await service.make(zone, days);
        const mine = (s) => s.tasks.filter((t) => !t.deleted && made.home(t));

        await test(`${name} in ${zone}: due dates set in its own app arrive as the days they were set on`, async () => {
          await signInAtMock(page, `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=${encodeURIComponent(service.user)}`, STEP);
          check((await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone)) === canonicalZone(zone), "the page runs in another zone");
          await mutate("if (a.team) d.graph = { ...(d.graph ?? {}), teamId: a.team }; d.doraduza.push(a.project);", { team: made.team, project: made.project });
          await cycle();
          await until(async () => mine(await state()).length === days.length, "the tasks did not all arrive");
          const got = mine(await state()).map((t) => `${t.title}=${t.due}`).sort();
          const want = days.map((day) => `Bis ${day}=${day}`).sort();
          check(JSON.stringify(got) === JSON.stringify(want), `arrived ${got.join(", ")}`);
        });

        await test(`${name} in ${zone}: a due date set here is stored as that day's local midnight and read back as that day`, async () => {
          const day = "2027-01-01";
          const title = `Bis ${days[0]}`;
          await mutate("const t = d.tasks.find((x) => x.id === a.id); t.due = a.day;", { id: mine(await state()).find((t) => t.title === title).id, day });
          let stored;
          await until(async () => (stored = await made.stored(title)) === service.want(day, zone), "the due date set here was not stored as its local midnight").catch((e) => {
            throw new Error(`${e.message}: stored ${JSON.stringify(stored)}, want ${service.want(day, zone)}`);
          });
          await cycle();
          const back = mine(await state()).find((t) => t.title === title).due;
          check(back === day, `after the pull: ${back}`);
        });
        check(!errors.length, `page errors: ${errors.join("; ")}`);
      } finally {
        await ctx.close();
      }
    }
  }
} finally {
  await site.close?.();
  mock.stop();
}
await finish();
