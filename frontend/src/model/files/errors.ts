// The message a person reads for a failed file operation: known conditions by code or wording,
// a plain short message as it is, anything else as a generic text.
import { translate as t } from "../../frame/texts/texte";

const CODES: [number[], string][] = [
  [[2, 3], "errors.notFound"],
  [[5, 13], "errors.denied"],
  [[32, 33], "errors.inUse"],
  [[28, 112], "errors.diskFull"],
];
const WORDS: [RegExp, string][] = [
  // an item another program took from the system trash is missing as well
  [/not found|no such file|cannot find|nicht gefunden|existiert nicht|not in the trash|no longer in the system trash|nicht im papierkorb|papierkorb des systems nicht mehr/i, "errors.notFound"],
  [/permission denied|access (is )?denied|not permitted|keine berechtigung|zugriff verweigert/i, "errors.denied"],
  [/in use|used by another process|sharing violation|locked|wird verwendet|anderen programm geöffnet/i, "errors.inUse"],
  [/no space|disk (is )?full|not enough space|quota exceeded|laufwerk (ist )?voll|speicherplatz/i, "errors.diskFull"],
  [/network|timed? ?out|connection|offline|failed to fetch|unreachable|verbindung|netzwerk/i, "errors.offline"],
];
const TECHNICAL = /[{}<>[\]\\/|_=;]|::|\b0x[0-9a-f]+|\berrno\b|\bat \w+\s*\(|\w+Error\b|\b[A-Z]{2,}_[A-Z]/;

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e ?? "");
}

// The catalogue key for an error; `null` when the message itself is shown.
export function errorKeyOf(e: unknown): string | null {
  const msg = messageOf(e);
  const code = /(?:os error|error code|errno|code)[\s:=]*(\d+)/i.exec(msg) ?? /^\s*(\d+)\s*$/.exec(msg);
  const n = typeof e === "object" && e && "code" in e && typeof (e as any).code === "number" ? (e as any).code : code ? Number(code[1]) : null;
  if (n !== null) for (const [codes, key] of CODES) if (codes.includes(n)) return key;
  for (const [re, key] of WORDS) if (re.test(msg)) return key;
  if (msg.trim() && msg.length <= 200 && !TECHNICAL.test(msg)) return null;
  return "errors.generic";
}

export function fileErrorText(e: unknown): string {
  const msg = messageOf(e);
  const key = errorKeyOf(e);
  if (key === null) return msg.trim();
  if (key !== "errors.generic") return t(key);
  const signin = /\b(AADSTS\d+)\b/.exec(msg);
  return signin ? `${t(key)} (${signin[1]})` : t(key);
}
