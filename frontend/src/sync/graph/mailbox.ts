// Reading a mailbox: its folders with their well-known names, mail deltas inside the read window
// with saved delta links, partial answers completed, attachment lists; older mails, search and
// attachment content on demand.
import { appLog } from "../../frame/log";
import { translate } from "../../frame/texts/texte";
import type { GraphHttp } from "./http";
import { encodePath } from "./ids";
import { GraphError, graphBatch, graphDelta, graphGet, graphList, isGraphError, type DeltaResult } from "./requests";
import { append } from "../../frame/lists";

export const MSG_SELECT =
  "id,conversationId,parentFolderId,subject,body,from,toRecipients,ccRecipients,bccRecipients,receivedDateTime,sentDateTime,isRead,isDraft,flag,categories,hasAttachments,changeKey,webLink,internetMessageId";
export const FIRST_MAIL_WINDOW_DAYS = 30;
// The window read in step: on the desktop 120 days, on phones 30; the very first read is shorter.
export const MAIL_WINDOW_DAYS = 120;
export const PHONE_MAIL_WINDOW_DAYS = 30;
export const mailWindowOf = (phone: boolean) => ({ mailWindowDays: phone ? PHONE_MAIL_WINDOW_DAYS : MAIL_WINDOW_DAYS, firstMailWindowDays: FIRST_MAIL_WINDOW_DAYS });
export const MAIL_PROPS_VERSION = 3;
export const PROPERTY_SET = "{6f1c2b7e-8a4d-4f1e-9c3a-2b5d7e9f1a10}";

export const extProp = (name: string) => `String ${PROPERTY_SET} Name ${name}`;
export const IN_REPLY_TO = "String 0x1042";
export const REFERENCES = "String 0x1039";

export function expandProps(ids: string[]): string {
  return `singleValueExtendedProperties($filter=${ids.map((id) => `id eq '${id}'`).join(" or ")})`;
}
export const MAIL_PROPS = expandProps([extProp("TolvenarId"), extProp("TolvenarProject"), extProp("TolvenarItem"), IN_REPLY_TO, REFERENCES]);

const USED = ["inbox", "sentitems", "drafts", "archive", "deleteditems"];
const SKIPPED = ["junkemail", "outbox", "conversationhistory", "syncissues", "conflicts", "localfailures", "serverfailures", "scheduled", "searchfolders", "clutter"];

export interface Kv {
  get(key: string): Promise<any>;
  set(key: string, value: unknown): Promise<void>;
}

// The pull's key-value store in the page's local storage ("tolvenar-graph:"; null removes).
export function localKv(storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> = globalThis.localStorage): Kv {
  const k = (key: string) => `tolvenar-graph:${key}`;
  return {
    async get(key) {
      const raw = storage.getItem(k(key));
      if (raw === null) return null;
      try {
        return JSON.parse(raw);
      } catch {
        return null;
      }
    },
    async set(key, value) {
      if (value === null || value === undefined) storage.removeItem(k(key));
      else storage.setItem(k(key), JSON.stringify(value));
    },
  };
}

export async function registerDeltaKey(kv: Kv, key: string): Promise<void> {
  const keys: string[] = (await kv.get("deltaKeys")) ?? [];
  if (!keys.includes(key)) await kv.set("deltaKeys", [...keys, key]);
}

export interface Mailbox {
  base: string; // "/me" or "/users/<address>"
  kind: "personal" | "shared";
  address: string;
  userId?: string | null;
  displayName?: string | null;
}

export interface MailFolder {
  id: string;
  displayName: string;
  parentFolderId: string | null;
  childFolderCount?: number;
  wellKnown?: string;
  skipped?: boolean;
}

export interface MailboxRead extends Mailbox {
  folders: MailFolder[];
  messages: Record<string, DeltaResult>;
  windowStart: string;
  windowDays: number;
  categories: any[] | null;
  workingHours: any | null;
  // folders whose read failed or broke off: their mails are not all in this read
  incomplete?: string[];
}

export interface MailWindow {
  mailWindowDays: number;
  firstMailWindowDays?: number;
}

export const mailboxBase = (address: string | null) => (address ? `/users/${encodePath(address)}` : "/me");

const FOLDER_Q = "$top=100&$select=id,displayName,parentFolderId,childFolderCount";

export async function readMailbox(graph: GraphHttp, kv: Kv, box: Mailbox, win: MailWindow, now = Date.now()): Promise<MailboxRead> {
  const b = box.base;
  // 1: folders, breadth first
  const folders: MailFolder[] = await graphList(graph, `${b}/mailFolders?${FOLDER_Q}`, undefined, Infinity);
  for (let i = 0; i < folders.length; i++) {
    const f = folders[i];
    if ((f.childFolderCount ?? 0) > 0) append(folders, (await graphList<MailFolder>(graph, `${b}/mailFolders/${encodePath(f.id)}/childFolders?${FOLDER_Q}`, undefined, Infinity)));
  }
  // 2: well-known names
  const names = [...USED, ...SKIPPED];
  const known = await graphBatch<{ id: string }>(graph, names.map((n) => `${b}/mailFolders/${n}?$select=id`));
  const nameOf = new Map<string, string>();
  known.forEach((k, i) => k?.id && nameOf.set(k.id, names[i]));
  const byId = new Map(folders.map((f) => [f.id, f]));
  const skippedId = (id: string | null, depth = 0): boolean => {
    if (!id || depth > 50) return false;
    const n = nameOf.get(id);
    if (n && SKIPPED.includes(n)) return true;
    return skippedId(byId.get(id)?.parentFolderId ?? null, depth + 1);
  };
  for (const f of folders) {
    const n = nameOf.get(f.id);
    if (n) f.wellKnown = n;
    if (skippedId(f.id)) f.skipped = true;
  }
  // 3: the window
  const addr = box.address.toLowerCase();
  const deltaKey = `delta:${addr}`;
  let saved: Record<string, string> | null = await kv.get(deltaKey);
  const savedWindow: number | null = await kv.get(`mailWindow:${addr}`);
  const props: number | null = await kv.get(`mailProps:${addr}`);
  const kindText = box.kind === "personal" ? "eigen" : "geteilt";
  if (saved && props !== MAIL_PROPS_VERSION) {
    appLog("info", "abgleich", `Postfach ${kindText}: Mail-Eigenschaften v${props ?? 0} – Fenster einmal neu gelesen`);
    saved = null;
  }
  if (saved && (savedWindow ?? 0) < win.mailWindowDays) saved = null;
  // only a mailbox never read starts with the short window; after it, the whole window is read
  // once and then kept in step by its delta links
  const first = win.firstMailWindowDays ?? FIRST_MAIL_WINDOW_DAYS;
  const never = savedWindow === null || savedWindow === undefined;
  const days = saved ? (savedWindow ?? win.mailWindowDays) : never && first > 0 ? Math.min(win.mailWindowDays, first) : win.mailWindowDays;
  const windowStart = new Date(now - days * 86400_000).toISOString().replace(/\.\d{3}Z$/, "Z");
  // 4–6: per folder
  const messages: Record<string, DeltaResult> = {};
  const links: Record<string, string> = {};
  const readable = folders.filter((f) => !f.skipped);
  let failed = 0;
  const incomplete: string[] = [];
  for (const f of readable) {
    const start = `${b}/mailFolders/${encodePath(f.id)}/messages/delta?$select=${MSG_SELECT}&$filter=receivedDateTime+ge+${windowStart}`;
    const headers = { prefer: "odata.maxpagesize=100" };
    try {
      let d: DeltaResult;
      try {
        d = await graphDelta(graph, `${start}&$expand=${MAIL_PROPS}`, saved?.[f.id], headers);
      } catch (e) {
        if (!isGraphError(e) || e.status !== 400) throw e;
        d = await graphDelta(graph, start, null, headers);
      }
      messages[f.id] = d;
      links[f.id] = d.deltaLink;
      if (d.broken) incomplete.push(f.id);
      if (d.broken) appLog("warn", "abgleich", `Postfach ${kindText}: Ordner nach ${d.items.length + d.removed.length} Mails abgebrochen – der nächste Abgleich liest ab dort weiter`);
    } catch (e) {
      if (isGraphError(e) && e.status === 401) throw e;
      failed += 1;
      incomplete.push(f.id);
      // the next read goes on where this folder's last one ended
      if (saved?.[f.id]) links[f.id] = saved[f.id];
      appLog("warn", "abgleich", `Postfach ${kindText}: Ordner nicht gelesen (${isGraphError(e) ? e.status : "?"})`);
    }
  }
  if (readable.length && failed === readable.length) throw new Error(translate("sync.mailboxUnreadable", { count: failed }));
  const all = Object.values(messages).flatMap((d) => d.items);
  const filled = await fillPartialMessages(graph, b, all);
  if (filled.partial) appLog("info", "abgleich", `Mails mit Teilantwort im Delta: ${filled.partial}, nachgeladen: ${filled.filled}`);
  await attachAttachmentLists(graph, b, all);
  // 7: links, window and property version
  await kv.set(deltaKey, links);
  await kv.set(`mailWindow:${addr}`, days);
  await kv.set(`mailProps:${addr}`, MAIL_PROPS_VERSION);
  for (const key of [deltaKey, `mailWindow:${addr}`, `mailProps:${addr}`]) await registerDeltaKey(kv, key);
  appLog("info", "abgleich", `Postfach ${kindText}: ${all.length} Mails in ${Object.keys(messages).length}/${folders.length} Ordnern, Fenster ${days} Tage`);
  // 8: categories and working hours
  let categories: any[] | null = null;
  try {
    categories = await graphList(graph, `${b}/outlook/masterCategories`);
  } catch {
    // categories are optional
  }
  let workingHours: any = null;
  if (box.kind === "personal") {
    try {
      workingHours = (await graphGet(graph, `${b}/mailboxSettings`))?.workingHours ?? null;
    } catch (e) {
      if (isGraphError(e) && e.status === 401) throw e;
    }
  }
  return { ...box, folders, messages, windowStart, windowDays: days, categories, workingHours, ...(incomplete.length ? { incomplete } : {}) };
}

const partial = (m: any) => !m["@removed"] && (m.subject === undefined || m.from === undefined || m.receivedDateTime === undefined);

// Completes delta items that came without subject, sender or date.
export async function fillPartialMessages(graph: GraphHttp, base: string, items: any[]): Promise<{ partial: number; filled: number }> {
  const todo = items.filter(partial);
  if (!todo.length) return { partial: 0, filled: 0 };
  const full = await graphBatch(graph, todo.map((m) => `${base}/messages/${encodePath(m.id)}?$select=${MSG_SELECT}`));
  let filled = 0;
  full.forEach((f, i) => {
    if (!f) return;
    Object.assign(todo[i], f);
    filled += 1;
  });
  return { partial: todo.length, filled };
}

async function attachAttachmentLists(graph: GraphHttp, base: string, items: any[]): Promise<void> {
  const withAtt = items.filter((m) => m.hasAttachments && !m["@removed"]);
  if (!withAtt.length) return;
  const lists = await graphBatch<{ value: any[] }>(graph, withAtt.map((m) => `${base}/messages/${encodePath(m.id)}/attachments?$select=id,name,contentType,size,isInline`));
  lists.forEach((l, i) => {
    if (l) withAtt[i].attachments = l.value ?? [];
  });
}

export async function pullOlderMessages(graph: GraphHttp, mailbox: Pick<Mailbox, "base">, folderId: string, before: string, limit = 1000): Promise<any[]> {
  const path = `${mailbox.base}/mailFolders/${encodePath(folderId)}/messages?$select=${MSG_SELECT}&$filter=receivedDateTime+lt+${before}&$orderby=receivedDateTime+desc&$top=${Math.min(100, limit)}`;
  const items = (await graphList(graph, path, undefined, limit)).slice(0, limit);
  await attachAttachmentLists(graph, mailbox.base, items);
  return items;
}

export interface MailHit {
  id: string;
  subject: string;
  from: string;
  at: string;
  webLink: string;
}

export async function searchMailbox(graph: GraphHttp, mailbox: Pick<Mailbox, "base">, text: string, top = 25): Promise<MailHit[]> {
  const clean = text.replace(/["\\]/g, " ").trim();
  if (!clean) return [];
  const q = `$search=${encodeURIComponent(`"${clean}"`)}&$top=${top}&$select=id,subject,from,receivedDateTime,webLink`;
  const page = await graphGet(graph, `${mailbox.base}/messages?${q}`);
  return ((page?.value ?? []) as any[]).map((m) => ({
    id: m.id,
    subject: m.subject ?? "",
    from: m.from?.emailAddress?.name || m.from?.emailAddress?.address || "",
    at: m.receivedDateTime ?? "",
    webLink: m.webLink ?? "",
  }));
}

export async function attachmentContent(graph: GraphHttp, mailbox: Pick<Mailbox, "base">, messageId: string, attachmentId: string, progress?: (done: number, total: number) => void): Promise<string> {
  const path = `${mailbox.base}/messages/${encodePath(messageId)}/attachments/${encodePath(attachmentId)}/$value`;
  const res = await graph.request({ path, responseType: "base64", onProgress: progress });
  if (res.status < 200 || res.status > 299) throw new GraphError(res, { method: "GET", path });
  return res.body ?? "";
}
