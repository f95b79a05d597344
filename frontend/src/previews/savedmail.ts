// Saved mails read into one shape: a .msg's texts by the code page the message declares, an
// .eml's by its parts' charsets (the MIME reader's own, then the HTML's meta tag).
import PostalMime from "postal-mime";

import { codePageLabel, declaredText } from "./charset";

export async function readEml(bytes: Uint8Array) {
  const m = await PostalMime.parse(bytes, { attachmentEncoding: "arraybuffer" });
  return {
    from: m.from,
    to: m.to ?? [],
    cc: m.cc ?? [],
    subject: m.subject ?? "",
    date: m.date ?? "",
    html: m.html ?? null,
    text: m.text ?? null,
    attachments: m.attachments
      .filter((a) => a.disposition !== "inline" || !a.contentId)
      .map((a) => ({ name: a.filename ?? "", mime: a.mimeType, bytes: new Uint8Array(a.content as ArrayBuffer) })),
    inline: m.attachments
      .filter((a) => a.contentId)
      .map((a) => ({ cid: a.contentId!.replace(/^<|>$/g, ""), mime: a.mimeType, bytes: new Uint8Array(a.content as ArrayBuffer) })),
  };
}

export async function readMsg(b: Uint8Array) {
  const { default: MsgReader } = await import("@kenjiuno/msgreader");
  let reader = new MsgReader(b.slice().buffer);
  let d = reader.getFileData();
  if (d.error) throw new Error(d.error);
  // texts of one byte a character are in the message's code page: read again with it
  const cp = codePageLabel(d.internetCodepage ?? d.messageCodepage);
  if (cp && cp !== "utf-16le" && cp !== "utf-16be") {
    reader = new MsgReader(b.slice().buffer);
    reader.parserConfig = { ansiEncoding: cp };
    try {
      d = reader.getFileData();
    } catch {
      // a code page the reader cannot decode: the texts as first read
      reader = new MsgReader(b.slice().buffer);
      d = reader.getFileData();
    }
  }
  const rcpt = (kind: string) =>
    (d.recipients ?? []).filter((r) => (r.recipType ?? "to") === kind).map((r) => ({ name: r.name, address: r.smtpAddress ?? r.email }));
  const html = d.bodyHtml ?? (d.html ? declaredText(d.html, [cp], true) : null);
  const files = (d.attachments ?? []).map((a) => ({ a, data: reader.getAttachment(a) }));
  return {
    from: { name: d.senderName, address: d.senderSmtpAddress ?? d.senderEmail },
    to: rcpt("to"),
    cc: rcpt("cc"),
    subject: d.subject ?? "",
    date: d.messageDeliveryTime ?? d.clientSubmitTime ?? "",
    html,
    text: d.body ?? null,
    attachments: files.filter((f) => !f.a.pidContentId).map((f) => ({ name: f.data.fileName, mime: f.a.attachMimeTag ?? "", bytes: f.data.content })),
    inline: files.filter((f) => f.a.pidContentId).map((f) => ({ cid: f.a.pidContentId!, mime: f.a.attachMimeTag ?? "", bytes: f.data.content })),
  };
}
