// The mail search text: field prefixes in German or English, quoted phrases, dates; the parser,
// its writer in the user's language, and the test of one mail against a parsed search.
import type { Lang } from "../../frame/texts/texte";
import type { Mail } from "./records";

export type MailState = "unread" | "read" | "flagged";

export interface MailQuery {
  from: string[];
  to: string[];
  subject: string[];
  category: string[];
  attachment: boolean;
  is: MailState[];
  // calendar days "YYYY-MM-DD", both bounds exclusive
  after: string | null;
  before: string | null;
  words: string[];
}

export const emptyQuery = (): MailQuery => ({ from: [], to: [], subject: [], category: [], attachment: false, is: [], after: null, before: null, words: [] });

type Field = "from" | "to" | "subject" | "category" | "has" | "is" | "after" | "from-day" | "before" | "until";
const PREFIX: Record<string, Field> = {
  von: "from",
  from: "from",
  an: "to",
  to: "to",
  cc: "to",
  betreff: "subject",
  subject: "subject",
  kategorie: "category",
  category: "category",
  hat: "has",
  has: "has",
  ist: "is",
  is: "is",
  nach: "after",
  after: "after",
  ab: "from-day",
  vor: "before",
  before: "before",
  bis: "until",
};
const HAS = new Set(["anhang", "anhänge", "anlage", "attachment", "attachments"]);
const IS: Record<string, MailState> = { ungelesen: "unread", unread: "unread", gelesen: "read", read: "read", gekennzeichnet: "flagged", markiert: "flagged", flagged: "flagged" };

const pad = (n: number) => String(n).padStart(2, "0");
const dayOf = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// "YYYY-MM-DD" or "D.M.[YY]YY"; a missing year is the current one, two digits mean 20YY.
export function parseDay(text: string, today: Date): string | null {
  let y: number, m: number, d: number;
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(text);
  const de = /^(\d{1,2})\.(\d{1,2})\.?(\d{2}|\d{4})?$/.exec(text);
  if (iso) [y, m, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  else if (de) {
    [d, m] = [Number(de[1]), Number(de[2])];
    y = de[3] === undefined ? today.getFullYear() : de[3].length === 2 ? 2000 + Number(de[3]) : Number(de[3]);
  } else return null;
  const date = new Date(y, m - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== m - 1 || date.getDate() !== d) return null;
  return dayOf(date);
}

const shift = (day: string, n: number) => {
  const [y, m, d] = day.split("-").map(Number);
  return dayOf(new Date(y, m - 1, d + n));
};

// Tokens: bare words, "quoted phrases", and prefix:value with a quoted or bare value.
const TOKEN = /(?:([\p{L}]+):)?(?:"([^"]*)"?|(\S+))/gu;

export function parseMailSearch(text: string, today = new Date()): MailQuery {
  const q = emptyQuery();
  for (const t of String(text).matchAll(TOKEN)) {
    const [whole, prefix, quoted, bare] = t;
    const field = prefix ? PREFIX[prefix.toLowerCase()] : undefined;
    if (prefix && !field) {
      // an unknown prefix is part of the words ("12:30", "Re:")
      q.words.push(whole.replace(/"/g, "").toLowerCase());
      continue;
    }
    const value = (quoted ?? bare ?? "").trim();
    const lower = value.toLowerCase();
    if (!field) {
      if (lower) q.words.push(lower);
      continue;
    }
    if (!lower) continue;
    switch (field) {
      case "from":
      case "to":
      case "subject":
      case "category":
        q[field].push(lower);
        break;
      case "has":
        if (HAS.has(lower)) q.attachment = true;
        else q.words.push(lower);
        break;
      case "is": {
        const st = IS[lower];
        if (st && !q.is.includes(st)) q.is.push(st);
        else if (!st) q.words.push(lower);
        break;
      }
      default: {
        const day = parseDay(value, today);
        if (!day) {
          q.words.push(lower);
          break;
        }
        if (field === "after" || field === "from-day") {
          const a = field === "after" ? day : shift(day, -1);
          q.after = q.after && q.after > a ? q.after : a;
        } else {
          const b = field === "before" ? day : shift(day, 1);
          q.before = q.before && q.before < b ? q.before : b;
        }
      }
    }
  }
  return q;
}

const WORDS: Record<Lang, { from: string; to: string; subject: string; category: string; has: string; attachment: string; is: string; after: string; before: string; states: Record<MailState, string> }> = {
  de: { from: "von", to: "an", subject: "betreff", category: "kategorie", has: "hat", attachment: "anhang", is: "ist", after: "nach", before: "vor", states: { unread: "ungelesen", read: "gelesen", flagged: "gekennzeichnet" } },
  en: { from: "from", to: "to", subject: "subject", category: "category", has: "has", attachment: "attachment", is: "is", after: "after", before: "before", states: { unread: "unread", read: "read", flagged: "flagged" } },
};

const quote = (v: string) => (/[\s"]/.test(v) || v.includes(":") || v === "" ? `"${v.replace(/"/g, "")}"` : v);
const writeDay = (day: string, lang: Lang) => {
  if (lang === "en") return day;
  const [y, m, d] = day.split("-").map(Number);
  return `${d}.${m}.${y}`;
};

// The search text of a parsed search, in the given language; parsing it gives the same search.
export function writeMailSearch(q: MailQuery, lang: Lang): string {
  const w = WORDS[lang];
  const out: string[] = [];
  for (const f of ["from", "to", "subject", "category"] as const) for (const v of q[f]) out.push(`${w[f]}:${quote(v)}`);
  if (q.attachment) out.push(`${w.has}:${w.attachment}`);
  for (const st of q.is) out.push(`${w.is}:${w.states[st]}`);
  if (q.after) out.push(`${w.after}:${writeDay(q.after, lang)}`);
  if (q.before) out.push(`${w.before}:${writeDay(q.before, lang)}`);
  for (const v of q.words) out.push(/[\s:]/.test(v) || PREFIX[v] ? `"${v.replace(/"/g, "")}"` : v.replace(/"/g, ""));
  return out.join(" ");
}

export const isEmptyQuery = (q: MailQuery) =>
  !q.from.length && !q.to.length && !q.subject.length && !q.category.length && !q.attachment && !q.is.length && !q.after && !q.before && !q.words.length;

const person = (a: { name?: string; email?: string } | undefined) => `${a?.name ?? ""} ${a?.email ?? ""}`.toLowerCase();

// A mail's texts in lower case, made once per record (records are replaced, never changed): a
// keystroke of a search then only compares.
interface Texts {
  from: string;
  rcpt: string[];
  subject: string;
  cats: string[];
  hay?: string;
}
const textsOf = new WeakMap<Mail, Texts>();
function texts(m: Mail): Texts {
  let x = textsOf.get(m);
  if (!x) {
    x = { from: person(m.from), rcpt: [...(m.to ?? []), ...(m.cc ?? []), ...(m.bcc ?? [])].map(person), subject: (m.subject ?? "").toLowerCase(), cats: (m.categories ?? []).map((c) => c.toLowerCase()) };
    textsOf.set(m, x);
  }
  return x;
}
const hayOf = (m: Mail, x: Texts) => (x.hay ??= [x.subject, x.from, ...x.rcpt, (m.body ?? "").toLowerCase(), ...(m.attachments ?? []).map((a) => a.name.toLowerCase()), ...x.cats].join("\n"));

// Every condition must hold.
export function matchesMailSearch(m: Mail, q: MailQuery): boolean {
  const { from, rcpt, subject, cats } = texts(m);
  if (!q.from.every((v) => from.includes(v))) return false;
  if (!q.to.every((v) => rcpt.some((r) => r.includes(v)))) return false;
  if (!q.subject.every((v) => subject.includes(v))) return false;
  if (!q.category.every((v) => cats.some((c) => c.includes(v)))) return false;
  if (q.attachment && !(m.attachments ?? []).some((a) => !a.inline)) return false;
  for (const st of q.is) {
    if (st === "unread" && !(m.direction === "in" && !m.read)) return false;
    if (st === "read" && m.direction === "in" && !m.read) return false;
    if (st === "flagged" && !m.flagged) return false;
  }
  if (q.after || q.before) {
    const day = dayOf(new Date(m.date));
    if (q.after && !(day > q.after)) return false;
    if (q.before && !(day < q.before)) return false;
  }
  if (q.words.length) {
    const hay = hayOf(m, texts(m));
    if (!q.words.every((v) => hay.includes(v))) return false;
  }
  return true;
}
