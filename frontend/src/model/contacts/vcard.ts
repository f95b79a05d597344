// vCard reading (versions 2.1, 3.0 and 4.0, as each card's VERSION says) and writing (3.0).
//
//   file    = *card
//   card    = "BEGIN:VCARD" CRLF *line "END:VCARD" CRLF
//   line    = [group "."] name *(";" param) ":" value CRLF, folded: CRLF followed by a blank
//             (2.1 keeps the blank, 3.0 and 4.0 drop it); a quoted-printable value ending in "="
//             goes on in the next line (a soft break)
//   param   = "ENCODING=QUOTED-PRINTABLE" or bare "QUOTED-PRINTABLE" (2.1), "CHARSET=<label>" (2.1),
//             "VALUE=uri" (4.0: "tel:…" numbers), others ignored
//   value   = text with "\\", "\,", "\;" and "\n" escaped (2.1: only "\;"); compound values split
//             at bare ";"
//
// Written lines are folded at 75 octets of UTF-8, never inside a character.
import { unicodeMark, utf16Text } from "../../frame/unicodemark";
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

// Splits at the unescaped separator and undoes the escapes of each part; 2.1 escapes only ";".
export function splitValue(v: string, sep: string, v21 = false): string[] {
  const parts: string[] = [];
  let cur = "";
  for (let i = 0; i < v.length; i++) {
    const ch = v[i];
    if (ch === "\\" && i + 1 < v.length && (!v21 || v[i + 1] === ";")) {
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

// The first colon outside a quoted parameter value ends the name and parameters.
function valueStart(line: string): number {
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    if (line[i] === '"') quoted = !quoted;
    else if (line[i] === ":" && !quoted) return i;
  }
  return -1;
}

interface Head {
  prop: string;
  qp: boolean;
  charset?: string;
  uri: boolean;
}
function headOf(line: string): Head | null {
  const colon = valueStart(line);
  if (colon < 0) return null;
  const [name, ...params] = line.slice(0, colon).split(";");
  const h: Head = { prop: name.split(".").pop()!.trim().toUpperCase(), qp: false, uri: false };
  for (const p of params) {
    const [k, v = ""] = p.split("=", 2).map((x) => x.trim().replace(/^"|"$/g, ""));
    const key = k.toUpperCase();
    const val = v.toUpperCase();
    if ((key === "ENCODING" && val === "QUOTED-PRINTABLE") || key === "QUOTED-PRINTABLE") h.qp = true;
    else if (key === "CHARSET" && v) h.charset = v;
    else if (key === "VALUE" && val === "URI") h.uri = true;
  }
  return h;
}

// Windows-1252 by hand: some engines decode 0x80–0x9F of that label as control characters.
const CP1252 = "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ";
const windows1252 = (bytes: Uint8Array) => {
  let out = "";
  for (const b of bytes) out += b >= 0x80 && b < 0xa0 ? CP1252[b - 0x80] : String.fromCharCode(b);
  return out;
};
const decoderOf = (label: string | undefined): ((b: Uint8Array) => string) | null => {
  try {
    if (!label) return null;
    const d = new TextDecoder(label);
    return d.encoding === "windows-1252" ? windows1252 : (b) => d.decode(b);
  } catch {
    return null;
  }
};
const UTF8 = new TextDecoder("utf-8", { fatal: true });
const ASCII = new TextDecoder("utf-8");
// Bytes in the named charset; without one (or an unknown one) UTF-8, else Windows-1252, which
// is what programs write when they name none.
function decodeBytes(bytes: Uint8Array, charset?: string): string {
  const named = decoderOf(charset);
  if (named) return named(bytes);
  try {
    return UTF8.decode(bytes);
  } catch {
    return windows1252(bytes);
  }
}

function quotedPrintable(v: string): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < v.length; i++) {
    if (v[i] === "=" && /^[0-9A-Fa-f]{2}$/.test(v.slice(i + 1, i + 3))) {
      out.push(parseInt(v.slice(i + 1, i + 3), 16));
      i += 2;
    } else if (v[i] === "=" && i === v.length - 1) break;
    else for (const b of new TextEncoder().encode(v[i])) out.push(b);
  }
  return Uint8Array.from(out);
}

// A file's bytes as text, line by line: a line's charset is the one its parameters name (its
// folded continuations follow it); a line that names none is UTF-8, else Windows-1252.
export function vcardText(bytes: Uint8Array): string {
  // UTF-16 is one charset for the whole file; a CHARSET parameter inside it names nothing
  const wide = utf16Text(bytes, "BEGIN:VCARD");
  if (wide !== null) return wide;
  const out: string[] = [];
  let charset: string | undefined;
  let start = unicodeMark(bytes)?.skip ?? 0;
  while (start <= bytes.length) {
    let end = bytes.indexOf(0x0a, start);
    if (end < 0) end = bytes.length;
    const line = bytes.subarray(start, end);
    const ascii = ASCII.decode(line.subarray(0, 200).filter((b) => b < 0x80));
    const continued = line[0] === 0x20 || line[0] === 0x09;
    if (!continued) charset = headOf(ascii)?.charset;
    out.push(line.every((b) => b < 0x80) ? ASCII.decode(line) : decodeBytes(line, charset));
    start = end + 1;
  }
  return out.join("\n");
}

// Physical lines into logical ones: folds and quoted-printable soft breaks joined as the card's
// version says.
function logicalLines(input: string): { line: string; v21: boolean }[] {
  const out: { line: string; v21: boolean; qp: boolean }[] = [];
  let v21 = false;
  for (const raw of input.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n").split("\n")) {
    const last = out[out.length - 1];
    if (last?.qp && last.line.endsWith("=")) {
      last.line = last.line.slice(0, -1) + raw;
      continue;
    }
    if (last && /^[ \t]/.test(raw)) {
      last.line += last.v21 ? raw : raw.slice(1);
      continue;
    }
    const h = headOf(raw);
    if (h?.prop === "BEGIN") v21 = false;
    if (h?.prop === "VERSION") v21 = raw.slice(valueStart(raw) + 1).trim() === "2.1";
    out.push({ line: raw, v21, qp: !!h?.qp });
  }
  return out;
}

const emptyCard = (): Card => ({ name: "", organization: "", jobTitle: "", emails: [], phones: [], address: "", notes: "" });

// Cards of a text (or of a file's bytes); cards with neither name nor address are left out, one
// without name is named by its first address.
export function readCards(input: string | Uint8Array): Card[] {
  const cards: Card[] = [];
  let c: Card | null = null;
  let nameFromN = "";
  for (const { line, v21 } of logicalLines(typeof input === "string" ? input : vcardText(input))) {
    const h = headOf(line);
    if (!h) continue;
    const { prop } = h;
    const raw = line.slice(valueStart(line) + 1);
    const value = (h.qp ? decodeBytes(quotedPrintable(raw), h.charset) : raw).replace(/\r\n?/g, "\n");
    const text = () => splitValue(value, "", v21)[0];
    const parts = () => splitValue(value, ";", v21);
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
        c.name = text().trim();
        break;
      case "N": {
        const [family = "", given = ""] = parts().map((x) => x.trim());
        nameFromN = [given, family].filter(Boolean).join(" ");
        break;
      }
      case "ORG":
        c.organization = parts()[0].trim();
        break;
      case "TITLE":
        c.jobTitle = text().trim();
        break;
      case "EMAIL": {
        const e = text().trim().replace(/^mailto:/i, "").toLowerCase();
        if (e && !c.emails.includes(e)) c.emails.push(e);
        break;
      }
      case "TEL": {
        let p = text().trim();
        // a tel: URI (4.0) is its number; its parameters such as ";ext=" are dropped
        if (h.uri || /^tel:/i.test(p)) p = decodeURIComponentSafe(p.replace(/^tel:/i, "").split(";")[0]);
        if (p && !c.phones.includes(p)) c.phones.push(p);
        break;
      }
      case "ADR":
        c.address = parts()
          .flatMap((x) => x.split("\n"))
          .map((x) => x.trim())
          .filter(Boolean)
          .join(", ");
        break;
      case "NOTE":
        c.notes = text();
        break;
    }
  }
  return cards;
}

const decodeURIComponentSafe = (v: string) => {
  try {
    return decodeURIComponent(v);
  } catch {
    return v;
  }
};

export const looksLikeVcard = (t: string) => /^\s*BEGIN:VCARD/i.test(t.replace(/^\uFEFF/, ""));
