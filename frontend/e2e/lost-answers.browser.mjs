// Browser test of creations whose answer was lost: the built front end in Debian's chromium against
// the mock Graph server, which carries out each kind's first POST and then cuts its answer after
// the head. The queue takes that as "no connection" and tries again; every kind must then find
// what it made instead of making it twice, and link the local record to it.
// usage: node e2e/lost-answers.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { launchChromium, pageHooks, policyHeader, signInAtMock, startGraphMock, startStatic } from "./harness.mjs";
import { STEP, check, finish, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = process.env.TOLVENAR_DIST ?? join(import.meta.dirname, "..", "dist-desktop");
const mock = await startGraphMock();
const { control } = mock;
const MOCK = mock.url;
async function as(user, method, path, body, type = "application/json") {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ user }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": type }, body: body === undefined ? undefined : type === "application/json" ? JSON.stringify(body) : body });
  return { status: r.status, body: r.status === 204 ? null : await r.json() };
}
const anna = (m, p, b, t) => as("anna@firma.test", m, p, b, t);
const all = async (path) => (await anna("GET", path)).body?.value ?? [];

await control("POST", "reset");
await control("POST", "seed", {
  organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
  users: [
    { id: "u-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
    { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
    { id: "u-cem", displayName: "Cem Ay", mail: "cem@firma.test" },
  ],
  groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben", "u-cem"], team: true, channels: [{ displayName: "Allgemein", primary: true }] }],
  items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject: "Hallo", receivedDateTime: new Date().toISOString(), from: { emailAddress: { address: "ben@firma.test" } } }] },
});
const plan = (await anna("POST", "/planner/plans", { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } })).body;
const bucket = (await anna("POST", "/planner/buckets", { planId: plan.id, name: "Offen" })).body;
await anna("POST", "/planner/tasks", { planId: plan.id, bucketId: bucket.id, title: "Dach" });
const nb = (await anna("POST", "/me/onenote/notebooks", { displayName: "Baustelle" })).body;
const sec = (await anna("POST", `/me/onenote/notebooks/${encodeURIComponent(nb.id)}/sections`, { displayName: "Protokolle" })).body;

const site = await startStatic(DIST, policyHeader(policyExe));
const { page, close } = await launchChromium({});
const { errors, state, mutate } = pageHooks(page);
const channelMessages = async (name) => {
  const ch = (await all("/teams/g-team/channels")).find((c) => c.displayName === name);
  return ch ? all(`/teams/g-team/channels/${encodeURIComponent(ch.id)}/messages`) : [];
};

// Each kind: the POST (or PUT) whose answer is cut, the local record made (by `a`, with a fresh id and
// name), the list the record lands in, and what is there in Microsoft 365 of that name.
const KINDS = [
  {
    kind: "event",
    post: "/me/events",
    list: "events",
    make: "d.events.push({ id: a.id, ownerId: d.me, title: a.name, start: a.start, end: a.end, allDay: false, external: [{ name: 'Kunde', email: 'kunde@extern.test' }] });",
    remote: async (name) => (await all("/me/events")).filter((e) => e.subject === name),
  },
  {
    kind: "group chat",
    post: "/chats",
    list: "channels",
    make: "const p = (m) => d.people.find((x) => x.email === m).id; d.channels.push({ id: a.id, kind: 'chat', name: a.name, memberIds: [d.me, p('ben@firma.test'), p('cem@firma.test')] });",
    remote: async (name) => (await all("/me/chats")).filter((c) => c.topic === name),
  },
  {
    kind: "one-on-one chat",
    post: "/chats",
    list: "channels",
    make: "d.channels.push({ id: a.id, kind: 'chat', name: a.name, memberIds: [d.me, d.people.find((x) => x.email === 'cem@firma.test').id] });",
    remote: async () => (await all("/me/chats?$expand=members")).filter((c) => c.chatType === "oneOnOne"),
  },
  {
    kind: "channel message",
    post: "/teams/*/channels/*/messages",
    list: "chat",
    make: "d.chat.push({ id: a.id, channelId: d.channels.find((c) => c.name === 'Allgemein').id, authorId: d.me, text: a.name, at: new Date().toISOString(), reactions: [], attachments: [] });",
    remote: async (name) => (await channelMessages("Allgemein")).filter((m) => m.body?.content === name),
  },
  {
    kind: "channel",
    post: "/teams/*/channels",
    list: "channels",
    make: "d.channels.push({ id: a.id, kind: 'channel', name: a.name, memberIds: [] });",
    remote: async (name) => (await all("/teams/g-team/channels")).filter((c) => c.displayName === name),
  },
  {
    kind: "Planner task",
    post: "/planner/tasks",
    list: "tasks",
    make: "const t = d.tasks.find((x) => x.title === 'Dach'); d.tasks.push({ ...JSON.parse(JSON.stringify(t)), id: a.id, title: a.name, graph: undefined, due: '2026-12-31' });",
    remote: async (name) => (await all(`/planner/plans/${plan.id}/tasks`)).filter((t) => t.title === name),
  },
  {
    kind: "status",
    post: "/planner/buckets",
    list: "buckets",
    make: "const b = d.buckets.find((x) => x.graph?.id === a.bucket); d.buckets.push({ ...JSON.parse(JSON.stringify(b)), id: a.id, name: a.name, order: 99, graph: undefined, isDefault: false });",
    remote: async (name) => (await all(`/planner/plans/${plan.id}/buckets`)).filter((b) => b.name === name),
  },
  {
    kind: "contact",
    post: "/me/contacts",
    list: "contacts",
    make: "d.contacts.push({ id: a.id, name: a.name, emails: ['kunde@extern.test'], phones: [], status: 'confirmed', projectIds: [], source: 'manual', createdAt: new Date().toISOString(), ownerId: d.me });",
    remote: async (name) => (await all("/me/contacts")).filter((c) => c.displayName === name),
  },
  {
    kind: "notebook",
    post: "/me/onenote/notebooks",
    list: "notebooks",
    make: "d.notebooks.push({ id: a.id, name: a.name, scope: 'personal', ownerId: d.me });",
    remote: async (name) => (await all("/me/onenote/notebooks")).filter((n) => n.displayName === name),
  },
  {
    kind: "section",
    post: "/me/onenote/notebooks/*/sections",
    list: "sections",
    make: "d.sections.push({ id: a.id, notebookId: d.notebooks.find((n) => n.name === 'Baustelle').id, name: a.name, order: 9 });",
    remote: async (name) => (await all(`/me/onenote/notebooks/${encodeURIComponent(nb.id)}/sections`)).filter((s) => s.displayName === name),
  },
  {
    kind: "page",
    post: "/me/onenote/sections/*/pages",
    list: "pages",
    make: "const now = new Date().toISOString(); d.pages.push({ id: a.id, sectionId: d.sections.find((s) => s.name === 'Protokolle').id, title: a.name, blocks: [], createdAt: now, updatedAt: now, updatedBy: d.me, order: 9 });",
    remote: async (name) => (await all(`/me/onenote/sections/${encodeURIComponent(sec.id)}/pages`)).filter((p) => p.title === name),
  },
  {
    kind: "mail draft",
    post: "/me/mailFolders/drafts/messages",
    list: "mails",
    make: "const box = d.mailboxes.find((m) => String(m.address).toLowerCase() === 'anna@firma.test') ?? d.mailboxes[0]; const f = d.mailFolders.find((x) => x.mailboxId === box.id && x.kind === 'drafts'); d.mails.push({ id: a.id, mailboxId: box.id, folderId: f.id, conversationId: a.id, direction: 'out', from: { name: 'Anna Berg', email: 'anna@firma.test' }, to: [{ name: 'Ben', email: 'ben@firma.test' }], subject: a.name, body: 'Hallo', date: new Date().toISOString(), read: true, done: false, flagged: false, attachments: [], isDraft: true });",
    remote: async (name) => (await all("/me/mailFolders/drafts/messages")).filter((m) => m.subject === name),
  },
  {
    kind: "mail folder",
    post: "/me/mailFolders*",
    list: "mailFolders",
    make: "const box = d.mailboxes.find((m) => String(m.address).toLowerCase() === 'anna@firma.test') ?? d.mailboxes[0]; d.mailFolders.push({ id: a.id, mailboxId: box.id, kind: 'custom', name: a.name });",
    remote: async (name) => (await all("/me/mailFolders?$top=999")).filter((f) => f.displayName === name),
  },
  {
    kind: "folder",
    post: "/drives/*/items/*/children",
    list: "files",
    make: "d.files.push({ id: a.id, rootId: 'r-lost', parentId: null, name: a.name, kind: 'folder', createdAt: Date.now(), modifiedAt: Date.now() });",
    remote: async (name, s) => {
      const r = s.fileRoots.find((x) => x.id === "r-lost");
      return all(`/drives/${encodeURIComponent(r.graph.extra.driveId)}/items/${encodeURIComponent(r.graph.id)}/children`).then((l) => l.filter((f) => f.name === name));
    },
  },
  {
    kind: "file",
    method: "PUT",
    post: "/drives/*/items/*/*/content",
    list: "files",
    make: "d.files.push({ id: a.id, rootId: 'r-lost', parentId: null, name: `${a.name}.txt`, kind: 'file', mime: 'text/plain', size: 5, content: { type: 'text', text: 'Hallo' }, createdAt: Date.now(), modifiedAt: Date.now() });",
    remote: async (name, s) => {
      const r = s.fileRoots.find((x) => x.id === "r-lost");
      return all(`/drives/${encodeURIComponent(r.graph.extra.driveId)}/items/${encodeURIComponent(r.graph.id)}/children`).then((l) => l.filter((f) => f.name.startsWith(name)));
    },
  },
  {
    kind: "time segment",
    post: "/me/calendars/*/events",
    list: "activities",
    make: "d.activities.push({ id: a.id, userId: d.me, projectId: '', start: a.start, end: a.end });",
    remote: async (_name, s, id) => {
      const cal = (await all("/me/calendars?$top=100")).find((c) => c.name === "Tolvenar Zeiten");
      const at = s.activities.find((x) => x.id === id).start.slice(0, 16);
      return cal ? (await all(`/me/calendars/${encodeURIComponent(cal.id)}/events?$top=100`)).filter((e) => String(e.start?.dateTime).slice(0, 16) === at) : [];
    },
  },
  {
    kind: "plan",
    post: "/planner/plans",
    list: "doraduza",
    // the project's folder exists already (its link without an id); its first task asks for a plan
    make: "d.doraduza.push({ id: a.id, name: a.name, memberIds: [], graph: { id: '' } }); const t = d.tasks.find((x) => x.title === 'Dach'); d.tasks.push({ ...JSON.parse(JSON.stringify(t)), id: `${a.id}-t`, projectId: a.id, title: `${a.name} Aufgabe`, graph: undefined });",
    linked: (r) => r?.graph?.extra?.planId,
    remote: async (name) => (await all("/groups/g-team/planner/plans")).filter((p) => p.title === name),
  },
];

try {
  await test("signed in at the test server, the first pull brings the plan, the channel and the notebook", async () => {
    await signInAtMock(page, `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=anna%40firma.test`, STEP);
    await mutate("d.graph = { ...(d.graph ?? {}), teamId: 'g-team' }; d.doraduza.push({ id: 'p-haus', name: 'Haus', memberIds: [], graph: { id: 'doc-haus', extra: { planId: a } } });", plan.id);
    // a storage root in Anna's OneDrive for new folders
    const root = (await anna("GET", "/me/drive/root")).body;
    await mutate("d.fileRoots.push({ id: 'r-lost', kind: 'personal', ownerId: d.me, label: 'Ablage', graph: { id: a.id, extra: { driveId: a.driveId } } });", { id: root.id, driveId: root.parentReference?.driveId ?? (await anna("GET", "/me/drive")).body.id });
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await until(async () => {
      const s = await state();
      return s.tasks.some((t) => t.title === "Dach") && s.channels.some((c) => c.name === "Allgemein") && s.sections.some((x) => x.name === "Protokolle") && s.buckets.some((b) => b.graph?.id === bucket.id);
    }, "the first pull did not bring everything");
  });

  let n = 0;
  for (const c of KINDS) {
    await test(`a ${c.kind} whose creation answer was cut after it began exists once, linked`, async () => {
      n += 1;
      const id = `lost-${n}`;
      const name = `Verloren ${n} ${c.kind}`;
      const since = (await control("GET", "log")).at(-1)?.seq ?? 0;
      await control("POST", "script", { method: c.method ?? "POST", path: c.post, cut: true });
      const start = new Date(Date.now() + (24 + n) * 3600_000).toISOString();
      await mutate(c.make, { id, name, start, end: new Date(Date.parse(start) + 3600_000).toISOString(), bucket: bucket.id });
      const re = new RegExp(`^${c.post.replace(/[.+?^${}()|[\]\\]/g, "\\$&").replace(/\*/g, "[^/]*")}$`);
      const cutPost = async () => (await control("GET", `log?since=${since}`)).some((l) => l.method === (c.method ?? "POST") && re.test(l.path) && l.status >= 200 && l.status < 300);
      await until(cutPost, "the creation was never posted");
      check(!(await control("GET", "script")).length, "the cut was not used");
      // the queue waits as without a connection; the connection's return runs it again
      await page.evaluate(() => window.dispatchEvent(new Event("online")));
      const linkOf = c.linked ?? ((r) => r?.graph?.id);
      await until(async () => !!linkOf((await state())[c.list].find((r) => r.id === id)), "the record was never linked");
      const linked = (await state())[c.list].find((r) => r.id === id);
      const there = await c.remote(name, await state(), id);
      check(there.length === 1, `${there.length} in Microsoft 365`);
      check(there[0]?.id === linkOf(linked), `linked to ${linkOf(linked)}, there ${there.map((r) => r.id)}`);
      check(!linked.graph.conflict, `marked: ${JSON.stringify(linked.graph.conflict)}`);
    });
  }
  check(!errors.length, `page errors: ${errors.join("; ")}`);
} finally {
  await control("DELETE", "script").catch(() => undefined);
  await close();
  await site.close?.();
  mock.stop();
}
await finish();
