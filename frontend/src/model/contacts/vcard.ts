// vCard 3.0 reading and writing of contacts.
//
//   file    = *card
//   card    = "BEGIN:VCARD" CRLF *line "END:VCARD" CRLF
//   line    = [group "."] name *(";" param) ":" value CRLF, folded: CRLF followed by a blank
//   value   = text with "\\", "\,", "\;" and "\n" escaped; compound values split at bare ";"
//
// Written lines are folded at 75 octets of UTF-8, never inside a character.
import { splitName, type Contact } from "./records";

export const FOLD_OCTETS = 75;

export interface Card {
  name: string;
  organization: string;
  jobTitle: string;
  emails: string[];
  phones: string[];
  address: string;
  notes: string;
}

// ---- writing -----------------------------------------------------------------------------------

export const escapeText = (v: string) => v.replace(/\\/g, "\\\\").replace(/,/g, "\\,").replace(/;/g, "\\;").replace(/\r\n|\r|\n/g, "\\n");

const utf8Length = (cp: number) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);

// A line cut into pieces of at most 75 octets (the continuation's leading blank counted).
export function foldLine(line: string): string {
  const out: string[] = [];
  let cur = "";
  let octets = 0;
  for (const ch of line) {
    const n = utf8Length(ch.codePointAt(0)!);
    if (octets + n > FOLD_OCTETS) {
      out.push(cur);
      cur = " ";
      octets = 1;
    }
    cur += ch;
    octets += n;
  }
  out.push(cur);
  return out.join("\r\n");
}

export function writeCard(c: Pick<Contact, "name" | "organization" | "jobTitle" | "emails" | "phones" | "address" | "notes">): string {
  const { given, family } = splitName(c.name);
  const lines = ["BEGIN:VCARD", "VERSION:3.0", `N:${escapeText(family)};${escapeText(given)};;;`, `FN:${escapeText(c.name)}`];
  if (c.organization) lines.push(`ORG:${escapeText(c.organization)}`);
  if (c.jobTitle) lines.push(`TITLE:${escapeText(c.jobTitle)}`);
  (c.emails ?? []).forEach((e, i) => lines.push(`EMAIL;TYPE=INTERNET${i === 0 ? ",PREF" : ""}:${escapeText(e)}`));
  (c.phones ?? []).forEach((p, i) => lines.push(`${i === 0 ? "TEL;TYPE=WORK,VOICE" : "TEL;TYPE=CELL"}:${escapeText(p)}`));
  if (c.address) lines.push(`ADR;TYPE=WORK:;;${escapeText(c.address.split(/\s*,\s*/).join("\n"))};;;;`);
  if (c.notes) lines.push(`NOTE:${escapeText(c.notes)}`);
  lines.push("END:VCARD");
  return lines.map(foldLine).join("\r\n") + "\r\n";
}

export const writeCards = (cs: Parameters<typeof writeCard>[0][]) => cs.map(writeCard).join("");

// ---- reading -----------------------------------------------------------------------------------

// Splits at the unescaped separator and undoes the escapes of each part.
export function splitValue(v: string, sep: string): string[] {
  const parts: string[] = [];
  let cur = "";
  for (let i = 0; i < v.length; i++) {
    const ch = v[i];
    if (ch === "\\" && i + 1 < v.length) {
      const next = v[++i];
      cur += next === "n" || next === "N" ? "\n" : next;
    } else if (ch === sep) {
      parts.push(cur);
      cur = "";
    } else cur += ch;
  }
  parts.push(cur);
  return parts;
}
const text = (v: string) => splitValue(v, "")[0];

// The first colon outside a quoted parameter value ends the name and parameters.
function valueStart(line: string): number {
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    if (line[i] === '"') quoted = !quoted;
    else if (line[i] === ":" && !quoted) return i;
  }
  return -1;
}

const emptyCard = (): Card => ({ name: "", organization: "", jobTitle: "", emails: [], phones: [], address: "", notes: "" });

// Cards of a text; cards with neither name nor address are left out, one without name is named
// by its first address.
export function readCards(input: string): Card[] {
  const lines = input.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n").replace(/\n[ \t]/g, "").split("\n");
  const cards: Card[] = [];
  let c: Card | null = null;
  let nameFromN = "";
  for (const line of lines) {
    const colon = valueStart(line);
    if (colon < 0) continue;
    const head = line.slice(0, colon).split(";");
    const prop = head[0].split(".").pop()!.trim().toUpperCase();
    const value = line.slice(colon + 1);
    if (prop === "BEGIN" && value.trim().toUpperCase() === "VCARD") {
      c = emptyCard();
      nameFromN = "";
      continue;
    }
    if (!c) continue;
    switch (prop) {
      case "END":
        if (!c.name) c.name = nameFromN || c.emails[0] || "";
        if (c.name || c.emails.length) cards.push(c);
        c = null;
        break;
      case "FN":
        c.name = text(value).trim();
        break;
      case "N": {
        const [family = "", given = ""] = splitValue(value, ";").map((x) => x.trim());
        nameFromN = [given, family].filter(Boolean).join(" ");
        break;
      }
      case "ORG":
        c.organization = splitValue(value, ";")[0].trim();
        break;
      case "TITLE":
        c.jobTitle = text(value).trim();
        break;
      case "EMAIL": {
        const e = text(value).trim().toLowerCase();
        if (e && !c.emails.includes(e)) c.emails.push(e);
        break;
      }
      case "TEL": {
        const p = text(value).trim();
        if (p && !c.phones.includes(p)) c.phones.push(p);
        break;
      }
      case "ADR":
        c.address = splitValue(value, ";")
          .flatMap((x) => x.split("\n"))
          .map((x) => x.trim())
          .filter(Boolean)
          .join(", ");
        break;
      case "NOTE":
        c.notes = text(value);
        break;
    }
  }
  return cards;
}

export const looksLikeVcard = (t: string) => /^\s*BEGIN:VCARD/i.test(t.replace(/^\uFEFF/, ""));
