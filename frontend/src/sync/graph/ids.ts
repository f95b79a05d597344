// Local ids derived from Graph ids (the same Graph id gives the same local id on every device),
// GUIDs made from a text, and the encoding of names and ids inside Graph paths.
import { translate } from "../../frame/texts/texte";
import "./texts";

// Two 32-bit hashes over the UTF-16 code units: FNV-1a and a second multiplicative one.
export function graphIdHashes(text: string): [number, number] {
  let h1 = 2166136261;
  let h2 = 16777619;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ c, 2246822519) >>> 0;
  }
  return [h1 >>> 0, h2 >>> 0];
}

// "m" mail, "att" attachment, "msg" chat message, "chat", "ch" channel, "nb" notebook, "sec"
// section, "pg" page, "u" person, "mb" mailbox, "f" and "x" folders, and the record prefixes.
export function idFromGraph(prefix: string, graphId: string): string {
  const [h1, h2] = graphIdHashes(graphId);
  return `${prefix}-${h1.toString(36)}${h2.toString(36)}`;
}

// A GUID-shaped id made from a text, for Graph fields that need one (version 4, variant a).
export function guidFromText(text: string): string {
  const words: number[] = [];
  for (let round = 0; round < 4; round++) {
    let h = (2654435769 ^ Math.imul(round + 1, 2246822519)) >>> 0;
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 2654435761) >>> 0;
    h ^= h >>> 16;
    h = Math.imul(h, 2246822519) >>> 0;
    h ^= h >>> 13;
    words.push(h >>> 0);
  }
  const hex = words.map((w) => w.toString(16).padStart(8, "0")).join("").split("");
  hex[12] = "4";
  hex[16] = "a";
  const s = hex.join("");
  return `${s.slice(0, 8)}-${s.slice(8, 12)}-${s.slice(12, 16)}-${s.slice(16, 20)}-${s.slice(20, 32)}`;
}

export class PathSegmentError extends Error {
  constructor(readonly segment: string) {
    super(translate("sync.badPathSegment", { name: segment }));
    this.name = "PathSegmentError";
  }
}

// Each "/"-separated segment through encodeURIComponent; "", "." and ".." are refused, since a
// URL parser resolves even their encoded forms and "#" or "?" would cut the path.
export function encodePath(path: string): string {
  return path
    .split("/")
    .map((seg) => {
      if (seg === "" || seg === "." || seg === "..") throw new PathSegmentError(seg);
      return encodeURIComponent(seg);
    })
    .join("/");
}
