// Graph messages as mail records, and older mails fetched on demand added to the state.
import type { AppState, Rec } from "../../state/store";
import { zonedDay } from "../graph/days";
import { idFromGraph } from "../graph/ids";
import { extProp, IN_REPLY_TO, REFERENCES } from "../graph/mailbox";

const addr = (r: any) => ({ name: String(r?.emailAddress?.name ?? ""), email: String(r?.emailAddress?.address ?? "").toLowerCase() });
const list = (v: any) => (Array.isArray(v) ? v.map(addr) : []);
export const propOf = (g: any, id: string): string | undefined => (g.singleValueExtendedProperties ?? []).find((p: any) => String(p.id ?? "").toLowerCase() === id.toLowerCase())?.value;
const angleIds = (text: string | undefined) => (text ? (text.match(/<[^<>\s]+>/g) ?? []) : []);

// A mail's text is kept up to this length: a body of many megabytes would be written, compared
// and searched at every pull; the whole mail stays in Outlook.
export const MAIL_TEXT_MAX = 1_000_000;

const DROPPED = new Set(["script", "style", "head", "title", "template", "noscript"]);
const BLOCKS = new Set(["p", "div", "tr", "li", "ul", "ol", "table", "blockquote", "h1", "h2", "h3", "h4", "h5", "h6"]);
const CELLS = new Set(["td", "th"]);
const NAMED: Record<string, string> = {
  amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0", auml: "ä", ouml: "ö", uuml: "ü", Auml: "Ä", Ouml: "Ö", Uuml: "Ü", szlig: "ß",
  euro: "€", copy: "©", reg: "®", trade: "™", sect: "§", deg: "°", ndash: "–", mdash: "—", hellip: "…", bull: "•", middot: "·", shy: "\u00ad",
  laquo: "«", raquo: "»", bdquo: "„", ldquo: "“", rdquo: "”", lsquo: "‘", rsquo: "’", sbquo: "‚", eacute: "é", egrave: "è", agrave: "à", times: "×",
};
const ENTITY = /&(#[xX][0-9a-fA-F]{1,6}|#\d{1,7}|[a-zA-Z]{2,8});/g;
const decode = (s: string) =>
  s.indexOf("&") < 0
    ? s
    : s.replace(ENTITY, (all, body: string) => {
        if (body[0] !== "#") return NAMED[body] ?? NAMED[body.toLowerCase()] ?? all;
        const n = body[1] === "x" || body[1] === "X" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
        return n > 0 && n <= 0x10ffff && !(n >= 0xd800 && n <= 0xdfff) ? String.fromCodePoint(n) : all;
      });
const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
// blank, slash or ">" end a tag's name
const endsName = (c: number) => c === 32 || c === 9 || c === 10 || c === 13 || c === 12 || c === 47 || c === 62;

// The plain text of an HTML body in one forward pass, without a markup parser and without
// backtracking patterns (a mail's HTML is outside input): script, style and head text dropped,
// line breaks for <br> and at the start and end of blocks (a paragraph's or a list item's end tag
// may be left out), a tab between a row's cells, entities decoded, at most `max` characters. A tag
// left open at the end drops the rest, as a browser's parser does.
export function htmlToText(html: string, max = MAIL_TEXT_MAX): string {
  const out: string[] = [];
  const n = html.length;
  let size = 0;
  let lastPut = "\n";
  const put = (t: string) => {
    if (!t) return;
    out.push(t);
    size += t.length;
    lastPut = t[t.length - 1];
  };
  let i = 0;
  while (i < n && size < max) {
    const lt = html.indexOf("<", i);
    if (lt < 0) {
      put(decode(html.slice(i, i + max - size + 16)));
      break;
    }
    if (lt > i) put(decode(html.slice(i, Math.min(lt, i + max - size + 16))));
    i = lt;
    const c1 = html.charCodeAt(i + 1);
    if (html.startsWith("<!--", i)) {
      const end = html.indexOf("-->", i + 4);
      if (end < 0) break;
      i = end + 3;
      continue;
    }
    if (c1 === 33 || c1 === 63) {
      // <!doctype …>, <?…>: up to the next ">"
      const end = html.indexOf(">", i + 2);
      if (end < 0) break;
      i = end + 1;
      continue;
    }
    const closing = c1 === 47;
    const from = closing ? i + 2 : i + 1;
    if (!isLetter(html.charCodeAt(from))) {
      put("<");
      i += 1;
      continue;
    }
    // the tag's name, then its end: ">" outside quoted attribute values
    let j = from;
    while (j < n && !endsName(html.charCodeAt(j))) j++;
    const name = html.slice(from, j).toLowerCase();
    let quote = 0;
    let last = 0;
    for (; j < n; j++) {
      const c = html.charCodeAt(j);
      if (quote) {
        if (c === quote) quote = 0;
        continue;
      }
      if (c === 62) break;
      if ((c === 34 || c === 39) && last === 61) quote = c;
      if (c !== 32 && c !== 9 && c !== 10 && c !== 13) last = c;
    }
    if (j >= n) break;
    i = j + 1;
    if (name === "br") put("\n");
    else if (lastPut !== "\n" && BLOCKS.has(name)) put("\n");
    else if (!closing && lastPut !== "\n" && CELLS.has(name)) put("\t");
    else if (!closing && DROPPED.has(name) && html.charCodeAt(j - 1) !== 47) {
      // raw text up to its end tag; without one the rest belongs to it
      const re = new RegExp(`</${name}[\\s/>]`, "ig");
      re.lastIndex = i;
      const m = re.exec(html);
      const end = m ? html.indexOf(">", m.index) : -1;
      if (end < 0) break;
      i = end + 1;
    }
  }
  return out.join("").slice(0, max).replace(/\r\n?/g, "\n").replace(/\n{3,}/g, "\n\n");
}

export function mailFromGraph(m: any, mailbox: Rec, folderId: string): Rec {
  const content = String(m.body?.content ?? "");
  const body = m.body?.contentType === "html" ? htmlToText(content) : content.slice(0, MAIL_TEXT_MAX);
  const from = addr(m.from ?? m.sender);
  const out = Boolean(m.isDraft) || from.email === String(mailbox.address ?? "").toLowerCase();
  const cc = list(m.ccRecipients);
  const bcc = list(m.bccRecipients);
  const categories = Array.isArray(m.categories) && m.categories.length ? [...m.categories] : undefined;
  const item = propOf(m, extProp("TolvenarItem"));
  const references = [...new Set([...angleIds(propOf(m, IN_REPLY_TO)), ...angleIds(propOf(m, REFERENCES))])].filter((r) => r !== m.internetMessageId);
  return {
    id: idFromGraph("m", m.id),
    mailboxId: mailbox.id,
    folderId,
    conversationId: String(m.conversationId ?? m.id),
    direction: out ? "out" : "in",
    from,
    to: list(m.toRecipients),
    ...(cc.length ? { cc } : {}),
    ...(bcc.length ? { bcc } : {}),
    subject: String(m.subject ?? ""),
    body: body.replace(/\r\n/g, "\n").trim(),
    date: String((out ? m.sentDateTime : m.receivedDateTime) ?? m.receivedDateTime ?? ""),
    read: Boolean(m.isRead),
    done: m.flag?.flagStatus === "complete",
    flagged: m.flag?.flagStatus === "flagged",
    ...(m.flag?.flagStatus === "flagged" && zonedDay(m.flag?.dueDateTime) ? { flagDue: zonedDay(m.flag.dueDateTime)! } : {}),
    ...(categories ? { categories } : {}),
    attachments: (Array.isArray(m.attachments) ? m.attachments : []).map((a: any) => ({ id: idFromGraph("att", a.id), name: String(a.name ?? ""), mime: String(a.contentType || "application/octet-stream"), size: Number(a.size ?? 0), inline: Boolean(a.isInline), graph: { id: a.id } })),
    ...(m.isDraft ? { isDraft: true } : {}),
    ...(m.internetMessageId ? { internetMessageId: m.internetMessageId } : {}),
    ...(item === "own" || item === "merged" ? { item } : {}),
    ...(references.length ? { references } : {}),
    graph: { id: m.id, etag: m.changeKey, webUrl: m.webLink },
  };
}

// Adds fetched older mails; mails already present by Graph id are skipped. A mail added to a
// project's folder assigns its conversation when it has none yet and the mail is no draft.
export function addOlderMails(d: AppState, mailboxId: string, folderId: string, messages: any[]): number {
  const mailbox = d.mailboxes.find((b) => b.id === mailboxId);
  if (!mailbox) return 0;
  const known = new Set(d.mails.map((m) => m.graph?.id).filter(Boolean));
  const folder = d.mailFolders.find((f) => f.id === folderId);
  let n = 0;
  for (const g of messages) {
    if (!g?.id || known.has(g.id) || g["@removed"]) continue;
    const rec = mailFromGraph(g, mailbox, folderId);
    d.mails.push(rec);
    known.add(g.id);
    n += 1;
    if (folder?.projectId && !rec.isDraft && !d.conversations[rec.conversationId]) d.conversations[rec.conversationId] = folder.projectId;
  }
  return n;
}
