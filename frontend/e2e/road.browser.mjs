// Browser tests of the Microsoft 365 road: the built front end in Debian's chromium (test run,
// `?e2e=1`) against the mock Graph server in its own process — the sign-in at its token endpoint,
// the first pull filling the workspace, changes going out through the queue (across a reload,
// under throttling and after a colleague's edit), mail, channel and notes in their views, and the
// consent page.
// usage: node e2e/road.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { launchChromium, pageHooks, policyHeader, startGraphMock, startStatic, signInAtMock } from "./harness.mjs";
import { STEP, check, finish, machineBound, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");

const mock = await startGraphMock();
const MOCK = mock.url;
const control = mock.control;
// A colleague working in the same tenant.
async function asBen(method, path, body, headers = {}) {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user: "ben@firma.test" }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json", ...headers }, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, etag: r.headers.get("etag"), body: r.status === 204 ? null : await r.json() };
}

// The tenant: Anna owns the company team; the setup names her OneDrive's "Projekte" as the
// project storage; the project "Haus" has a plan with one task.
async function seedTenant() {
  await control("POST", "reset");
  const made = await control("POST", "seed", {
    organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
    users: [
      { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
      { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
    ],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
    files: [{ drive: "user:u-anna", path: "/Projekte/Haus/.tolvenar/projekt.json", content: { format: 1, id: "p-haus", name: "Haus" } }],
    as: "u-anna",
    items: {
      "/me/mailFolders/inbox/messages": [{ subject: "Angebot Dach", receivedDateTime: new Date(Date.now() - 3600_000).toISOString(), from: { emailAddress: { name: "Kunde", address: "kunde@extern.test" } }, body: { contentType: "html", content: "<p>Guten Tag,<br>anbei das Angebot.</p><img src=x onerror=\"document.title='pwned'\">" } }],
    },
  });
  // Ben writes in the channel; Anna keeps a notebook with one page
  const channel = (await asBen("GET", "/teams/g-team/channels")).body.value[0].id;
  await asBen("POST", `/teams/g-team/channels/${encodeURIComponent(channel)}/messages`, { body: { contentType: "html", content: "<p>Gerüst steht ab <b>Montag</b></p>" } });
  const anna = (await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json()).access_token;
  const asAnna = async (path, body, type = "application/json") => (await fetch(`${MOCK}/v1.0${path}`, { method: "POST", headers: { authorization: `Bearer ${anna}`, "content-type": type }, body: type === "application/json" ? JSON.stringify(body) : body })).json();
  const nb = await asAnna("/me/onenote/notebooks", { displayName: "Baustelle" });
  const sec = await asAnna(`/me/onenote/notebooks/${encodeURIComponent(nb.id)}/sections`, { displayName: "Protokolle" });
  await asAnna(`/me/onenote/sections/${encodeURIComponent(sec.id)}/pages`, "<!DOCTYPE html><html><head><title>Begehung</title></head><body><h1>Begehung</h1><p>Ziegel fehlen am Giebel</p></body></html>", "text/html");
  const drive = Object.values(made.drives ?? {}).find(Boolean);
  const folder = await control("GET", `file?drive=${encodeURIComponent("user:u-anna")}&path=${encodeURIComponent("/Projekte")}`);
  await control("POST", "seed", {
    files: [{ drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1, completedAt: "2026-01-01T00:00:00Z", teamId: "g-team", doraduzaStorage: { kind: "onedrive", driveId: folder.driveId ?? drive, itemId: folder.id } } }],
  });
  const plan = await asBen("POST", "/planner/plans", { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } });
  const bucket = await asBen("POST", "/planner/buckets", { planId: plan.body.id, name: "Offen" });
  const task = await asBen("POST", "/planner/tasks", { planId: plan.body.id, bucketId: bucket.body.id, title: "Dach" });
  return task.body.id;
}

const site = await startStatic(DIST, policyHeader(policyExe));
const { ctx, page, close } = await launchChromium({});
const { errors, state, mutate } = pageHooks(page);
const query = (extra = "") => `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna%40firma.test${extra}`;
const patches = async (taskId) => (await control("GET", "log")).filter((l) => l.method === "PATCH" && l.path === `/planner/tasks/${taskId}`);
const rename = (title) => mutate("d.tasks.find((t) => t.graph?.id === a.id).title = a.title;", { id: taskId, title });
const remote = async () => (await asBen("GET", `/planner/tasks/${taskId}`)).body;
let taskId;
// Waits until the page has sent nothing for a second: no cycle runs across the next step.
const quiet = () => until(async () => Date.now() - ((await control("GET", "log")).at(-1)?.at ?? 0) > 1000, "the page did not come to rest");

try {
  await test("sign-in at the test server, then the first pull fills the workspace", async () => {
    taskId = await seedTenant();
    // a first start in the browser shows the sample signed in: signed out, it meets the welcome page
    await signInAtMock(page, query(), STEP);
    const log = await control("GET", "log");
    check(log.some((l) => l.path === "/token" && l.status === 200), "no sign-in at the token endpoint");
    await until(async () => (await state()).tasks.some((t) => t.title === "Dach"), "the plan's task did not arrive");
    const s = await state();
    check(s.company.name === "Firma GmbH", `company ${s.company.name}`);
    check(s.people.some((p) => p.email === "ben@firma.test"), "the colleague is missing");
    check(s.doraduza.some((p) => p.id === "p-haus"), "the project is missing");
    check(!!s.personalSetup?.[s.me]?.firstRun, "no first run began");
    // the setup found makes the role step offer joining it
    await page.waitForSelector("[data-testid=role-member]", { timeout: STEP });
    check(await page.isEnabled("[data-testid=role-member]"), "joining the company's setup is not offered");
  });

  await test("a renamed task reaches Planner as PATCH with if-match within a second", async () => {
    await control("DELETE", "log");
    const from = Date.now();
    await rename("Dach decken");
    await until(async () => (await patches(taskId)).some((l) => l.status < 300), "no PATCH");
    const hit = (await patches(taskId)).find((l) => l.status < 300);
    check(!!hit.ifMatch, "the PATCH had no if-match");
    const bound = machineBound(1500);
    check(hit.at - from <= bound, `the PATCH came after ${hit.at - from} ms (${bound} ms on this machine now)`);
    check((await remote()).title === "Dach decken", "Planner kept the old title");
  });

  await test("a change waiting in the queue survives a reload", async () => {
    await control("POST", "script", { method: "PATCH", path: `/planner/tasks/${taskId}`, status: 503, times: -1 });
    await rename("Dach neu decken");
    await until(async () => (await patches(taskId)).some((l) => l.status === 503), "the PATCH was not tried");
    await page.reload();
    await page.waitForSelector("[data-testid=workspace]", { timeout: STEP });
    await control("DELETE", "script");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await until(async () => (await remote()).title === "Dach neu decken", "the queued change was lost with the reload");
  });

  await test("a 429 with Retry-After waits, then the change goes through", async () => {
    await control("POST", "script", { method: "PATCH", path: `/planner/tasks/${taskId}`, status: 429, retryAfter: 1 });
    await rename("Dach gedeckt");
    await until(async () => (await remote()).title === "Dach gedeckt", "the throttled change did not arrive");
    const tries = (await patches(taskId)).filter((l) => l.status === 429 || l.status < 300).slice(-2);
    check(tries[0]?.status === 429 && tries[1]?.status < 300, `answers ${tries.map((l) => l.status)}`);
    check(tries[1].at - tries[0].at >= 950, `waited only ${tries[1].at - tries[0].at} ms`);
  });

  await test("after a colleague's edit of another field (412) both changes stay", async () => {
    await quiet();
    const now = await asBen("GET", `/planner/tasks/${taskId}`);
    const done = await asBen("PATCH", `/planner/tasks/${taskId}`, { percentComplete: 50 }, { "if-match": now.body["@odata.etag"] });
    check(done.status < 300, `the colleague's edit: ${done.status}`);
    await rename("Dach fertig");
    await until(async () => (await remote()).title === "Dach fertig", "my change was dropped");
    check((await patches(taskId)).some((l) => l.status === 412), "no 412 was answered");
    check((await remote()).percentComplete === 50, "the colleague's change was lost");
  });

  await test("Microsoft 365 out of reach: the banner tells of the waiting change; back, the change goes out", async () => {
    await page.waitForSelector("[data-testid=first-run-go], [data-testid=workspace]", { timeout: STEP });
    await quiet();
    // every Graph request fails at the network level
    await page.route(`${MOCK}/v1.0/**`, (r) => r.abort("internetdisconnected"));
    await rename("Dach offline");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.waitForSelector("[data-testid=account-banner]", { timeout: STEP });
    check((await page.textContent("[data-testid=account-banner]")).includes("Änderung"), "the banner does not tell of the waiting change");
    await page.unroute(`${MOCK}/v1.0/**`);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await until(async () => (await remote()).title === "Dach offline", "the change did not go out once Microsoft 365 was back");
    await page.waitForSelector("[data-testid=account-banner]", { state: "detached", timeout: STEP });
  });

  await test("with the banner up, the composer's Send button stays reachable", async () => {
    // the first-run steps are done, so their dialog leaves the composer free
    await page.evaluate(() => window.__tolvenarTest.state.mutate("e2e", (d) => {
      const run = d.personalSetup?.[d.me]?.firstRun;
      if (run) run.doneAt = run.skippedAt = new Date().toISOString();
    }));
    await page.getByTestId("first-run").waitFor({ state: "detached", timeout: STEP });
    await quiet();
    await page.route(`${MOCK}/v1.0/**`, (r) => r.abort("internetdisconnected"));
    await rename("Dach Banner");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.waitForSelector("[data-testid=account-banner]", { timeout: STEP });
    for (const [width, height] of [[1500, 950], [1900, 1000]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => (location.hash = "/personal/mail"));
      await page.getByTestId("mail-new").click();
      const send = page.getByTestId("composer-send");
      await send.scrollIntoViewIfNeeded();
      const hit = await send.evaluate((b) => {
        const r = b.getBoundingClientRect();
        return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      });
      check(hit, `at ${width}×${height} the Send button is covered`);
      await page.getByTestId("composer-close").click();
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.unroute(`${MOCK}/v1.0/**`);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.waitForSelector("[data-testid=account-banner]", { state: "detached", timeout: STEP });
  });

  await test("the mock's mail, a channel's message and a notebook's page show in their views", async () => {
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__tolvenarTest.state.mutate("e2e", (d) => {
      const run = d.personalSetup?.[d.me]?.firstRun;
      if (run) run.doneAt = run.skippedAt = new Date().toISOString();
    }));
    const s = await state();
    const mail = s.mails.find((m) => m.subject === "Angebot Dach");
    const channel = s.channels.find((c) => c.name === "Allgemein");
    const notePage = s.pages.find((p) => p.title === "Begehung");
    check(!!mail && !!channel && !!notePage, `pulled: mail ${!!mail}, channel ${!!channel}, page ${!!notePage}`);
    await page.evaluate((h) => (location.hash = h), `#/personal/mail?item=${encodeURIComponent(mail.conversationId)}`);
    await page.waitForSelector("[data-testid=mail-row] >> text=Angebot Dach", { timeout: STEP });
    await page.waitForSelector("text=anbei das Angebot.", { timeout: STEP });
    await page.evaluate((h) => (location.hash = h), `#/company/chat?item=${encodeURIComponent(channel.id)}`);
    await page.waitForSelector("[data-testid=chat-view] >> text=Gerüst steht ab Montag", { timeout: STEP });
    await page.evaluate((h) => (location.hash = h), `#/personal/notes?item=${encodeURIComponent(notePage.id)}`);
    await page.waitForSelector("text=Ziegel fehlen am Giebel", { timeout: STEP });
    check((await page.title()) !== "pwned", "the mail's markup ran");
  });

  await test("signing out asks; keeping the data leads back to the welcome page", async () => {
    await page.keyboard.press("Escape");
    await page.click("[data-testid=account-button]", { timeout: STEP });
    await page.click("text=Abmelden", { timeout: STEP });
    await page.click("[data-testid=signout-keep]", { timeout: STEP });
    await page.waitForSelector("[data-testid=signin]", { timeout: STEP });
    check(!(await state()).signedIn, "still signed in");
  });

  await test("AADSTS65001 at sign-in leads to the consent page; a gmail address asks for organizations", async () => {
    const p2 = await ctx.newPage();
    try {
      await p2.goto(`${site.origin}/?lang=de&e2e=1&seed=neu&graphMock=${encodeURIComponent(MOCK)}&signInError=${encodeURIComponent("AADSTS65001: consent required")}`);
      await p2.click("text=Los geht’s", { timeout: STEP });
      await p2.click("[data-testid=welcome-microsoft]", { timeout: STEP });
      await p2.waitForSelector("[data-testid=consent-page]", { timeout: STEP });
      await p2.fill("[data-testid=consent-email]", "anna@gmail.com");
      const text = await p2.textContent("[data-testid=consent-tenant]");
      check(text.includes("organizations"), `tenant shown: ${text}`);
      check(!(await p2.textContent("body")).includes("Anmeldung fehlgeschlagen"), "an error text instead of the consent page");
    } finally {
      await p2.close();
    }
  });
  check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
} finally {
  await close();
  await site.close();
  mock.stop();
}
await finish();
