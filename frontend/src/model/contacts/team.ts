// The company team membership pass over the shared people document "personen.json": the user's
// own entry and team request, requests of others marked done once they are members, owners told
// once per request in a one-to-one chat, and adding or promoting members.
//
//   personen.json = {format: 1, people: {<directory user id>: {name, mail, request?}}}
//   request       = {kind "team", teamId, team, at, notified? {to, at}, done? {at, by}}
import { appLog } from "../../frame/log";
import type { GraphHttp } from "../../sync/graph/http";
import { encodePath } from "../../sync/graph/ids";
import { readDoc, setupPath } from "../../sync/graph/docs";
import { isGraphError } from "../../sync/graph/requests";

export const PEOPLE_FORMAT = 1;
const MAX_TRIES = 4;
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface TeamRequest {
  kind: "team";
  teamId: string;
  team: string;
  at: string;
  notified?: { to: string[]; at: string };
  done?: { at: string; by: string };
}
export interface PeopleDoc {
  format: number;
  people: Record<string, { name?: string; mail?: string; request?: TeamRequest }>;
}

export interface TeamPassInput {
  anchor: string;
  team: { id: string; name: string };
  me: { id: string; name: string; mail: string };
  // team owners and global administrators manage the team
  mayManage: boolean;
  // told when the team has no owner
  steward?: string;
  knownEtag?: string | null;
  now: Date;
}
export interface TeamPassResult {
  etag: string | null;
  written: boolean;
  doc: PeopleDoc | null;
}

const ok = (s: number) => s >= 200 && s <= 299;
const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// A device key: "g-", 8 random base-36 characters and the last 4 of the time in base 36.
export function deviceKey(now = Date.now(), random = Math.random): string {
  let r = "";
  for (let i = 0; i < 8; i++) r += Math.floor(random() * 36).toString(36);
  return `g-${r}${now.toString(36).slice(-4)}`;
}

async function teamMembers(graph: GraphHttp, teamId: string): Promise<{ id: string; userId: string; roles: string[] }[]> {
  const res = await graph.request({ path: `/teams/${encodePath(teamId)}/members?$top=999` });
  if (!ok(res.status)) throw new Error(`members ${res.status}`);
  return (res.body?.value ?? []).map((m: Record<string, any>) => ({ id: String(m.id), userId: String(m.userId ?? ""), roles: m.roles ?? [] }));
}

// One change of the document for this pass; false when nothing needs writing.
function update(doc: PeopleDoc, i: TeamPassInput, members: Set<string>): boolean {
  let changed = false;
  const at = i.now.toISOString();
  const mine = (doc.people[i.me.id] ??= {});
  if (mine.name !== i.me.name || mine.mail !== i.me.mail) {
    Object.assign(mine, { name: i.me.name, mail: i.me.mail });
    changed = true;
  }
  const open = mine.request && !mine.request.done ? mine.request : null;
  if (members.has(i.me.id)) {
    if (open) {
      open.done = { at, by: i.me.id };
      changed = true;
    }
  } else if (!open) {
    mine.request = { kind: "team", teamId: i.team.id, team: i.team.name, at };
    changed = true;
  }
  if (i.mayManage)
    for (const [id, p] of Object.entries(doc.people))
      if (id !== i.me.id && p.request && !p.request.done && members.has(id)) {
        p.request.done = { at, by: i.me.id };
        changed = true;
      }
  return changed;
}

// Tells each owner (or the steward) once about the user's open request, in a one-to-one chat.
async function notify(graph: GraphHttp, base: string, doc: PeopleDoc, i: TeamPassInput, owners: string[], told: { to: string[]; at: string } | null): Promise<boolean> {
  const req = doc.people[i.me.id]?.request;
  if (!req || req.done || req.notified) return false;
  // told in an earlier attempt of this pass whose write lost the race
  if (told) return (req.notified = told), true;
  const to = (owners.length ? owners : i.steward ? [i.steward] : []).filter((id) => id !== i.me.id);
  if (!to.length) return false;
  const text = `${i.me.name} (${i.me.mail}) möchte ins Firmenteam „${i.team.name}“ aufgenommen werden.`;
  for (const id of to) {
    const bind = (uid: string) => ({ "@odata.type": "#microsoft.graph.aadUserConversationMember", roles: ["owner"], "user@odata.bind": `${base}/users('${uid}')` });
    const chat = await graph.request({ method: "POST", path: "/chats", body: { chatType: "oneOnOne", members: [bind(i.me.id), bind(id)] } });
    appLog("info", "personen", `Aufnahme ins Firmenteam – Chat mit ${id}: HTTP ${chat.status}`);
    if (!ok(chat.status)) return false;
    const msg = await graph.request({ method: "POST", path: `/chats/${encodePath(String(chat.body?.id))}/messages`, body: { body: { contentType: "html", content: `<p>${escapeHtml(text)}</p>` } } });
    appLog("info", "personen", `Aufnahme ins Firmenteam – Nachricht an ${id}: HTTP ${msg.status}`);
    if (!ok(msg.status)) return false;
  }
  req.notified = { to, at: i.now.toISOString() };
  return true;
}

export async function teamPass(graph: GraphHttp, i: TeamPassInput, base = "https://graph.microsoft.com/v1.0"): Promise<TeamPassResult> {
  const path = setupPath(i.anchor, "personen.json");
  let etag = i.knownEtag ?? null;
  let told: { to: string[]; at: string } | null = null;
  for (let attempt = 0; attempt < MAX_TRIES; attempt++) {
    let read;
    try {
      read = await readDoc(graph, path, attempt === 0 ? i.knownEtag : null);
    } catch (e) {
      appLog("warn", "personen", `personen.json nicht lesbar: HTTP ${isGraphError(e) ? e.status : 0} – letzter Stand bleibt`);
      return { etag, written: false, doc: null };
    }
    if (read.state === "unchanged") return { etag, written: false, doc: null };
    if (read.state === "damaged") {
      appLog("warn", "personen", "personen.json nicht lesbar: HTTP 200 – letzter Stand bleibt");
      return { etag, written: false, doc: null };
    }
    const doc: PeopleDoc = (read.doc as PeopleDoc | null) ?? { format: PEOPLE_FORMAT, people: {} };
    doc.people ??= {};
    const newer = Number(doc.format) > PEOPLE_FORMAT;
    const members = await teamMembers(graph, i.team.id);
    const changed = update(doc, i, new Set(members.map((m) => m.userId)));
    const notified = await notify(graph, base, doc, i, members.filter((m) => m.roles.includes("owner")).map((m) => m.userId), told);
    told = doc.people[i.me.id]?.request?.notified ?? told;
    if ((!changed && !notified) || newer) return { etag: read.etag, written: false, doc };
    const conflict = read.state === "absent" ? "?@microsoft.graph.conflictBehavior=fail" : "";
    const res = await graph.request({
      method: "PUT",
      path: `${path}:/content${conflict}`,
      headers: read.etag ? { "if-match": read.etag } : {},
      bodyText: JSON.stringify(doc, null, 2),
      contentType: "application/json",
    });
    if (ok(res.status)) return { etag: res.body?.eTag ?? res.headers.etag ?? null, written: true, doc };
    if (res.status !== 409 && res.status !== 412) {
      appLog("warn", "personen", `personen.json nicht geschrieben: HTTP ${res.status}`);
      return { etag: read.etag, written: false, doc };
    }
    etag = read.etag;
  }
  appLog("warn", "personen", "personen.json ändert sich gerade (4× 409/412) – nächster Abgleich");
  return { etag, written: false, doc: null };
}

// Adds a person to the team (as owner when promoting); the id must be a directory GUID.
export async function addToTeam(graph: GraphHttp, teamId: string, userId: string, owner: boolean, base = "https://graph.microsoft.com/v1.0"): Promise<boolean> {
  if (!GUID.test(userId)) {
    appLog("warn", "personen", `Aufnahme ins Firmenteam ${userId}: keine Verzeichnis-ID – übersprungen`);
    return false;
  }
  const res = await graph.request({
    method: "POST",
    path: `/teams/${encodePath(teamId)}/members`,
    body: { "@odata.type": "#microsoft.graph.aadUserConversationMember", roles: owner ? ["owner"] : [], "user@odata.bind": `${base}/users('${userId}')` },
  });
  appLog("info", "personen", `Aufnahme ins Firmenteam ${userId}: HTTP ${res.status}`);
  return ok(res.status) || res.status === 409;
}

export async function promoteInTeam(graph: GraphHttp, teamId: string, membershipId: string): Promise<boolean> {
  const res = await graph.request({ method: "PATCH", path: `/teams/${encodePath(teamId)}/members/${encodePath(membershipId)}`, body: { "@odata.type": "#microsoft.graph.aadUserConversationMember", roles: ["owner"] } });
  appLog("info", "personen", `Aufnahme ins Firmenteam ${membershipId} als Besitzer: HTTP ${res.status}`);
  return ok(res.status);
}
