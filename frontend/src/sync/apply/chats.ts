// Teams channels and chats of the pull with their messages: replies flattened, system messages
// other than calls skipped, reactions as emoji, Teams markup turned into text, inline images,
// files and cards; pending records stay, channels and chats that are gone leave with their messages.
import { translate } from "../../frame/texts/texte";
import { htmlText } from "../../model/notes/convert";
import type { AppState, Rec } from "../../state/store";

type Obj = Record<string, any>;
import { canonical } from "../engine/queue";
import { idFromGraph } from "../graph/ids";
import type { Snapshot } from "../graph/pull";
import { personFor } from "./people";
import "./texts";

const REACTIONS: Record<string, string> = { like: "👍", heart: "❤️", laugh: "😆", surprised: "😮", sad: "😢", angry: "😡" };
const CARD_TYPES = ["application/vnd.microsoft.card.adaptive", "application/vnd.microsoft.card.hero", "application/vnd.microsoft.card.thumbnail", "application/vnd.microsoft.teams.card.o365connector"];
const MEETING = /https:\/\/teams\.microsoft\.com\/l\/meetup-join\/[^\s"'<>]+/;
const HOSTED = /\/hostedContents\/[^/]+\/\$value$/;
const CHAT_LIMIT = 300;

const attrOf = (tag: string, name: string) => new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, "i").exec(tag)?.slice(2).find((x) => x !== undefined) ?? "";
const httpUrl = (u: unknown) => (typeof u === "string" && /^https?:\/\//i.test(u) ? u : "");
const hostOf = (u: string) => {
  try {
    return new URL(u).hostname.replace(/^www\./, "");
  } catch {
    return u;
  }
};
const parseJson = (v: unknown): Obj | null => {
  if (v && typeof v === "object") return v as Obj;
  try {
    return typeof v === "string" ? JSON.parse(v) : null;
  } catch {
    return null;
  }
};
const hostedImage = (src: string) => /^https:\/\/graph\.microsoft\.com\/(v1\.0|beta)\/(chats|teams)\//.test(src) && HOSTED.test(src);

// Teams' body: emoji tags by their alt text, attachment tags gone, hosted images as inline attachments.
function bodyOf(g: Obj): { text: string; images: Obj[] } {
  const raw = String(g.body?.content ?? "");
  if (g.body?.contentType !== "html") return { text: raw.trim(), images: [] };
  const images: Obj[] = [];
  let html = raw.replace(/<emoji\b[^>]*>[\s\S]*?<\/emoji\s*>|<emoji\b[^>]*\/?>/gi, (tag) => attrOf(tag, "alt"));
  html = html.replace(/<attachment\b[^>]*>[\s\S]*?<\/attachment\s*>|<attachment\b[^>]*\/?>/gi, "");
  html = html.replace(/<img\b[^>]*>/gi, (tag) => {
    const src = attrOf(tag, "src");
    if (!hostedImage(src)) return tag;
    images.push({ id: idFromGraph("att", src), name: attrOf(tag, "alt") || `${translate("teams.image")} ${images.length + 1}`, url: src, inline: true });
    return "";
  });
  return { text: htmlText(html), images };
}

function cardOf(a: Obj): Obj | null {
  const c = parseJson(a.content);
  if (!c) return null;
  const texts = (c.body ?? []).filter((b: Rec) => b?.type === "TextBlock").map((b: Rec) => String(b.text ?? ""));
  const title = String(c.title ?? texts[0] ?? c.summary ?? "");
  const text = String(c.text ?? c.subtitle ?? texts.slice(c.title ? 0 : 1).join("\n") ?? "");
  const actions = [...(c.actions ?? []), ...(c.buttons ?? []), ...(c.potentialAction ?? [])]
    .map((x: Rec) => ({ title: String(x.title ?? x.name ?? ""), url: httpUrl(x.url ?? x.value ?? x.targets?.[0]?.uri) }))
    .filter((x) => x.title && x.url);
  const url = httpUrl(c.tap?.value) || httpUrl(c.selectAction?.url);
  return { kind: "card", ...(title ? { title } : {}), ...(text ? { text } : {}), ...(url ? { url } : {}), ...(actions.length ? { actions } : {}) };
}

const systemOf = (g: Rec): string | null => {
  const t = String(g.eventDetail?.["@odata.type"] ?? "");
  return t.endsWith("callStartedEventMessageDetail") ? "callStarted" : t.endsWith("callEndedEventMessageDetail") ? "callEnded" : null;
};

// The record of a Graph message, or null for messages the workspace does not show.
export function messageOf(d: AppState, g: Rec, channelId: string, parentGraphId: string | null, count: (c: string) => void, pinned?: Obj | null): Rec | null {
  const system = g.messageType === "systemEventMessage" ? systemOf(g) : null;
  if (g.messageType && g.messageType !== "message" && !system) return null;
  const user = g.from?.user;
  const author = user?.id ? personFor(d, user.id, user.displayName, undefined, () => count("people")).id : "";
  const deleted = !!g.deletedDateTime;
  const m: Rec = { id: idFromGraph("msg", g.id), channelId, authorId: author, text: "", at: String(g.createdDateTime ?? ""), reactions: [], attachments: [] };
  const parent = parentGraphId ?? g.replyToId;
  if (parent) m.parentId = idFromGraph("msg", parent);
  if (g.lastEditedDateTime) m.edited = true;
  if (system) m.system = system;
  if (deleted) m.deleted = true;
  else {
    const { text, images } = bodyOf(g);
    m.text = text;
    const files = (g.attachments ?? [])
      .filter((a: Rec) => a.contentType === "reference")
      .map((a: Rec) => ({ id: idFromGraph("att", String(a.id ?? a.contentUrl)), name: String(a.name || decodeURIComponent(String(a.contentUrl ?? "").split("/").pop() ?? "")), url: String(a.contentUrl ?? ""), graph: { extra: { share: "1" } } }));
    m.attachments = [...images, ...files];
    const cards: Obj[] = (g.attachments ?? []).filter((a: Rec) => CARD_TYPES.includes(a.contentType)).map(cardOf).filter((c: Obj | null): c is Obj => !!c);
    const raw = String(g.body?.content ?? "");
    const meeting = MEETING.exec(raw)?.[0];
    if (meeting) cards.push({ kind: "meeting", url: meeting.replace(/&amp;/g, "&") });
    const links = [...new Set(text.match(/https?:\/\/[^\s<>"')\]]+/g) ?? [])].filter((u) => !MEETING.test(u)).slice(0, 3);
    for (const url of links) cards.push({ kind: "link", title: hostOf(url), url });
    if (cards.length) m.cards = cards;
  }
  const byReaction = new Map<string, string[]>();
  for (const r of g.reactions ?? []) {
    const emoji = REACTIONS[r.reactionType] ?? String(r.reactionType ?? "");
    const uid = r.user?.user?.id;
    if (!emoji || !uid) continue;
    const list = byReaction.get(emoji) ?? [];
    const pid = personFor(d, uid, r.user?.user?.displayName, undefined, () => count("people")).id;
    if (!list.includes(pid)) list.push(pid);
    byReaction.set(emoji, list);
  }
  m.reactions = [...byReaction].map(([emoji, userIds]) => ({ emoji, userIds }));
  if (pinned) m.pinned = pinned;
  m.graph = { id: g.id, ...(g.etag ? { etag: String(g.etag) } : {}), ...(g.webUrl ? { webUrl: g.webUrl } : {}) };
  return m;
}

function putRecord(list: Rec[], next: Rec, pending: Set<string>, count: () => void, keep: string[] = []): Rec {
  const had = list.find((r) => r.id === next.id || (r.graph?.id && r.graph.id === next.graph?.id));
  if (!had) {
    list.push(next);
    count();
    return next;
  }
  if (pending.has(had.id)) return had;
  const merged: Obj = { ...next, id: had.id };
  for (const k of keep) if (had[k] !== undefined && merged[k] === undefined) merged[k] = had[k];
  if (canonical(merged) !== canonical(had)) {
    for (const k of Object.keys(had)) delete had[k];
    Object.assign(had, merged);
    count();
  }
  return had;
}

function putMessages(d: AppState, channel: Rec, list: Rec[], pending: Set<string>, count: (c: string) => void, pins?: Map<string, Obj>): void {
  const flat: [Rec, string | null][] = [];
  for (const g of list) {
    flat.push([g, null]);
    for (const r of g.replies ?? []) flat.push([r, g.id]);
  }
  for (const [g, parent] of flat) {
    const old = d.chat.find((x) => x.graph?.id === g.id);
    const pinned = pins ? (pins.get(g.id) ?? null) : (old?.pinned ?? null);
    const m = messageOf(d, g, channel.id, parent, count, pinned);
    if (m) putRecord(d.chat, m, pending, () => count("chat"), ["sendError", "forwardedFrom", "replyTo"]);
  }
}

function dropChannels(d: AppState, gone: Set<string>, count: (c: string) => void) {
  if (!gone.size) return;
  d.channels = d.channels.filter((c) => !gone.has(c.id));
  d.chat = d.chat.filter((m) => !gone.has(m.channelId));
  count("channels");
}

export function applyChannels(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void): void {
  if (!snap.channels) return;
  const teamId = snap.team?.id ?? (d.graph as Rec | undefined)?.teamId;
  const teamPeople = d.people.filter((p) => (p.msRoles ?? []).some((r: string) => r === "team-owner" || r === "team-member")).map((p) => p.id);
  const seen = new Set<string>();
  for (const t of snap.channels) {
    for (const g of t.channels) {
      seen.add(g.id);
      const had = d.channels.find((c) => c.graph?.id === g.id);
      const extra: Obj = { teamId: t.teamId, ...(t.primaryId === g.id ? { primary: "1" } : {}), ...(g.membershipType && g.membershipType !== "standard" ? { membership: g.membershipType } : {}) };
      const next: Rec = { id: had?.id ?? idFromGraph("ch", g.id), kind: "channel", name: String(g.displayName ?? ""), memberIds: had?.memberIds ?? (t.teamId === teamId && teamPeople.length ? teamPeople : [d.me]), graph: { ...(had?.graph ?? {}), id: g.id, webUrl: g.webUrl, extra } };
      if (had?.projectId) next.projectId = had.projectId;
      delete next.graph.conflict;
      const c = putRecord(d.channels, next, pending, () => count("channels"));
      const messages = t.messages[g.id];
      if (messages) putMessages(d, c, messages, pending, count);
    }
  }
  // channels of teams read that no longer hold them, and of teams I left
  const read = new Set(snap.channels.map((t) => t.teamId));
  const joined = snap.teams ? new Set(snap.teams.map((t) => t.id)) : null;
  const gone = d.channels.filter((c) => c.kind === "channel" && c.graph?.id && !pending.has(c.id) && ((read.has(c.graph.extra?.teamId) && !seen.has(c.graph.id)) || (joined && c.graph.extra?.teamId && !joined.has(c.graph.extra.teamId))));
  dropChannels(d, new Set(gone.map((c) => c.id)), count);
}

const realMessage = (g: Rec) => (!g.messageType || g.messageType === "message") && !g.deletedDateTime;

export function applyChats(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void): void {
  if (!snap.chats) return;
  const taken = new Set<string>();
  for (const g of snap.chats.chats) {
    const messages = snap.chats.messages[g.id];
    const meeting = g.chatType === "meeting";
    const had = d.channels.find((c) => c.graph?.id === g.id);
    // a meeting chat with nothing but system events is no conversation
    if (meeting && !(messages ?? []).some(realMessage) && !had) continue;
    taken.add(g.id);
    const members: Rec[] = (g.members ?? []).filter((m: Rec) => m.userId).map((m: Rec) => personFor(d, m.userId, m.displayName, m.email, () => count("people")));
    const others = members.filter((p) => p.id !== d.me).map((p) => String(p.name ?? "")).filter(Boolean);
    const joinUrl = g.onlineMeetingInfo?.joinWebUrl;
    const next: Rec = {
      id: had?.id ?? idFromGraph("chat", g.id),
      kind: "chat",
      name: String(g.topic ?? "").trim() || others.join(", ") || "Chat",
      memberIds: members.map((p) => p.id),
      graph: { ...(had?.graph ?? {}), id: g.id, webUrl: g.webUrl, extra: { ...(meeting ? { chatType: "meeting" } : {}), ...(joinUrl ? { joinUrl } : {}) } },
    };
    if (had?.projectId) next.projectId = had.projectId;
    delete next.graph.conflict;
    const c = putRecord(d.channels, next, pending, () => count("channels"));
    const pinList = snap.chats.pinned[g.id];
    const pins = pinList ? new Map<string, Obj>(pinList.map((p: Obj) => [String(p.message?.id ?? p.id), { by: d.me, at: String(p.message?.createdDateTime ?? "") }])) : undefined;
    if (messages) putMessages(d, c, messages, pending, count, pins);
  }
  // a complete list: chats no longer in it are gone
  if (snap.chats.chats.length < CHAT_LIMIT) {
    const gone = d.channels.filter((c) => c.kind === "chat" && c.graph?.id && !taken.has(c.graph.id) && !pending.has(c.id));
    dropChannels(d, new Set(gone.map((c) => c.id)), count);
  }
}
