// A shared mail's MIME copy as the pull reads it: the text and the HTML of the message (any
// structure, transfer encoding and charset), its attachments listed, its inline pictures as data
// addresses. The HTML stays markup to be sanitised at display, never shown as it comes.
import { keepMailView, sharedViewKey } from "../../model/mail/htmlcache";

export interface SharedMailFile {
  text: string;
  html: string | null;
  attachments: { name: string; mime: string; size: number }[];
}

const INLINE_MAX_BYTES = 5_000_000;

function toBase64(b: Uint8Array): string {
  let s = "";
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
  return btoa(s);
}

export function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// Parses the copy; its HTML goes where the mail view finds it ("shared:<mail id>").
export async function readSharedMail(bytes: Uint8Array, mailId: string): Promise<SharedMailFile> {
  const { default: PostalMime } = await import("postal-mime");
  const m = await PostalMime.parse(bytes, { attachmentEncoding: "arraybuffer" });
  const parts = m.attachments ?? [];
  const inline: Record<string, string> = {};
  for (const a of parts) {
    const size = (a.content as ArrayBuffer).byteLength;
    if (!a.contentId || !/^image\//i.test(a.mimeType) || size > INLINE_MAX_BYTES) continue;
    inline[a.contentId.replace(/^<|>$/g, "")] = `data:${a.mimeType};base64,${toBase64(new Uint8Array(a.content as ArrayBuffer))}`;
  }
  const html = m.html ?? null;
  const attachments = parts.filter((a) => !(a.contentId && a.disposition === "inline")).map((a) => ({ name: a.filename ?? "", mime: a.mimeType || "application/octet-stream", size: (a.content as ArrayBuffer).byteLength }));
  if (html) await keepMailView(sharedViewKey(mailId), { html, type: "html", hasAttachments: attachments.length > 0, inline });
  return { text: m.text ?? "", html, attachments };
}
