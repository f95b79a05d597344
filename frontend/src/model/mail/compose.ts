// The composer's rules without the screen: the checks before sending (in their order), the
// forgotten-attachment scanner, and the placeholders left without a value.
import { cleanSubject, type Address, type Mail } from "./records";

// The first line of quoted history: a header line with an address, a quote mark, a separator
// before an original or forwarded message, or an "Am … schrieb:" / "On … wrote:" line.
const QUOTED = [
  /^\s*(von|from):.*@/i,
  /^\s*>/,
  /^\s*-{2,}.*(original message|ursprüngliche nachricht|weitergeleitete nachricht|forwarded message)/i,
  // German mailers put the sender after "schrieb"
  /^\s*(am|on)\s.*\s(schrieb|wrote)(\s.*)?:\s*$/i,
];

export function ownText(body: string, signature = ""): string {
  const lines = body.replace(/\r\n?/g, "\n").split("\n");
  const cut = lines.findIndex((l) => QUOTED.some((re) => re.test(l)));
  let text = (cut < 0 ? lines : lines.slice(0, cut)).join("\n");
  const sig = signature.trim();
  if (sig) text = text.split(sig).join("\n");
  return text;
}

const PHRASES = ["anbei", "im anhang", "siehe anhang", "als anhang", "in der anlage", "als anlage", "siehe anlage", "angehängt", "anhängend", "beigefügt", "beiliegend", "attached", "attaching", "attachment", "attachments", "enclosed"];
const edge = (inner: string) => `(?<![\\p{L}\\p{N}])(?:${inner})(?![\\p{L}\\p{N}])`;
const ATTACH_WORD = new RegExp(edge([...PHRASES.map((p) => p.replace(/ /g, "\\s+")), "hänge(?:\\s+[^\\s]+){0,5}?\\s+an"].join("|")), "iu");

// The words of the own text that promise an attachment, or null.
export function forgottenAttachment(body: string, signature = ""): string | null {
  const m = ATTACH_WORD.exec(ownText(body, signature));
  return m ? m[0].replace(/\s+/g, " ") : null;
}

const ADDRESS = /^[^\s@<>()[\],;:"]+@[^\s@<>()[\],;:"]+\.[^\s@<>()[\],;:".]{2,}$/;
export const validAddress = (email: string) => ADDRESS.test(email.trim());

const PLACEHOLDER = /(\\?)f\{([^{}]{0,200})\}/g;
// Placeholders still written out in the text (not escaped with a backslash).
export function openPlaceholders(...texts: string[]): string[] {
  const out: string[] = [];
  for (const t of texts)
    for (const m of t.matchAll(PLACEHOLDER)) {
      if (!m[1] && !out.includes(m[2])) out.push(m[2]);
    }
  return out;
}

export type SendCheck =
  | { kind: "noRecipient" }
  | { kind: "invalidAddress"; email: string }
  | { kind: "placeholders"; list: string[] }
  | { kind: "attachment"; word: string }
  | { kind: "ok" };

export interface CheckOptions {
  // the forgotten-attachment question was asked once in this composer already
  attachmentAsked?: boolean;
  signature?: string;
}

// The first check that stops sending, in the fixed order: recipients, placeholders, attachment.
export function sendCheck(m: Pick<Mail, "to" | "subject" | "body" | "attachments"> & { cc?: Address[]; bcc?: Address[] }, o: CheckOptions = {}): SendCheck {
  const all = [...m.to, ...(m.cc ?? []), ...(m.bcc ?? [])];
  if (!all.length) return { kind: "noRecipient" };
  const bad = all.find((a) => !validAddress(a.email));
  if (bad) return { kind: "invalidAddress", email: bad.email };
  const list = openPlaceholders(m.subject, m.body);
  if (list.length) return { kind: "placeholders", list };
  if (!o.attachmentAsked && !m.attachments.length) {
    const word = forgottenAttachment(m.body, o.signature);
    if (word) return { kind: "attachment", word };
  }
  return { kind: "ok" };
}

// Addresses typed into a recipient field: separated by commas or semicolons, "Name <a@b>" or bare.
export function parseAddresses(text: string): Address[] {
  return [...text.matchAll(/(?:"[^"]*"|[^;,\n"])+/g)]
    .map((p) => p[0].trim())
    .filter(Boolean)
    .map((p) => {
      const m = /^(.*?)\s*<([^<>]+)>$/.exec(p);
      return m ? { name: m[1].replace(/^"|"$/g, "").trim(), email: m[2].trim() } : { name: "", email: p };
    });
}

// Where the signature of a mailbox is kept: a preference that follows the person.
export const signatureKey = (mailboxId: string) => `mail.signature.${mailboxId}`;

// The file name of a mail saved as a message file.
export const emlFileName = (subject: string) => `${(cleanSubject(subject) || "mail").replace(/[\\/:*?"<>|]+/g, "_").slice(0, 80)}.eml`;

// A mail as a message file for forwarding as an attachment; header values lose line breaks so
// no text of the mail can add a header.
export function mailAsEml(m: Pick<Mail, "from" | "to" | "subject" | "body" | "date"> & { cc?: Address[] }): string {
  const h = (v: string) => v.replace(/[\r\n]+/g, " ");
  const list = (l: Address[]) => l.map((a) => h(a.name ? `${a.name} <${a.email}>` : a.email)).join(", ");
  const lines = [`From: ${list([m.from])}`, `To: ${list(m.to)}`, ...(m.cc?.length ? [`Cc: ${list(m.cc)}`] : []), `Subject: ${h(m.subject)}`, `Date: ${new Date(m.date).toUTCString()}`, "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit", "", m.body.replace(/\r?\n/g, "\r\n")];
  return lines.join("\r\n");
}

export function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
