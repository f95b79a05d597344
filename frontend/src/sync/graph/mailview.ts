// What the mail view reads from Graph itself: one mail's HTML with its meeting and its inline
// pictures (fetched by batch, as data addresses), and the answer to a meeting invitation.
import { MAIL_HTML_MAX } from "../../frame/sanitize";
import type { GraphHttp } from "./http";
import { encodePath } from "./ids";
import { mailboxBase } from "./mailbox";
import { GraphError, graphBatch, graphGet, graphList } from "./requests";

export const MEETING_SELECT = "id,subject,start,end,isAllDay,location,responseStatus,responseRequested,isOrganizer,isCancelled,isOnlineMeeting,onlineMeeting,webLink,type,seriesMasterId";
const INLINE_MAX_BYTES = 5_000_000;
// The sanitiser's limit in characters, as bytes of Graph's answer (UTF-8 and JSON escapes).
export const MAIL_VIEW_BYTES = 3 * MAIL_HTML_MAX;
const INLINE_MAX = 40;

export interface Meeting {
  type: string;
  start: string | null;
  end: string | null;
  isAllDay: boolean;
  location: string;
  isOutOfDate: boolean;
  event: any | null;
}

export interface MailView {
  html: string;
  type: "html" | "text";
  // the body was past what the page reads: shown as the mail's text
  tooLarge?: boolean;
  hasAttachments: boolean;
  // content id and lower-case file name to a data address
  inline: Record<string, string>;
  meeting?: Meeting;
}

export async function loadMailView(graph: GraphHttp, mailbox: { base: string }, messageId: string): Promise<MailView> {
  const base = `${mailbox.base}/messages/${encodePath(messageId)}`;
  const prefer = { prefer: 'outlook.body-content-type="html"' };
  // a body past the sanitiser's limit is not even read: decoding it alone holds the page
  const first = await graph.request({ path: `${base}?$select=body,hasAttachments`, headers: prefer, maxBytes: MAIL_VIEW_BYTES });
  if (first.tooLarge && first.status >= 200 && first.status <= 299) return { html: "", type: "html", tooLarge: true, hasAttachments: false, inline: {} };
  if (first.status < 200 || first.status > 299) throw new GraphError(first, { method: "GET", path: `${base}?$select=body,hasAttachments` });
  let msg = first.body;
  let meeting: Meeting | undefined;
  if (/eventMessage/i.test(String(msg?.["@odata.type"] ?? ""))) {
    msg = await graphGet(graph, `${base}?$expand=microsoft.graph.eventMessage/event($select=${MEETING_SELECT})`, { prefer: `${prefer.prefer}, outlook.timezone="UTC"` });
    const ev = msg?.event ?? null;
    meeting = {
      type: String(msg?.meetingMessageType ?? "meetingRequest"),
      start: msg?.startDateTime?.dateTime ?? ev?.start?.dateTime ?? null,
      end: msg?.endDateTime?.dateTime ?? ev?.end?.dateTime ?? null,
      isAllDay: Boolean(msg?.isAllDay ?? ev?.isAllDay),
      location: String(msg?.location?.displayName ?? ev?.location?.displayName ?? ""),
      isOutOfDate: Boolean(msg?.isOutOfDate),
      event: ev,
    };
  }
  const body = msg?.body ?? {};
  const type = String(body.contentType ?? "text").toLowerCase() === "html" ? "html" : "text";
  const html = String(body.content ?? "");
  const inline: Record<string, string> = {};
  if (type === "html" && /cid:/i.test(html)) {
    const list = await graphList<any>(graph, `${base}/attachments?$select=id,name,contentType,size,isInline`);
    const wanted = list.filter((a) => (a.isInline || /^image\//i.test(a.contentType ?? "")) && (a.size ?? 0) <= INLINE_MAX_BYTES).slice(0, INLINE_MAX);
    const full = await graphBatch<any>(graph, wanted.map((a) => `${base}/attachments/${encodePath(a.id)}`));
    full.forEach((f, i) => {
      if (!f?.contentBytes) return;
      const data = `data:${f.contentType || wanted[i].contentType || "application/octet-stream"};base64,${f.contentBytes}`;
      if (f.contentId) inline[String(f.contentId).replace(/^<|>$/g, "")] = data;
      if (f.name ?? wanted[i].name) inline[String(f.name ?? wanted[i].name).toLowerCase()] = data;
    });
  }
  return { html, type, hasAttachments: Boolean(msg?.hasAttachments), inline, ...(meeting ? { meeting } : {}) };
}

// A content id found in the map, or by the file name it starts with ("plan.png@01D…").
export function inlineFor(inline: Record<string, string>, cid: string): string | undefined {
  const id = cid.replace(/^<|>$/g, "");
  if (inline[id]) return inline[id];
  const at = id.indexOf("@");
  return at > 0 ? inline[id.slice(0, at).toLowerCase()] : undefined;
}

export type MeetingAnswer = "accept" | "tentativelyAccept" | "decline";

export async function respondToMeeting(graph: GraphHttp, mailbox: { base: string }, eventId: string, action: MeetingAnswer): Promise<void> {
  const path = `${mailbox.base}/events/${encodePath(eventId)}/${action}`;
  const res = await graph.request({ method: "POST", path, body: { sendResponse: true } });
  if (res.status < 200 || res.status > 299) {
    const msg = res.body?.error?.message;
    throw new Error(msg ? String(msg) : `HTTP ${res.status}`);
  }
}

/** The bytes of one attachment of a mail, as base64 (for filing it into a project). */
export async function loadAttachmentBytes(graph: GraphHttp, mailbox: { base: string }, messageId: string, attachmentId: string): Promise<string> {
  const a = await graphGet<{ contentBytes?: string }>(graph, `${mailbox.base}/messages/${encodePath(messageId)}/attachments/${encodePath(attachmentId)}`);
  if (typeof a?.contentBytes !== "string") throw new Error("Anhang ohne Inhalt");
  return a.contentBytes;
}

// A filed mail's attachment that the mail does not carry, from its own or the shared mailbox.
export function filedAttachmentBytes(
  graph: GraphHttp | null,
  mailboxes: readonly { id: string; kind?: unknown; address?: unknown }[],
  f: { mail: { mailboxId: string; graph?: { id?: string } }; attachment: { graph?: { id?: string } } },
): Promise<string> {
  if (!graph || !f.mail.graph?.id || !f.attachment.graph?.id) return Promise.reject(new Error("kein Abgleich"));
  const box = mailboxes.find((b) => b.id === f.mail.mailboxId);
  return loadAttachmentBytes(graph, { base: box?.kind === "shared" ? mailboxBase(String(box.address)) : "/me" }, f.mail.graph.id, f.attachment.graph.id);
}
