// The mock's own contract, over HTTP from a spawned server process (node --test).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

let child;
let base;
let token;

const ctl = async (method, path, body) => {
  const r = await fetch(`${base}/_mock/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const j = await r.json();
  assert.equal(r.status, 200, JSON.stringify(j));
  return j;
};
const g = (method, path, { body, headers = {}, auth = true, raw } = {}) =>
  fetch(`${base}/v1.0${path}`, {
    method,
    headers: { ...(auth ? { authorization: `Bearer ${token}` } : {}), ...(body !== undefined && !raw ? { "content-type": "application/json" } : {}), ...headers },
    body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
  });
const gj = async (method, path, opts) => {
  const r = await g(method, path, opts);
  const text = await r.text();
  return { status: r.status, headers: r.headers, body: text ? JSON.parse(text) : null };
};

async function signIn(user = "anna@firma.test") {
  const r = await fetch(`${base}/token`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ user }) });
  token = (await r.json()).access_token;
}

before(async () => {
  child = spawn(process.execPath, [fileURLToPath(new URL("./server.mjs", import.meta.url)), "--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", resolve));
  base = `http://127.0.0.1:${port}`;
});
after(() => child.stdin.end());

async function fresh() {
  await ctl("POST", "reset");
  const ids = await ctl("POST", "seed", {
    organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
    users: [
      { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
      { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
    ],
    groups: [{ id: "g-team", displayName: "Firma", members: ["u-ben"], owners: ["u-anna"] }],
    files: [{ drive: "me", path: "/Projekte/Haus #3/.tolvenar/projekt.json", content: { format: 1, name: "Haus #3" } }],
  });
  await signIn();
  return ids;
}

test("a request without a token is refused and logged as such", async () => {
  await fresh();
  const r = await gj("GET", "/me", { auth: false });
  assert.equal(r.status, 401);
  assert.equal(r.body.error.code, "InvalidAuthenticationToken");
  const ok = await gj("GET", "/me");
  assert.equal(ok.body.mail, "anna@firma.test");
  const log = await ctl("GET", "log");
  assert.deepEqual(log.filter((l) => l.path === "/me").map((l) => l.authorization), ["absent", "present"]);
  assert.ok(!JSON.stringify(log).includes(token), "the log never holds the token");
});

test("encoded path segments reach an item whose name holds #", async () => {
  await fresh();
  const seg = encodeURIComponent("Haus #3");
  const r = await gj("GET", `/me/drive/root:/Projekte/${seg}/.tolvenar/projekt.json`);
  assert.equal(r.status, 200);
  assert.equal(r.body.name, "projekt.json");
  const c = await g("GET", `/me/drive/root:/Projekte/${seg}/.tolvenar/projekt.json:/content`);
  assert.equal((await c.json()).name, "Haus #3");
  // unencoded, the name ends at "#"
  const cut = await gj("GET", "/me/drive/root:/Projekte/Haus #3/.tolvenar/projekt.json");
  assert.equal(cut.status, 404);
});

test("eTags: if-match, conflict behaviour and if-none-match", async () => {
  await fresh();
  const path = "/me/drive/root:/Projekte/Neu.json:/content";
  const put = await gj("PUT", path, { raw: '{"a":1}', headers: { "content-type": "application/json" } });
  assert.equal(put.status, 201);
  const stale = put.body.eTag;
  const again = await gj("PUT", path, { raw: '{"a":2}', headers: { "if-match": stale, "content-type": "application/json" } });
  assert.equal(again.status, 200);
  const lost = await gj("PUT", path, { raw: '{"a":3}', headers: { "if-match": stale } });
  assert.equal(lost.status, 412);
  const dup = await gj("PUT", `${path}?@microsoft.graph.conflictBehavior=fail`, { raw: "{}" });
  assert.equal(dup.status, 409);
  const none = await gj("PUT", path, { raw: "{}", headers: { "if-none-match": "*" } });
  assert.equal(none.status, 412);
  const folder = { name: "Projekte", folder: {}, "@microsoft.graph.conflictBehavior": "fail" };
  assert.equal((await gj("POST", "/me/drive/root/children", { body: folder })).status, 409);
  const renamed = await gj("POST", "/me/drive/root/children", { body: { ...folder, "@microsoft.graph.conflictBehavior": "rename" } });
  assert.equal(renamed.body.name, "Projekte 1");
});

test("drive item versions and sharing links", async () => {
  await fresh();
  const path = "/me/drive/root:/Projekte/Brief.txt:";
  await gj("PUT", `${path}/content`, { raw: "eins" });
  await gj("PUT", `${path}/content`, { raw: "zwei" });
  const listed = await gj("GET", `${path}/versions`);
  assert.deepEqual(listed.body.value.map((v) => v.id), ["2.0", "1.0"]);
  assert.equal((await gj("POST", `${path}/versions/1.0/restoreVersion`)).status, 204);
  assert.equal((await gj("POST", `${path}/versions/7.0/restoreVersion`)).status, 404);
  const item = await gj("GET", path);
  assert.equal(item.body.size, 4);
  assert.deepEqual((await gj("GET", `${path}/versions`)).body.value.map((v) => v.id), ["3.0", "2.0", "1.0"]);

  const made = await gj("POST", `${path}/createLink`, { body: { type: "view", scope: "organization" } });
  assert.equal(made.status, 201);
  assert.equal((await gj("POST", `${path}/createLink`, { body: { type: "view", scope: "organization" } })).body.id, made.body.id);
  assert.equal((await gj("POST", `${path}/createLink`, { body: { type: "own" } })).status, 400);
  assert.equal((await gj("DELETE", `${path}/permissions/owner`)).status, 403);
  assert.equal((await gj("DELETE", `${path}/permissions/${made.body.id}`)).status, 204);
  assert.equal((await gj("DELETE", `${path}/permissions/${made.body.id}`)).status, 404);
  assert.deepEqual((await gj("GET", `${path}/permissions`)).body.value.filter((p) => p.link), []);
});

test("planner eTags change with every edit and guard patches", async () => {
  await fresh();
  const plan = await gj("POST", "/planner/plans", { body: { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
  const task = await gj("POST", "/planner/tasks", { body: { planId: plan.body.id, title: "Dach" } });
  const etag = task.body["@odata.etag"];
  assert.equal((await gj("PATCH", `/planner/tasks/${task.body.id}`, { body: { title: "x" } })).status, 400);
  assert.equal((await gj("PATCH", `/planner/tasks/${task.body.id}`, { body: { percentComplete: 50 }, headers: { "if-match": etag } })).status, 204);
  assert.equal((await gj("PATCH", `/planner/tasks/${task.body.id}`, { body: { title: "y" }, headers: { "if-match": etag } })).status, 412);
  const now = await gj("GET", `/planner/tasks/${task.body.id}`);
  assert.equal(now.body.percentComplete, 50);
  assert.notEqual(now.body["@odata.etag"], etag);
  const list = await gj("GET", `/groups/g-team/planner/plans`);
  assert.equal(list.body.value.length, 1);
});

test("mail delta: pages, changes, removals and an expired link", async () => {
  await fresh();
  await ctl("POST", "big", { path: "/me/mailFolders/inbox/messages", count: 5, template: { subject: "Mail {i}", receivedDateTime: "2026-12-01T08:00:00Z" } });
  const first = await gj("GET", "/me/mailFolders/inbox/messages/delta?$select=subject", { headers: { prefer: "odata.maxpagesize=2" } });
  assert.equal(first.body.value.length, 2);
  let link = first.body["@odata.nextLink"];
  const seen = [...first.body.value];
  let deltaLink;
  while (link) {
    const r = await (await fetch(link, { headers: { authorization: `Bearer ${token}`, prefer: "odata.maxpagesize=2" } })).json();
    seen.push(...r.value);
    link = r["@odata.nextLink"];
    deltaLink = r["@odata.deltaLink"];
  }
  assert.equal(seen.length, 5);
  const gone = seen[0].id;
  assert.equal((await g("DELETE", `/me/messages/${gone}`)).status, 204);
  const next = await (await fetch(deltaLink, { headers: { authorization: `Bearer ${token}` } })).json();
  assert.deepEqual(next.value.map((v) => [v.id, !!v["@removed"]]), [[gone, true]]);
  await ctl("POST", "delta/expire");
  const expired = await fetch(next["@odata.deltaLink"], { headers: { authorization: `Bearer ${token}` } });
  assert.equal(expired.status, 410);
});

test("a batch answers in parts; a scripted 429 hits only its request", async () => {
  await fresh();
  await ctl("POST", "script", { method: "GET", path: "/users/ben@firma.test", status: 429, retryAfter: 3 });
  const r = await gj("POST", "/$batch", {
    body: { requests: [{ id: "0", method: "GET", url: "/me?$select=id" }, { id: "1", method: "GET", url: "/users/ben@firma.test" }, { id: "2", method: "GET", url: "/users/nobody@firma.test" }] },
  });
  const by = Object.fromEntries(r.body.responses.map((x) => [x.id, x]));
  assert.equal(by["0"].status, 200);
  assert.equal(by["1"].status, 429);
  assert.equal(by["1"].headers["retry-after"], "3");
  assert.equal(by["2"].status, 404);
  const again = await gj("GET", "/users/ben@firma.test");
  assert.equal(again.body.id, "u-ben");
});

test("big lists page over next links", async () => {
  await fresh();
  await ctl("POST", "big", { drive: "me", folder: "/Viele", count: 1001 });
  let link = `${base}/v1.0/me/drive/root:/Viele:/children?$top=999`;
  let n = 0;
  while (link) {
    const r = await (await fetch(link, { headers: { authorization: `Bearer ${token}` } })).json();
    n += r.value.length;
    link = r["@odata.nextLink"];
  }
  assert.equal(n, 1001);
});

test("upload addresses refuse a token and assemble chunks", async () => {
  await fresh();
  const s = await gj("POST", "/me/drive/root:/Projekte/plan.bin:/createUploadSession", { body: { item: { "@microsoft.graph.conflictBehavior": "replace" } } });
  const url = s.body.uploadUrl;
  const withToken = await fetch(url, { method: "PUT", headers: { authorization: `Bearer ${token}`, "content-range": "bytes 0-2/6" }, body: "abc" });
  assert.equal(withToken.status, 401);
  assert.equal((await fetch(url, { method: "PUT", headers: { "content-range": "bytes 0-2/6" }, body: "abc" })).status, 202);
  const done = await fetch(url, { method: "PUT", headers: { "content-range": "bytes 3-5/6" }, body: "def" });
  assert.equal(done.status, 201);
  const file = await ctl("GET", `file?path=${encodeURIComponent("/Projekte/plan.bin")}`);
  assert.equal(file.content, "abcdef");
});

test("a path upload makes its folders, and a chat post refers only to files it names and has", async () => {
  await fresh();
  const s = await gj("POST", "/me/drive/root:/Neu/Unter/a.txt:/createUploadSession", { body: { item: { "@microsoft.graph.conflictBehavior": "rename", name: "a.txt" } } });
  const made = await (await fetch(s.body.uploadUrl, { method: "PUT", headers: { "content-range": "bytes 0-1/2" }, body: "hi" })).json();
  assert.equal(made.name, "a.txt");
  const chat = (await gj("POST", "/chats", { body: { chatType: "oneOnOne", members: [] } })).body;
  const ref = (id, contentUrl) => ({ id, contentType: "reference", contentUrl, name: "a.txt" });
  const post = (body, attachments) => gj("POST", `/chats/${chat.id}/messages`, { body: { body, attachments } });
  const html = (id) => ({ contentType: "html", content: `Plan <attachment id="${id}"></attachment>` });
  assert.equal((await post({ contentType: "text", content: "Plan" }, [ref("x1", made.webUrl)])).status, 400);
  assert.equal((await post(html("x2"), [ref("x1", made.webUrl)])).status, 400);
  assert.equal((await post(html("x1"), [ref("x1", `${made.webUrl}-fehlt`)])).status, 400);
  assert.equal((await post(html("x1"), [ref("x1", made.webUrl)])).status, 201);
});

test("a deleted chat message is not edited; a OneNote page takes appended text and a new change time", async () => {
  await fresh();
  const chat = (await gj("POST", "/chats", { body: { chatType: "oneOnOne", members: [] } })).body;
  const msg = (await gj("POST", `/chats/${chat.id}/messages`, { body: { body: { contentType: "text", content: "Treffen um 9" } } })).body;
  const at = `/chats/${chat.id}/messages/${msg.id}`;
  assert.equal((await gj("PATCH", at, { body: { body: { contentType: "text", content: "Treffen um 10" } } })).status, 200);
  assert.equal((await g("POST", `${at}/softDelete`)).status, 204);
  const refused = await gj("PATCH", at, { body: { body: { contentType: "text", content: "Treffen um 11" } } });
  assert.equal(refused.status, 400);
  assert.equal((await gj("GET", at)).body.body.content, "Treffen um 10");
  const nb = (await gj("POST", "/me/onenote/notebooks", { body: { displayName: "Bau" } })).body;
  const sec = (await gj("POST", `/me/onenote/notebooks/${nb.id}/sections`, { body: { displayName: "Protokolle" } })).body;
  const page = (await gj("POST", `/me/onenote/sections/${sec.id}/pages`, { raw: "<html><head><title>Runde</title></head><body><p>Erst</p></body></html>", headers: { "content-type": "text/html" } })).body;
  const content = `/me/onenote/pages/${page.id}/content`;
  const before = (await gj("GET", `/me/onenote/pages/${page.id}`)).body.lastModifiedDateTime;
  await new Promise((r) => setTimeout(r, 1100));
  assert.equal((await g("PATCH", content, { body: [{ target: "body", action: "append", content: "<p>Dann</p>" }] })).status, 204);
  assert.equal((await g("PATCH", content, { body: [{ target: "#p1", action: "replace", content: "<p>x</p>" }] })).status, 400);
  assert.match(await (await g("GET", content)).text(), /<p>Erst<\/p><p>Dann<\/p><\/body>/);
  assert.notEqual((await gj("GET", `/me/onenote/pages/${page.id}`)).body.lastModifiedDateTime, before);
});

test("a stalled body sends its head and then nothing", async () => {
  await fresh();
  await ctl("POST", "script", { method: "GET", path: "/me", stallMs: 5000 });
  const r = await fetch(`${base}/v1.0/me`, { headers: { authorization: `Bearer ${token}` } });
  assert.equal(r.status, 200);
  const reader = r.body.getReader();
  assert.ok((await reader.read()).value.length > 0);
  const quiet = await Promise.race([reader.read().then(() => "data"), new Promise((resolve) => setTimeout(() => resolve("quiet"), 300))]);
  assert.equal(quiet, "quiet");
  await reader.cancel();
});

test("a cut answer: the write is carried out, its answer breaks off after the head", async () => {
  await fresh();
  await ctl("POST", "script", { method: "POST", path: "/me/events", cut: true });
  const r = await g("POST", "/me/events", { body: { subject: "Termin", start: { dateTime: "2026-12-31T10:00:00", timeZone: "UTC" }, end: { dateTime: "2026-12-31T11:00:00", timeZone: "UTC" } } });
  assert.equal(r.status, 201);
  await assert.rejects(r.text());
  assert.deepEqual((await gj("GET", "/me/events")).body.value.map((e) => e.subject), ["Termin"]);
  // in a batch the whole answer breaks off
  await ctl("POST", "script", { method: "POST", path: "/me/contacts", cut: true });
  const b = await g("POST", "/$batch", { body: { requests: [{ id: "1", method: "POST", url: "/me/contacts", body: { displayName: "Kunde" }, headers: { "content-type": "application/json" } }] } });
  await assert.rejects(b.text());
  assert.equal((await gj("GET", "/me/contacts")).body.value.length, 1);
});

test("one one-on-one chat between two people: asking again answers that one", async () => {
  await fresh();
  const member = (u) => ({ "@odata.type": "#microsoft.graph.aadUserConversationMember", roles: ["owner"], "user@odata.bind": `https://graph.microsoft.com/v1.0/users('${u}')` });
  const one = await gj("POST", "/chats", { body: { chatType: "oneOnOne", members: [member("u-anna"), member("u-ben")] } });
  const again = await gj("POST", "/chats", { body: { chatType: "oneOnOne", members: [member("u-ben"), member("u-anna")] } });
  const group = await gj("POST", "/chats", { body: { chatType: "group", topic: "Bau", members: [member("u-anna"), member("u-ben")] } });
  assert.equal(again.body.id, one.body.id);
  assert.notEqual(group.body.id, one.body.id);
});

test("due dates are kept as the services keep them: Planner's instant and To Do's zoned time in UTC", async () => {
  await fresh();
  const plan = (await gj("POST", "/planner/plans", { body: { title: "P", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } })).body;
  const t = await gj("POST", "/planner/tasks", { body: { planId: plan.id, title: "A", dueDateTime: "2026-12-31T00:00:00+01:00" } });
  assert.equal(t.body.dueDateTime, "2026-12-30T23:00:00Z");
  const list = (await gj("POST", "/me/todo/lists", { body: { displayName: "L" } })).body;
  const coll = `/me/todo/lists/${encodeURIComponent(list.id)}/tasks`;
  for (const [zone, utc] of [["Europe/Berlin", "2026-12-30T23:00:00.0000000"], ["W. Europe Standard Time", "2026-12-30T23:00:00.0000000"], ["Pacific/Kiritimati", "2026-12-30T10:00:00.0000000"], ["America/New_York", "2026-12-31T05:00:00.0000000"]]) {
    const made = await gj("POST", coll, { body: { title: zone, dueDateTime: { dateTime: "2026-12-31T00:00:00.0000000", timeZone: zone } } });
    assert.deepEqual(made.body.dueDateTime, { dateTime: utc, timeZone: "UTC" }, zone);
  }
  assert.equal((await gj("POST", coll, { body: { title: "x", dueDateTime: { dateTime: "2026-12-31T00:00:00", timeZone: "Mars/Olympus" } } })).status, 400);
});

test("an event's times are answered in UTC and keep the zone they were written in", async () => {
  await fresh();
  const at = (dateTime, timeZone) => ({ dateTime, timeZone });
  for (const [zone, utc] of [["W. Europe Standard Time", "2026-03-02T21:00:00.0000000"], ["Asia/Kolkata", "2026-03-02T16:30:00.0000000"], ["UTC", "2026-03-02T22:00:00"]]) {
    const made = await gj("POST", "/me/events", { body: { subject: zone, start: at("2026-03-02T22:00:00", zone), end: at("2026-03-02T23:00:00", zone), recurrence: { pattern: { type: "weekly", interval: 1, daysOfWeek: ["monday"] }, range: { type: "noEnd", startDate: "2026-03-02" } } } });
    assert.deepEqual([made.body.start, made.body.originalStartTimeZone], [{ dateTime: utc, timeZone: "UTC" }, zone], zone);
  }
  assert.equal((await gj("POST", "/me/events", { body: { subject: "x", start: at("2026-03-02T22:00:00", "Mars/Olympus"), end: at("2026-03-02T23:00:00", "UTC") } })).status, 400);
});

test("a series is its master; its calendar view and instances are the occurrences, a deleted one leaves its day out, a patched one becomes an exception", async () => {
  await fresh();
  const at = (dateTime) => ({ dateTime, timeZone: "W. Europe Standard Time" });
  const master = (await gj("POST", "/me/events", { body: { subject: "Jour fixe", start: at("2026-03-02T09:00:00"), end: at("2026-03-02T10:00:00"), recurrence: { pattern: { type: "weekly", interval: 2, daysOfWeek: ["monday", "thursday"], firstDayOfWeek: "monday" }, range: { type: "endDate", startDate: "2026-03-02", endDate: "2026-04-02" } } } })).body;
  assert.equal(master.type, "seriesMaster");
  const view = async (path) => (await gj("GET", `${path}?startDateTime=2026-03-01T00:00:00Z&endDateTime=2026-05-01T00:00:00Z`)).body.value.map((e) => [e.type, e.start.dateTime.slice(0, 16)]);
  // every other week, Monday and Thursday, at 09:00 in Berlin (07:00 UTC in summer time)
  const days = [["occurrence", "2026-03-02T08:00"], ["occurrence", "2026-03-05T08:00"], ["occurrence", "2026-03-16T08:00"], ["occurrence", "2026-03-19T08:00"], ["occurrence", "2026-03-30T07:00"], ["occurrence", "2026-04-02T07:00"]];
  assert.deepEqual(await view("/me/calendarView"), days);
  const inst = (await gj("GET", `/me/events/${master.id}/instances?startDateTime=2026-03-01T00:00:00Z&endDateTime=2026-05-01T00:00:00Z`)).body.value;
  assert.equal((await g("DELETE", `/me/events/${inst[1].id}`)).status, 204);
  assert.equal((await gj("PATCH", `/me/events/${inst[2].id}`, { body: { subject: "Jour fixe spät" } })).status, 200);
  assert.deepEqual(await view("/me/calendarView"), [days[0], ["exception", days[2][1]], ...days.slice(3)]);
  assert.deepEqual(await view(`/me/events/${master.id}/instances`), [days[0], ["exception", days[2][1]], ...days.slice(3)]);
});

test("a mail flag's due date needs its start date", async () => {
  await fresh();
  const m = (await gj("POST", "/me/messages", { body: { subject: "Angebot" } })).body;
  const day = (d) => ({ dateTime: `${d}T00:00:00`, timeZone: "Europe/Berlin" });
  assert.equal((await gj("PATCH", `/me/messages/${m.id}`, { body: { flag: { flagStatus: "flagged", dueDateTime: day("2026-12-31") } } })).status, 400);
  assert.equal((await gj("PATCH", `/me/messages/${m.id}`, { body: { flag: { flagStatus: "flagged", startDateTime: day("2026-12-30"), dueDateTime: day("2026-12-31") } } })).status, 200);
});

test("a 409 on an existing channel or mail folder name", async () => {
  await fresh();
  assert.equal((await gj("POST", "/teams/g-team/channels", { body: { displayName: "Haus" } })).status, 201);
  assert.equal((await gj("POST", "/teams/g-team/channels", { body: { displayName: "haus" } })).status, 409);
  assert.equal((await gj("POST", "/me/mailFolders/inbox/childFolders", { body: { displayName: "Projekte" } })).status, 201);
  assert.equal((await gj("POST", "/me/mailFolders/inbox/childFolders", { body: { displayName: "Projekte" } })).status, 409);
  const primary = await gj("GET", "/teams/g-team/primaryChannel?$select=id");
  assert.equal(primary.status, 200);
  const teams = await gj("GET", "/me/joinedTeams");
  assert.deepEqual(teams.body.value.map((t) => t.id), ["g-team"]);
});

test("the first notebook of a group and of a user is made by a post", async () => {
  await fresh();
  for (const owner of ["/groups/g-team", "/me"]) {
    const made = await gj("POST", `${owner}/onenote/notebooks`, { body: { displayName: "Projekt" } });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    const list = await gj("GET", `${owner}/onenote/notebooks`);
    assert.deepEqual(list.body.value.map((n) => n.displayName), ["Projekt"]);
  }
  assert.equal((await gj("POST", "/groups/g-none/onenote/notebooks", { body: { displayName: "x" } })).status, 404);
});

test("getSchedule answers each address's events in the window, an error for strangers, at most 20", async () => {
  await fresh();
  const at = (t) => ({ dateTime: t, timeZone: "UTC" });
  await signIn("ben@firma.test");
  assert.equal((await gj("POST", "/me/events", { body: { subject: "Baustelle", start: at("2026-03-24T09:00:00"), end: at("2026-03-24T10:00:00") } })).status, 201);
  await gj("POST", "/me/events", { body: { subject: "Frei", showAs: "free", start: at("2026-03-24T11:00:00"), end: at("2026-03-24T12:00:00") } });
  await gj("POST", "/me/events", { body: { subject: "Später", start: at("2026-03-26T09:00:00"), end: at("2026-03-26T10:00:00") } });
  await signIn();
  const ask = (schedules) => gj("POST", "/me/calendar/getSchedule", { body: { schedules, startTime: at("2026-03-24T00:00:00"), endTime: at("2026-03-25T00:00:00"), availabilityViewInterval: 30 } });
  const r = await ask(["BEN@firma.test", "nobody@elsewhere.test"]);
  assert.equal(r.status, 200);
  assert.deepEqual(r.body.value[0].scheduleItems.map((i) => [i.status, i.start.dateTime]), [["busy", "2026-03-24T09:00:00"], ["free", "2026-03-24T11:00:00"]]);
  assert.equal(r.body.value[1].error.responseCode, "ErrorMailboxNotFound");
  assert.equal((await ask(Array.from({ length: 21 }, (_, i) => `p${i}@firma.test`))).status, 400);
});

test("a calendar view's delta: the window once, no query options, an event moved out of it comes back removed", async () => {
  await fresh();
  const cal = await gj("POST", "/me/calendars", { body: { name: "Zeiten" } });
  const at = (t) => ({ dateTime: t, timeZone: "UTC" });
  const ev = (await gj("POST", `/me/calendars/${cal.body.id}/events`, { body: { subject: "A", start: at("2026-03-24T08:00:00"), end: at("2026-03-24T09:00:00") } })).body;
  await gj("POST", `/me/calendars/${cal.body.id}/events`, { body: { subject: "Später", start: at("2026-05-24T08:00:00"), end: at("2026-05-24T09:00:00") } });
  const view = `/me/calendars/${cal.body.id}/calendarView/delta`;
  const window = "startDateTime=2026-03-01T00:00:00Z&endDateTime=2026-04-01T00:00:00Z";
  assert.equal((await gj("GET", `${view}?${window}&$expand=singleValueExtendedProperties`)).body.error.code, "ErrorInvalidUrlQuery");
  assert.equal((await gj("GET", view)).status, 400);
  const first = (await gj("GET", `${view}?${window}`)).body;
  assert.deepEqual(first.value.map((v) => v.subject), ["A"]);
  assert.equal("singleValueExtendedProperties" in first.value[0], false);
  await gj("PATCH", `/me/events/${ev.id}`, { body: { start: at("2026-04-24T08:00:00"), end: at("2026-04-24T09:00:00") } });
  const next = await (await fetch(first["@odata.deltaLink"], { headers: { authorization: `Bearer ${token}` } })).json();
  assert.deepEqual(next.value, [{ id: ev.id, "@removed": { reason: "deleted" } }]);
});

test("a deleted calendar answers 404 for its events; office files convert to PDF, others are refused", async () => {
  await fresh();
  const cal = await gj("POST", "/me/calendars", { body: { name: "Zeiten" } });
  const at = (t) => ({ dateTime: t, timeZone: "UTC" });
  assert.equal((await gj("POST", `/me/calendars/${cal.body.id}/events`, { body: { subject: "A", start: at("2026-03-24T08:00:00"), end: at("2026-03-24T09:00:00") } })).status, 201);
  assert.equal((await g("DELETE", `/me/calendars/${cal.body.id}`)).status, 204);
  const gone = await gj("POST", `/me/calendars/${cal.body.id}/events`, { body: { subject: "B" } });
  assert.equal(gone.status, 404);
  assert.equal(gone.body.error.code, "ErrorItemNotFound");
  const up = await gj("PUT", "/me/drive/root:/Brief.docx:/content", { raw: "PK…", headers: { "content-type": "application/octet-stream" } });
  const pdf = await g("GET", `/me/drive/items/${up.body.id}/content?format=pdf`);
  assert.equal(pdf.headers.get("content-type"), "application/pdf");
  assert.match(Buffer.from(await pdf.arrayBuffer()).toString("latin1"), /^%PDF-1\.4[\s\S]*%%EOF\n$/);
  const txt = await gj("PUT", "/me/drive/root:/notiz.txt:/content", { raw: "x", headers: { "content-type": "text/plain" } });
  assert.equal((await g("GET", `/me/drive/items/${txt.body.id}/content?format=pdf`)).status, 406);
});

test("a storm throttles each part of a batch on its own, and a request sent again before its Retry-After is throttled again", async () => {
  await fresh();
  await ctl("POST", "hostile", { seed: 3, throttle: 0.5, retryAfter: 1 });
  const paths = Array.from({ length: 20 }, (_, i) => `/me/mailFolders/inbox/messages?$top=${i + 1}`);
  const parts = async (list) => (await gj("POST", "/$batch", { body: { requests: list.map((url, id) => ({ id: String(id), method: "GET", url })) } })).body.responses;
  const first = await parts(paths);
  const throttled = first.filter((r) => r.status === 429 || r.status === 503);
  assert.ok(throttled.length > 0 && throttled.length < 20, `throttled parts: ${throttled.length}`);
  for (const r of throttled) assert.equal(r.headers["retry-after"], "1");
  // at once again: every throttled one is refused again, the early count says so
  const again = await parts(throttled.map((r) => paths[Number(r.id)]));
  assert.ok(again.every((r) => r.status === 429));
  assert.equal((await ctl("GET", "hostile")).early, throttled.length);
  // after the wait they take their chance again like any other request
  await new Promise((r) => setTimeout(r, 1100));
  const later = await parts(throttled.map((r) => paths[Number(r.id)]));
  assert.equal((await ctl("GET", "hostile")).early, throttled.length);
  assert.ok(later.some((r) => r.status === 200));
  await ctl("POST", "hostile", {});
});

test("hostile mode: throttling with Retry-After, broken follow-up pages, stale eTags, a vanishing folder, refusals", async () => {
  await fresh();
  await ctl("POST", "big", { drive: "me", folder: "/Viele", count: 250, prefix: "f" });
  await ctl("POST", "hostile", { seed: 7, throttle: 1, retryAfter: 2 });
  const t = await gj("GET", "/me");
  assert.ok([429, 503].includes(t.status));
  assert.equal(t.headers.get("retry-after"), "2");
  await ctl("POST", "hostile", { seed: 7, brokenPages: 1 });
  const first = await gj("GET", "/me/drive/root:/Viele:/children?$top=100");
  assert.equal(first.status, 200, "a first page is whole");
  const next = await g("GET", first.body["@odata.nextLink"].replace(/^.*\/v1\.0/, ""));
  assert.equal(next.status, 200);
  const text = await next.text();
  assert.throws(() => JSON.parse(text), "a follow-up page is no JSON");
  await ctl("POST", "hostile", { touch: 1 });
  const plan = await gj("POST", "/planner/plans", { body: { title: "P", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
  const task = await gj("POST", "/planner/tasks", { body: { planId: plan.body.id, title: "T" } });
  const stale = await gj("PATCH", `/planner/tasks/${task.body.id}`, { headers: { "if-match": task.body["@odata.etag"] }, body: { title: "U" } });
  assert.equal(stale.status, 412, "a colleague wrote first");
  assert.equal((await ctl("GET", "hostile")).touched, 1);
  await ctl("POST", "hostile", {});
  await ctl("POST", "hostile", { vanish: { after: "/me/drive/root:/Projekte:/children", drive: "me", path: "/Projekte/Haus #3" } });
  assert.equal((await gj("GET", "/me/drive/root:/Projekte:/children")).body.value.length, 1);
  assert.equal((await gj("GET", "/me/drive/root:/Projekte:/children")).body.value.length, 0, "gone after the first listing");
  await ctl("POST", "hostile", { plannerForbidden: true, todoLinks400: true, locked: "/me/drive/root:/Projekte*" });
  assert.equal((await gj("GET", "/planner/plans/x")).status, 403);
  const lists = await gj("GET", "/me/todo/lists");
  assert.equal(lists.status, 200);
  assert.equal((await gj("GET", `/me/todo/lists/${lists.body.value[0].id}/tasks?$expand=checklistItems,linkedResources`)).status, 400);
  assert.equal((await gj("GET", `/me/todo/lists/${lists.body.value[0].id}/tasks?$expand=checklistItems`)).status, 200);
  assert.equal((await g("PUT", "/me/drive/root:/Projekte/a.txt:/content", { raw: "x" })).status, 423);
  assert.equal((await ctl("POST", "hostile", {})).ok, true);
  assert.equal((await gj("GET", "/planner/plans/x")).status, 404, "ended: the real answer again");
});

test("To Do is each person's own: the default lists differ, and nobody reaches another's tasks", async () => {
  await fresh();
  const mine = (await gj("GET", "/me/todo/lists")).body.value.find((l) => l.wellknownListName === "defaultList");
  assert.equal((await gj("POST", `/me/todo/lists/${mine.id}/tasks`, { body: { title: "Annas" } })).status, 201);
  await signIn("ben@firma.test");
  const bens = (await gj("GET", "/me/todo/lists")).body.value.find((l) => l.wellknownListName === "defaultList");
  assert.notEqual(bens.id, mine.id);
  assert.deepEqual((await gj("GET", `/me/todo/lists/${bens.id}/tasks`)).body.value, []);
  for (const [path, status] of [
    ["/users/u-anna/todo/lists", 403],
    [`/users/u-anna/todo/lists/${mine.id}/tasks`, 403],
    [`/me/todo/lists/${mine.id}/tasks`, 404],
  ]) {
    assert.equal((await gj("GET", path)).status, status, path);
    assert.equal((await gj("POST", path, { body: { title: "Bens" } })).status, status, path);
  }
  await signIn();
  assert.deepEqual((await gj("GET", `/me/todo/lists/${mine.id}/tasks`)).body.value.map((t) => t.title), ["Annas"]);
});

test("a sent message is a new one in Sent Items, and a message's attachments report more than their bytes", async () => {
  await fresh();
  const d = await gj("POST", "/me/mailFolders/drafts/messages", { body: { subject: "Plan", toRecipients: [{ emailAddress: { address: "ben@firma.test" } }] } });
  const small = await gj("POST", `/me/messages/${d.body.id}/attachments`, { body: { "@odata.type": "#microsoft.graph.fileAttachment", name: "a.txt", contentBytes: Buffer.from("12345").toString("base64"), size: 5 } });
  assert.equal(small.status, 201);
  const up = await gj("POST", `/me/messages/${d.body.id}/attachments/createUploadSession`, { body: { AttachmentItem: { attachmentType: "file", name: "big.bin", size: 4 } } });
  assert.equal((await fetch(up.body.uploadUrl, { method: "PUT", headers: { "content-range": "bytes 0-3/4" }, body: Buffer.from("abcd") })).status, 201);
  const listed = (await gj("GET", `/me/messages/${d.body.id}/attachments?$select=id,name,size`)).body.value;
  for (const [name, bytes] of [["a.txt", 5], ["big.bin", 4]]) assert.ok(listed.find((a) => a.name === name).size > bytes, name);
  assert.equal((await g("POST", `/me/messages/${d.body.id}/send`)).status, 202);
  assert.equal((await g("GET", `/me/messages/${d.body.id}`)).status, 404);
  const [sent] = (await gj("GET", "/me/mailFolders/sentitems/messages")).body.value;
  assert.notEqual(sent.id, d.body.id);
  assert.equal(sent.isDraft, false);
  const copies = (await gj("GET", `/me/messages/${sent.id}/attachments`)).body.value;
  assert.deepEqual(copies.map((a) => a.name).sort(), ["a.txt", "big.bin"]);
  assert.ok(copies.every((a) => !listed.some((b) => b.id === a.id)), "the sent copy's attachments have ids of their own");
  assert.equal((await g("POST", `/me/messages/${d.body.id}/send`)).status, 404);
});
