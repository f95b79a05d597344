// What the chat view reads: channel lists and names, mentions, read marks and unread counts,
// the history's order, window and grouping, history search and Teams links.
import { isDraft } from "immer";
import type { AppState, Rec, StateStore } from "../../state/store";
import { keepIndexWarm } from "../../state/warm";

type Person = Rec;
import { translate } from "../../frame/texts/texte";
import { BEFORE_MARK, COMPACT_MS, FIRST_RENDER, type Attachment, type Channel, type Message } from "./records";
import { compareText, dateFormat } from "../../frame/dates/format";

const numeric = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export const channelsOf = (s: AppState) => s.channels as unknown as Channel[];
export const messagesOf = (s: AppState) => s.chat as unknown as Message[];
// A channel's messages in the list's order, grouped once per list: the channel list asks each
// channel's read mark and unread messages, which scanned every message once per channel.
const byChannel = new WeakMap<Message[], Map<string, Message[]>>();
export function messagesIn(s: AppState, channelId: string): Message[] {
  const all = messagesOf(s);
  // a draft's list changes under the same identity
  if (isDraft(all)) return all.filter((m) => m.channelId === channelId);
  let groups = byChannel.get(all);
  if (!groups) {
    groups = new Map();
    for (const m of all) {
      const g = groups.get(m.channelId);
      if (g) g.push(m);
      else groups.set(m.channelId, [m]);
    }
    byChannel.set(all, groups);
  }
  return groups.get(channelId) ?? [];
}
const teamId = (s: AppState) => (s.graph as Rec | undefined)?.teamId as string | undefined;
const extra = (c: Channel) => (c.graph?.extra ?? {}) as { teamId?: string; primary?: boolean; chatType?: string; joinUrl?: string };

export function companyChannels(s: AppState): Channel[] {
  const team = teamId(s);
  const archived = new Set((s.doraduza as Rec[]).filter((p) => p.archived).map((p) => p.id));
  return channelsOf(s)
    .filter((c) => c.kind === "channel" && (!team || !extra(c).teamId || extra(c).teamId === team) && !(c.projectId && archived.has(c.projectId)))
    .sort((a, b) => Number(!!extra(b).primary) - Number(!!extra(a).primary) || numeric.compare(displayName(s, a), displayName(s, b)));
}

// Channels by team: the company team first, then by team name.
export function channelGroups(s: AppState): { teamId: string; name: string; channels: Channel[] }[] {
  const team = teamId(s) ?? "";
  const names = new Map<string, string>(((s.graph as Rec | undefined)?.joinedTeams ?? []).map((t: Rec) => [t.id, t.displayName ?? t.name ?? ""]));
  const groups = new Map<string, Channel[]>();
  for (const c of channelsOf(s)) {
    if (c.kind !== "channel") continue;
    const id = extra(c).teamId ?? team;
    groups.set(id, [...(groups.get(id) ?? []), c]);
  }
  const nameOf = (id: string) => (id === team ? s.company.teamName || s.company.name : (names.get(id) ?? ""));
  return [...groups.entries()]
    .map(([id, list]) => ({ teamId: id, name: nameOf(id), channels: list.sort((a, b) => Number(!!extra(b).primary) - Number(!!extra(a).primary) || numeric.compare(displayName(s, a), displayName(s, b))) }))
    .sort((a, b) => Number(b.teamId === team) - Number(a.teamId === team) || numeric.compare(a.name, b.name));
}

const lastActivity = (s: AppState, c: Channel) => messagesIn(s, c.id).reduce((m, x) => (x.at > m ? x.at : m), "");

export const myChats = (s: AppState): Channel[] =>
  channelsOf(s)
    .filter((c) => c.kind === "chat" && c.memberIds.includes(s.me))
    .map((c) => [c, lastActivity(s, c)] as const)
    .sort((a, b) => compareText(b[1], a[1]))
    .map(([c]) => c);

export const myChannels = (s: AppState): Channel[] => companyChannels(s).filter((c) => c.memberIds.includes(s.me));

const personName = (s: AppState, id: string) => s.people.find((p) => p.id === id)?.name ?? "";

export function displayName(s: AppState, c: Channel): string {
  if (c.kind === "channel") {
    if (extra(c).primary && c.name === "General") return translate("teams.general");
    return c.name || ((s.doraduza as Rec[]).find((p) => p.id === c.projectId)?.name ?? "");
  }
  if (extra(c).chatType === "meeting") return c.name;
  const others = c.memberIds.filter((id) => id !== s.me).map((id) => personName(s, id)).filter(Boolean);
  const everyone = c.memberIds.map((id) => personName(s, id));
  if (c.name && c.memberIds.length > 2 && !everyone.includes(c.name)) return c.name;
  return others.join(", ") || c.name;
}

// Where a message goes, for the synchronisation log.
export function placeText(s: AppState, c: Channel): string {
  if (c.kind === "channel") return `${s.company.teamName || s.company.name} › ${displayName(s, c)}`;
  return `Chat ${displayName(s, c)}`;
}

const firstName = (p: Person) => String(p.name ?? "").split(/\s+/)[0] ?? "";
const isLetter = (ch: string | undefined) => !!ch && /\p{L}/u.test(ch);

// The people a text mentions: "@" and the full or the first name, not followed by a letter;
// the longest matching name wins at each place.
export function mentionsIn(text: string, people: Person[]): { person: Person; from: number; to: number }[] {
  const names = people.flatMap((p) => [String(p.name ?? ""), firstName(p)].filter(Boolean).map((name) => ({ person: p, name }))).sort((a, b) => b.name.length - a.name.length);
  const out: { person: Person; from: number; to: number }[] = [];
  const lower = text.toLowerCase();
  for (let i = lower.indexOf("@"); i >= 0; i = lower.indexOf("@", i + 1)) {
    const hit = names.find(({ name }) => lower.startsWith(name.toLowerCase(), i + 1) && !isLetter(text[i + 1 + name.length]));
    if (hit) out.push({ person: hit.person, from: i, to: i + 1 + hit.name.length });
  }
  return out;
}

// The start of the most recent working day; today counts only from 09:30 local time.
export function defaultReadMark(now: Date): Date {
  const d = new Date(now);
  const startsToday = d.getHours() * 60 + d.getMinutes() >= 9 * 60 + 30;
  if (!startsToday) d.setDate(d.getDate() - 1);
  while (d.getDay() === 0 || d.getDay() === 6) d.setDate(d.getDate() - 1);
  d.setHours(0, 0, 0, 0);
  return d;
}

// Times of messages and marks compared as times: Teams writes them with and without fractions.
export const timeOf = (iso: string | undefined) => {
  const t = Date.parse(iso ?? "");
  return Number.isNaN(t) ? -Infinity : t;
};
export const isLater = (a: string | undefined, b: string | undefined) => timeOf(a) > timeOf(b);

// The times of a channel's messages, read once per list of them: each channel's badge compares
// every message with its read mark at each render.
const timesOf = new WeakMap<Message[], Float64Array>();
function messageTimes(list: Message[]): Float64Array {
  let times = timesOf.get(list);
  if (!times || times.length !== list.length) timesOf.set(list, (times = Float64Array.from(list, (m) => timeOf(m.at))));
  return times;
}

// Groups the store's message list by channel with each message's time when the page is idle
// after a change of it, a slice at a time: the chat tab's first render read the times of every
// message of the large sample's channels (about 30 ms) for its badges.
interface Warming {
  groups: Map<string, Message[]>;
  times: Map<string, number[]>;
}
export const keepChatIndexWarm = (st: Pick<StateStore, "getState" | "subscribe">, slice = 5_000): (() => void) =>
  keepIndexWarm<Message, Warming>(st, {
    member: "chat",
    has: (all) => byChannel.has(all as Message[]),
    start: () => ({ groups: new Map(), times: new Map() }),
    into: (w, all, from, to) => {
      for (let i = from; i < to; i++) {
        const m = all[i];
        const g = w.groups.get(m.channelId);
        if (g) g.push(m), w.times.get(m.channelId)!.push(timeOf(m.at));
        else w.groups.set(m.channelId, [m]), w.times.set(m.channelId, [timeOf(m.at)]);
      }
    },
    done: (all, w) => {
      byChannel.set(all as Message[], w.groups);
      for (const [id, g] of w.groups) timesOf.set(g, Float64Array.from(w.times.get(id)!));
    },
    slice,
  });

// The read mark: the stored one, else the working day's start; my own later message moves it.
export function readMark(s: AppState, channelId: string, stored: unknown, now: Date): string {
  let mark = typeof stored === "string" && stored ? stored : defaultReadMark(now).toISOString();
  let at = timeOf(mark);
  const list = messagesIn(s, channelId);
  const times = messageTimes(list);
  list.forEach((m, i) => {
    if (m.authorId === s.me && !m.deleted && times[i] > at) (mark = m.at), (at = times[i]);
  });
  return mark;
}

export function unread(s: AppState, channelId: string, mark: string): Message[] {
  const at = timeOf(mark);
  const list = messagesIn(s, channelId);
  const times = messageTimes(list);
  return list.filter((m, i) => m.authorId !== s.me && !m.deleted && times[i] > at);
}

export function mentionsOfMe(s: AppState, list: Message[]): Message[] {
  const me = s.people.find((p) => p.id === s.me);
  if (!me) return [];
  const full = String(me.name ?? "").toLowerCase();
  const first = firstName(me).toLowerCase();
  return list.filter((m) => {
    const t = m.text.toLowerCase();
    return (!!full && t.includes(`@${full}`)) || (!!first && t.includes(`@${first}`));
  });
}

// Roots in time order, each followed by its replies in time order.
export function history(s: AppState, channelId: string): { root: Message; replies: Message[] }[] {
  const list = [...messagesIn(s, channelId)].sort((a, b) => compareText(a.at, b.at));
  const replies = new Map<string, Message[]>();
  for (const m of list) if (m.parentId) replies.set(m.parentId, [...(replies.get(m.parentId) ?? []), m]);
  return list.filter((m) => !m.parentId).map((root) => ({ root, replies: replies.get(root.id) ?? [] }));
}

// The first rendered root: 20 before the highlighted or first unread one, 80 at first.
export function firstWindow(count: number, anchor: number): [number, number] {
  if (anchor < 0) return [Math.max(0, count - FIRST_RENDER), count];
  const from = Math.max(0, anchor - BEFORE_MARK);
  return [from, Math.min(count, from + FIRST_RENDER)];
}

export function isCompact(prev: { root: Message; replies: Message[] } | undefined, m: Message): boolean {
  if (!prev) return false;
  const p = prev.root;
  if (p.authorId !== m.authorId || p.deleted || prev.replies.length) return false;
  const a = new Date(p.at);
  const b = new Date(m.at);
  return a.toDateString() === b.toDateString() && b.getTime() - a.getTime() < COMPACT_MS && b.getTime() >= a.getTime();
}

export function dayHeader(at: string, now: Date, locale: string): string {
  const d = new Date(at);
  const day = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((day(now) - day(d)) / 86400000);
  if (diff === 0) return translate("common.today");
  if (diff === 1) return translate("common.yesterday");
  return dateFormat(locale, { weekday: "long", day: "numeric", month: "long", ...(d.getFullYear() !== now.getFullYear() ? { year: "numeric" } : {}) }).format(d);
}

// Undeleted messages whose text, replies or attachment names hold the query.
export function searchHistory(s: AppState, channelId: string, query: string): Set<string> {
  const q = query.trim().toLowerCase();
  const hits = new Set<string>();
  if (!q) return hits;
  for (const { root, replies } of history(s, channelId)) {
    const texts = [root, ...replies].filter((m) => !m.deleted).flatMap((m) => [m.text, ...(m.attachments ?? []).map((a) => a.name)]);
    if (texts.some((t) => t.toLowerCase().includes(q))) hits.add(root.id);
  }
  return hits;
}

const TEAMS_HOSTS = ["teams.microsoft.com", "teams.live.com", "teams.cloud.microsoft"];

export type TeamsLink = { file: string } | { thread: string; message?: string } | null;

// A Teams web address: a file link when it carries an http(s) objectUrl, else the thread (and
// message) it names.
export function parseTeamsLink(text: string): TeamsLink {
  let u: URL;
  try {
    u = new URL(text.trim());
  } catch {
    return null;
  }
  if (u.protocol !== "https:" || !TEAMS_HOSTS.includes(u.hostname.toLowerCase())) return null;
  const object = u.searchParams.get("objectUrl");
  if (object && /^https?:\/\//i.test(object)) return { file: object };
  const parts = u.pathname.split("/").filter(Boolean).map((p) => {
    try {
      return decodeURIComponent(p);
    } catch {
      return p;
    }
  });
  if (parts[0] !== "l") return null;
  if ((parts[1] === "channel" || parts[1] === "chat") && parts[2] && parts[2] !== "0") return { thread: parts[2] };
  if (parts[1] === "message" && parts[2] && parts[2] !== "0") return { thread: parts[2], ...(parts[3] ? { message: parts[3] } : {}) };
  return null;
}

// The channel or chat of a thread id: by Graph id, or by the "19:<local id>@thread.(tacv2|v2)" form.
export function findThread(s: AppState, thread: string): Channel | undefined {
  const t = thread.toLowerCase();
  return channelsOf(s).find((c) => {
    const gid = String(c.graph?.id ?? "").toLowerCase();
    if (gid && gid === t) return true;
    const suffix = c.kind === "channel" ? "tacv2" : "v2";
    return t === `19:${c.id.toLowerCase()}@thread.${suffix}`;
  });
}

export interface DemoReply {
  authorId: string;
  // after the message; the typing shows 2.2 s before
  delayMs: number;
  text: string;
}

const REPLY_RULES: [RegExp, string][] = [
  [/schaffst|kannst|könntest|hast du|machst/i, "chat.sureILlDoIt"],
  [/plan|zeichn|entwurf|layout/i, "chat.iLlTakeALook"],
  [/\b(montag|dienstag|mittwoch|donnerstag|freitag|samstag|sonntag|heute|morgen|\d{1,2}\.\d{1,2}\.?)/i, "chat.worksForMeItS"],
];
const FOUND = /datei|liegt|abgelegt|hochgeladen|anbei/i;

// Demo mode: the people a message mentions (or the other one of a two-person chat, on a
// question) answer, at most two, by the message's words.
export function demoReplies(s: AppState, m: Message, random: () => number = Math.random): DemoReply[] {
  const channel = channelsOf(s).find((c) => c.id === m.channelId);
  if (!channel || m.authorId !== s.me) return [];
  let who = [...new Set(mentionsIn(m.text, s.people).map((x) => x.person.id))].filter((id) => id !== s.me);
  if (!who.length && channel.kind === "chat" && channel.memberIds.length === 2 && m.text.includes("?")) who = channel.memberIds.filter((id) => id !== s.me);
  const rule = REPLY_RULES.find(([re]) => re.test(m.text));
  const text = rule ? translate(rule[1]) : FOUND.test(m.text) ? "Danke, hab's gefunden 👍" : translate("chat.gotItILlTake");
  return who.slice(0, 2).map((authorId, n) => ({ authorId, delayMs: 3500 + 2500 * n + Math.round(random() * 1500), text }));
}

// Files of a project's storage a message can carry, newest first.
export function projectFiles(s: AppState, projectId: string, limit = 30): Rec[] {
  const roots = new Set((s.fileRoots as Rec[]).filter((r) => r.kind === "project" && r.projectId === projectId).map((r) => r.id));
  return (s.files as Rec[])
    .filter((f) => roots.has(f.rootId) && f.kind === "file" && !f.trashedAt && !f.deleted && !f.hidden)
    .sort((a, b) => Number(b.modifiedAt ? new Date(b.modifiedAt).getTime() : 0) - Number(a.modifiedAt ? new Date(a.modifiedAt).getTime() : 0))
    .slice(0, limit);
}

// A stored file as an attachment: one that lives in a drive goes as a reference (drive and item
// ids, its address), the others by name and size as a file from the computer does.
export function storedAttachment(f: Rec, id: string): Attachment {
  const g = (f.graph ?? {}) as { id?: string; etag?: string; webUrl?: string; extra?: { driveId?: string } };
  const base: Attachment = { id, name: String(f.name), ...(f.size !== undefined ? { size: Number(f.size) } : {}), ...(f.mime ? { mime: String(f.mime) } : {}) };
  return g.id && g.extra?.driveId && typeof g.webUrl === "string" && /^https:\/\//i.test(g.webUrl) ? { ...base, driveId: g.extra.driveId, itemId: g.id, url: g.webUrl, ...(g.etag ? { etag: g.etag } : {}) } : base;
}
