// Browser tests of the account's ways through the Microsoft 365 road: the built front end in
// Debian's chromium (test run, `?e2e=1`) against the mock Graph server. A reload from Microsoft 365
// while the service cannot be reached keeps the workspace and says why; a start whose signed-in
// account is not the state's shows the workspace first and asks, and both answers hold.
// usage: node e2e/account.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { launchChromium, pageHooks, policyHeader, startGraphMock, startStatic, signInAtMock } from "./harness.mjs";
import { STEP, check, finish, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = process.env.TOLVENAR_DIST ?? join(import.meta.dirname, "..", "dist-desktop");
const mock = await startGraphMock();
const { control } = mock;
const MOCK = mock.url;
const PROJECTS = ["Haus", "Garage", "Scheune", "Stall"];
const MAILS = 40;

async function as(user, method, path, body) {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  return r.status === 204 ? null : r.json();
}

// Anna's tenant: her OneDrive's "Projekte" holds four projects, the team's plan "Haus" two tasks,
// her inbox forty mails. Ben works in the same company.
await control("POST", "reset");
const made = await control("POST", "seed", {
  organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
  users: [
    { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
    { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
  ],
  groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
  files: PROJECTS.map((name) => ({ drive: "user:u-anna", path: `/Projekte/${name}/.tolvenar/projekt.json`, content: { format: 1, id: `p-${name.toLowerCase()}`, name } })),
});
const folder = await control("GET", `file?drive=${encodeURIComponent("user:u-anna")}&path=${encodeURIComponent("/Projekte")}`);
await control("POST", "seed", { files: [{ drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1, completedAt: "2026-01-01T00:00:00Z", teamId: "g-team", doraduzaStorage: { kind: "onedrive", driveId: folder.driveId ?? made.drives["user:u-anna"], itemId: folder.id } } }] });
const plan = await as("ben@firma.test", "POST", "/planner/plans", { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } });
const bucket = await as("ben@firma.test", "POST", "/planner/buckets", { planId: plan.id, name: "Offen" });
for (const title of ["Dach", "Fenster"]) await as("ben@firma.test", "POST", "/planner/tasks", { planId: plan.id, bucketId: bucket.id, title });
await control("POST", "big", { path: "/users/u-anna/mailFolders/inbox/messages", count: MAILS, template: { subject: "Mail {i}", receivedDateTime: new Date(Date.now() - 3600_000).toISOString(), from: { emailAddress: { address: "kunde@extern.test" } } } });

const site = await startStatic(DIST, policyHeader(policyExe));
const { page, close } = await launchChromium({});
const { errors, state, mutate } = pageHooks(page);
const query = (user) => `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=${encodeURIComponent(user)}`;
const counts = (s) => ({ projects: s.doraduza.length, tasks: s.tasks.filter((t) => !t.deleted).length, mails: s.mails.length });
const meOf = (s) => s.people.find((p) => p.id === s.me)?.email ?? null;
const body = () => page.evaluate(() => document.body.innerText);
const firstRunDone = () =>
  mutate("const run = d.personalSetup?.[d.me]?.firstRun; if (run) run.doneAt = run.skippedAt = new Date().toISOString();");
// The toasts shown from now on, in order.
async function watchToasts() {
  await page.evaluate(() => {
    const ui = window.__tolvenarTest.ui.uiStore;
    const seen = new Set(ui.get().toasts.map((t) => t.id));
    window.__toastsSince = [];
    window.__toastsOff?.();
    window.__toastsOff = ui.subscribe(() => {
      for (const t of ui.get().toasts) if (!seen.has(t.id)) seen.add(t.id), window.__toastsSince.push(t.text);
    });
  });
}
const toastsSince = () => page.evaluate(() => window.__toastsSince);
// the toast that ends a reload: done, or kept and why
async function rebuildAnswer() {
  let seen = [];
  await until(async () => (seen = await toastsSince()).some((x) => x === "Neu aus Microsoft 365 geladen" || x.includes("nichts verworfen")), "the reload gave no answer");
  return seen;
}
async function rebuildFromMenu() {
  await watchToasts();
  await page.click("[data-testid=account-button]", { timeout: STEP });
  await page.click("text=Neu aus Microsoft 365 laden", { timeout: STEP });
  await page.click("[data-testid=confirm-go]", { timeout: STEP });
}
let full;

try {
  await test("signed in as Anna, the first pull brings her projects, the plan's tasks and her mail", async () => {
    await signInAtMock(page, query("anna@firma.test"), STEP);
    let seen = null;
    await until(async () => {
      seen = counts(await state());
      return seen.projects === PROJECTS.length && seen.tasks === 2 && seen.mails === MAILS;
    }, "the first pull did not bring everything").catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    await firstRunDone();
    await page.getByTestId("first-run").waitFor({ state: "detached", timeout: STEP });
    full = counts(await state());
  });

  // the browser stays online: only the connections to Microsoft 365 break
  for (const [name, cut] of [
    ["every connection dropped", (r) => r.abort("connectionreset")],
    ["the token endpoint refusing", null],
  ]) {
    await test(`a reload from Microsoft 365 with ${name} keeps the workspace and says why`, async () => {
      if (cut) await page.route(`${MOCK}/v1.0/**`, cut);
      else {
        await control("POST", "tokens/expire");
        await control("POST", "script", { method: "POST", path: "/token", status: 400, body: { error: "invalid_grant", error_description: "AADSTS70000: refused" }, times: -1 });
      }
      try {
        await rebuildFromMenu();
        const said = await rebuildAnswer();
        const now = counts(await state());
        check(JSON.stringify(now) === JSON.stringify(full), `the workspace changed: ${JSON.stringify(full)} → ${JSON.stringify(now)}`);
        check(!said.includes("Neu aus Microsoft 365 geladen"), `the reload said it was done: ${said.join(" | ")}`);
      } finally {
        if (cut) await page.unroute(`${MOCK}/v1.0/**`);
        else await control("DELETE", "script");
      }
    });
  }

  await test("with the service back, the reload replaces the records and says done; a project gone outside is gone", async () => {
    const gone = await control("GET", `file?drive=${encodeURIComponent("user:u-anna")}&path=${encodeURIComponent("/Projekte/Stall")}`);
    await as("anna@firma.test", "DELETE", `/drives/${gone.driveId ?? made.drives["user:u-anna"]}/items/${gone.id}`);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await rebuildFromMenu();
    const said = await rebuildAnswer();
    check(said.includes("Neu aus Microsoft 365 geladen"), `the reload did not say done: ${said.join(" | ")}`);
    const s = await state();
    check(!s.doraduza.some((p) => p.name === "Stall"), "the project removed outside came back");
    const now = counts(s);
    check(now.projects === PROJECTS.length - 1 && now.tasks === 2 && now.mails === MAILS, `after the reload: ${JSON.stringify(now)}`);
  });

  // Ben signed in meanwhile (a second sign-in, or a crash between the native switch and the parking)
  for (const [answer, button] of [
    ["staying", "switch-stay"],
    ["switching", "switch-go"],
  ]) {
    await test(`a start signed in as another account shows the workspace first, then asks; ${answer} holds`, async () => {
      await page.evaluate(() => window.__tolvenarTest.state.store.flush());
      const before = counts(await state());
      const since = (await control("GET", "log")).at(-1)?.seq ?? 0;
      await page.goto(query("ben@firma.test"));
      await page.waitForSelector("[data-testid=workspace]", { timeout: STEP });
      await page.waitForSelector(`[data-testid=${button}]`, { timeout: STEP });
      check((await body()).includes("anna@firma.test"), "the question does not name the previous account");
      await page.click(`[data-testid=${button}]`);
      if (button === "switch-stay") {
        await page.waitForTimeout(1500);
        const s = await state();
        check(meOf(s) === "anna@firma.test", `me is ${meOf(s)}`);
        check(JSON.stringify(counts(s)) === JSON.stringify(before), `Anna's workspace changed: ${JSON.stringify(counts(s))}`);
        // staying at the page, Ben's sign-in has nothing to do with Anna's workspace
        const log = await control("GET", `log?since=${since}`);
        check(log.some((l) => l.path === "/token"), "the start did not sign in as Ben");
        const asBen = log.filter((l) => l.path !== "/token" && l.user === "u-ben");
        check(asBen.length === 0, `sent with Ben's sign-in: ${asBen.map((l) => `${l.method} ${l.path}`).join(", ")}`);
      } else {
        await until(async () => meOf(await state()) === "ben@firma.test", "Ben's workspace did not start");
        const s = await state();
        check(!s.mails.some((m) => /^Mail \d+$/.test(m.subject)), "Anna's mail stayed in Ben's workspace");
      }
    });
  }
  check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
} finally {
  await close();
  await site.close();
  mock.stop();
}
await finish();
