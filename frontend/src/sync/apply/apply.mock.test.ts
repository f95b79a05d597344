// The pull and its application against the mock Graph server: mail, Teams and OneNote reach the state.
import { produce } from "immer";
import { beforeAll, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import { capabilities } from "../graph/capabilities";
import type { GraphHttp } from "../graph/http";
import { encodePath, idFromGraph } from "../graph/ids";
import { localKv } from "../graph/mailbox";
import { pullAll } from "../graph/pull";
import { applySnapshot, personId, personIdOfMail } from "./index";
import { onLogLine } from "../../frame/log";

const mock = useGraphMock();
const ANNA = "anna@firma.test";

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

const post = async (graph: GraphHttp, path: string, body: unknown, contentType?: string) => {
  const res = await graph.request({ method: "POST", path, ...(typeof body === "string" ? { bodyText: body, contentType } : { body }) });
  expect(res.status, `${path}: ${JSON.stringify(res.body)}`).toBeLessThan(300);
  return res.body;
};

describe("pull and apply against the mock", () => {
  let graph: GraphHttp;
  let ids: { channel: string; chat: string; page: string; mail: string };
  const kv = localKv(memoryStorage());
  let state = emptyState();
  const cycle = async () => {
    const caps = { ...capabilities({ email: ANNA, tenantId: "t-firma", userId: "u-anna", name: "Anna", scopes: ["Mail.ReadWrite", "Notes.ReadWrite", "Team.ReadBasic.All", "ChannelMessage.Read.All", "Chat.ReadWrite", "Files.ReadWrite.All"] } as any) };
    const pending = new Set(state.chat.filter((m) => !m.graph?.id).map((m) => m.id));
    const snap = await pullAll(graph, kv, { caps, teamId: "g-team", mailWindowDays: 30 });
    state = produce(state, (d) => void applySnapshot(d as AppState, snap, { pending, appVersion: "1.0.0" }));
    return snap;
  };

  beforeAll(async () => {
    await mock.server.control("POST", "seed", {
      reset: true,
      organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
      users: [
        { id: "u-anna", displayName: "Anna Berg", mail: ANNA, tenantId: "t-firma" },
        { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
      ],
      groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], channels: [{ displayName: "Allgemein", primary: true }] }],
      items: {
        "/me/mailFolders/inbox/messages": [
          { subject: "Angebot Dach", receivedDateTime: new Date(Date.now() - 86400_000).toISOString(), from: { emailAddress: { name: "Kunde", address: "kunde@extern.test" } }, body: { contentType: "html", content: "<p>Guten Tag,<br>anbei das Angebot.</p>" } },
        ],
      },
    });
    graph = mock.client(ANNA);
    const channel = (await graph.request({ path: "/teams/g-team/channels" })).body.value[0].id;
    await post(graph, `/teams/g-team/channels/${encodePath(channel)}/messages`, { body: { contentType: "html", content: "<p>Dach ist <b>dicht</b></p>" } });
    const chat = await post(graph, "/chats", { chatType: "oneOnOne", members: ["u-anna", "u-ben"].map((u) => ({ "@odata.type": "#microsoft.graph.aadUserConversationMember", roles: ["owner"], "user@odata.bind": `https://graph.microsoft.com/v1.0/users('${u}')` })) });
    await post(graph, `/chats/${encodePath(chat.id)}/messages`, { body: { contentType: "text", content: "Kommst du morgen?" } });
    const nb = await post(graph, "/me/onenote/notebooks", { displayName: "Baustelle" });
    const sec = await post(graph, `/me/onenote/notebooks/${encodePath(nb.id)}/sections`, { displayName: "Protokolle" });
    const page = await post(graph, `/me/onenote/sections/${encodePath(sec.id)}/pages`, "<!DOCTYPE html><html><head><title>Begehung</title></head><body><h1>Begehung</h1><p>Ziegel fehlen</p></body></html>", "text/html");
    const mail = (await graph.request({ path: "/me/mailFolders/inbox/messages?$select=id" })).body.value[0].id;
    ids = { channel, chat: chat.id, page: page.id, mail };
  });

  it("mails, a channel's messages, a chat and a notebook's page arrive, and what vanished goes on the next pull", async () => {
    await cycle();
    const mb = idFromGraph("mb", ANNA);
    expect(state.mails.map((m) => [m.folderId, m.subject, m.body, m.from.email])).toEqual([[`${mb}:inbox`, "Angebot Dach", "Guten Tag,\nanbei das Angebot.", "kunde@extern.test"]]);
    const channel = state.channels.find((c) => c.graph?.id === ids.channel)!;
    expect(channel).toMatchObject({ kind: "channel", name: "Allgemein", graph: { extra: { teamId: "g-team", primary: "1" } } });
    expect(state.chat.filter((m) => m.channelId === channel.id).map((m) => m.text)).toEqual(["Dach ist dicht"]);
    const chat = state.channels.find((c) => c.graph?.id === ids.chat)!;
    expect([chat.kind, chat.name, state.chat.filter((m) => m.channelId === chat.id).map((m) => m.text)]).toEqual(["chat", "Ben Kurz", ["Kommst du morgen?"]]);
    const page = state.pages.find((p) => p.graph?.id === ids.page)!;
    expect([page.title, page.blocks.map((b: any) => [b.type, b.text])]).toEqual(["Begehung", [["h1", "Begehung"], ["p", "Ziegel fehlen"]]]);
    expect(state.sections.find((s) => s.id === page.sectionId)?.name).toBe("Protokolle");

    // Outlook moves the mail to the deleted items, OneNote loses the page
    expect((await graph.request({ method: "DELETE", path: `/me/messages/${encodePath(ids.mail)}` })).status).toBe(204);
    expect((await graph.request({ method: "DELETE", path: `/me/onenote/pages/${encodePath(ids.page)}` })).status).toBe(204);
    await cycle();
    expect(state.mails.map((m) => m.folderId)).toEqual([`${mb}:trash`]);
    expect(state.pages).toEqual([]);
  });
});

describe("people known by address before their Entra id", () => {
  it("take the common id in every record that names them once the member list brings it", async () => {
    await mock.server.control("POST", "seed", {
      reset: true,
      users: [
        { id: "u-anna", displayName: "Anna Berg", mail: ANNA, tenantId: "t-firma" },
        { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
      ],
      groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true }],
    });
    const old = personIdOfMail("ben@firma.test");
    let state = emptyState();
    state.people.push({ id: old, name: "Ben", initials: "B", email: "ben@firma.test", msRoles: [] });
    state.doraduza.push({ id: "p1", name: "Halle", ownerId: old, memberIds: [old, personId("u-ben")], roles: [{ key: "bauleitung", kind: "person", personIds: [old] }] });
    state.tasks.push({ id: "t1", projectId: "p1", title: "Dach", assigneeIds: ["u-x", old], comments: [{ id: "k1", by: old, at: "", text: "ok" }] });
    state.personalSetup = { [old]: { theme: "hell" } } as never;
    const caps = capabilities({ email: ANNA, tenantId: "t-firma", userId: "u-anna", name: "Anna", scopes: ["Team.ReadBasic.All", "TeamMember.Read.All"] } as any);
    const snap = await pullAll(mock.client(ANNA), localKv(memoryStorage()), { caps, teamId: "g-team", mailWindowDays: 30 });
    const lines: string[] = [];
    const stop = onLogLine((l) => void lines.push(l));
    try {
      state = produce(state, (d) => void applySnapshot(d as AppState, snap, { appVersion: "1.0.0" }));
    } finally {
      stop();
    }
    const ben = personId("u-ben");
    expect(state.people.filter((p) => p.email === "ben@firma.test").map((p) => p.id)).toEqual([ben]);
    expect([state.doraduza[0].ownerId, state.doraduza[0].memberIds, state.doraduza[0].roles[0].personIds]).toEqual([ben, [ben], [ben]]);
    expect([state.tasks[0].assigneeIds, state.tasks[0].comments[0].by]).toEqual([["u-x", ben], ben]);
    expect(Object.keys(state.personalSetup as object)).toContain(ben);
    expect(Object.keys(state.personalSetup as object)).not.toContain(old);
    expect(lines.filter((l) => l.includes("1 Personen auf ihre gemeinsame ID umgestellt (Entra-ID jetzt bekannt)"))).toHaveLength(1);
  });
});
