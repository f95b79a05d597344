// Browser test of the first pull in a storm: the built front end in Debian's chromium (test run,
// `?e2e=1`) signed in at the mock Graph server, whose tenant holds 40 projects in the company's
// storage with a plan each, 1,000 tasks and 3,000 mails. Read once as it is, then in a fresh
// profile with half of all answers throttled (429/503, Retry-After 1 s; each part of a batch on
// its own): the projects, mails and tasks arrive all the same, no request goes again before its
// Retry-After, no Planner detail goes alone, no page of the mail folder is read twice.
// usage: node e2e/m365-storm.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { launchChromium, policyHeader, signInAtMock, startGraphMock, startStatic } from "./harness.mjs";
import { SLOWDOWN, STEP, check, finish, test, waitFor } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const PROJECTS = 40;
const TASKS = 1000;
const MAILS = 3000;

const mock = await startGraphMock();
const { control } = mock;
const MOCK = mock.url;

async function seedTenant() {
  await control("POST", "reset");
  const made = await control("POST", "seed", {
    organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
    users: [{ id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: [], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
    files: Array.from({ length: PROJECTS }, (_, i) => ({ drive: "user:u-anna", path: `/Projekte/Haus ${i + 1}/.tolvenar/projekt.json`, content: { format: 1, id: `p-${i + 1}`, name: `Haus ${i + 1}` } })),
  });
  const folder = await control("GET", `file?drive=${encodeURIComponent("user:u-anna")}&path=${encodeURIComponent("/Projekte")}`);
  await control("POST", "seed", {
    files: [{ drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1, completedAt: "2026-01-01T00:00:00Z", teamId: "g-team", doraduzaStorage: { kind: "onedrive", driveId: folder.driveId ?? Object.values(made.drives ?? {}).find(Boolean), itemId: folder.id } } }],
  });
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json();
  const post = async (path, body) => (await fetch(`${MOCK}/v1.0${path}`, { method: "POST", headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: JSON.stringify(body) })).json();
  for (let p = 0; p < PROJECTS; p++) {
    const plan = await post("/planner/plans", { title: `Haus ${p + 1}`, container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } });
    const bucket = await post("/planner/buckets", { planId: plan.id, name: "Offen" });
    await control("POST", "big", { path: "/planner/tasks", count: TASKS / PROJECTS, template: { planId: plan.id, bucketId: bucket.id, title: `Aufgabe ${p + 1}.{i}` } });
  }
  await control("POST", "big", { path: "/users/u-anna/mailFolders/inbox/messages", count: MAILS, template: { subject: "Anfrage {i}", receivedDateTime: new Date(Date.now() - 2 * 86400_000).toISOString(), from: { emailAddress: { name: "Kunde {i}", address: "kunde{i}@extern.test" } }, body: { contentType: "text", content: "Guten Tag, Nummer {i}." } } });
}

const site = await startStatic(DIST, policyHeader(policyExe));
const query = `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna%40firma.test`;

// Signs in with a fresh profile and waits until the tenant's projects, mails and tasks are all in
// the state; the time from the sign-in on.
async function firstPull(deadlineMs, before = async () => undefined) {
  const { page, close } = await launchChromium({});
  try {
    const counts = () =>
      page.evaluate(() => {
        const s = window.__tolvenarTest.state.getState();
        return { projects: s.doraduza.filter((p) => p.graph?.id && !p.vanishedAt).length, mails: s.mails.length, tasks: s.tasks.filter((t) => !t.deleted && t.graph?.extra?.planId).length };
      });
    // the workspace is given as long as the whole read: in the storm it shows once the account's
    // first reads are through
    let t0 = 0;
    await signInAtMock(page, query, STEP, { before: async () => (await before(), (t0 = Date.now())), workspaceMs: deadlineMs * SLOWDOWN });
    let last = null;
    await waitFor(
      async () => {
        last = await counts();
        return last.projects >= PROJECTS && last.mails >= MAILS && last.tasks >= TASKS;
      },
      `not everything arrived: ${JSON.stringify(last)}`,
      deadlineMs,
    ).catch((e) => {
      throw new Error(`${e.message}; at the end ${JSON.stringify(last)}`);
    });
    return Date.now() - t0;
  } finally {
    await close();
  }
}

try {
  await seedTenant();
  let calm = 0;
  await test("unthrottled, the first pull brings the tenant's 40 projects, 3,000 mails and 1,000 tasks", async () => {
    calm = await firstPull(120_000);
    console.log(`  unthrottled: ${calm} ms`);
  });

  await test("with half of all answers throttled, the projects, mails and tasks all arrive, no request sent again before its Retry-After", async () => {
    // a quiet machine's minutes; before, the pull never finished
    const ms = await firstPull(240_000, async () => {
      await control("DELETE", "log");
      await control("POST", "hostile", { seed: 81, throttle: 0.5, retryAfter: 1 });
    });
    const did = await control("GET", "hostile");
    await control("POST", "hostile", {});
    console.log(`  storm: ${ms} ms (${(ms / Math.max(1, calm)).toFixed(1)}× unthrottled, slowdown ${SLOWDOWN.toFixed(1)}), ${did.throttled} answers throttled`);
    check(did.throttled > 500, `hardly throttled: ${JSON.stringify(did)}`);
    check(did.early === 0, `${did.early} requests went again before their Retry-After`);
    const log = await control("GET", "log");
    const alone = log.filter((l) => !l.batch && /^\/planner\/tasks\/[^/]+\/details$/.test(l.path));
    check(alone.length === 0, `${alone.length} Planner details were read one by one`);
    // a round that broke off goes on from its page: each folder's rounds start at most twice (the
    // first 30 days, then the whole window), and no page of a round is read twice
    const inbox = log.filter((l) => l.status === 200 && /\/mailFolders\/[^/]+\/messages\/delta$/.test(l.path) && !/deltatoken/.test(l.query));
    const starts = new Map();
    for (const l of inbox) if (!/skiptoken/.test(l.query)) starts.set(l.path, (starts.get(l.path) ?? 0) + 1);
    const again = [...starts].filter(([, n]) => n > 2);
    check(again.length === 0, `mail folders read from their start again: ${again.map(([k, n]) => `${k.slice(-40)} ${n}×`).join(", ")}`);
    const pages = new Map();
    for (const l of inbox) pages.set(`${l.path}?${l.query}`, (pages.get(`${l.path}?${l.query}`) ?? 0) + 1);
    const twice = [...pages].filter(([, n]) => n > 1);
    check(twice.length === 0, `mail pages read twice: ${twice.map(([k]) => k.slice(-60)).join(", ")}`);
  });
} finally {
  mock.stop();
  site.close?.();
}
await finish();
