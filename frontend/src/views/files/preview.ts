// What the previews are given for a file node: its bytes on disk, in the state or in the page's
// database, or the sample's descriptor; and the match bar's lines of a content hit.
import { fileLayer } from "../../model/files";
import { getBlob } from "../../model/files/blobs";
import type { FileNode } from "../../model/files/records";
import type { Generated, PreviewFile, Spot } from "../../previews";
import { msOf } from "./places";

const encoder = new TextEncoder();

// A local path, text, a sample descriptor, or bytes stored in the page's database read on first use.
export function toPreview(n: FileNode, pathOf: (n: FileNode) => string | null = (x) => fileLayer()?.localPathOf(x) ?? null, read = readBlob): PreviewFile {
  const c = n.content as { type?: string; text?: string; key?: string } | null | undefined;
  const f: PreviewFile = { key: n.id, name: n.name, size: n.size, modifiedAt: msOf(n.modifiedAt), path: pathOf(n) };
  if (c?.type === "generated") f.generated = c as unknown as Generated;
  else if (f.path) return f;
  else if (c?.type === "text") {
    f.bytes = encoder.encode(c.text ?? "");
    f.size = f.bytes.length;
  } else if (c?.type === "blob" && c.key && !c.key.startsWith("local:")) {
    const key = c.key;
    f.load = () => read(key);
  }
  return f;
}
async function readBlob(key: string): Promise<Uint8Array> {
  const b = await getBlob(key);
  if (!b) throw new Error(`blob ${key}`);
  return b.data instanceof Uint8Array ? b.data : new Uint8Array(b.data as ArrayBuffer);
}


// A content hit: where its spots are and what the match bar shows for each.
export interface TextSpot {
  page?: number;
  line: number;
  parts: string[];
  ocr?: boolean;
}
export interface ContentHit {
  rootId: string;
  rel: string;
  name: string;
  unit: "page" | "slide" | "sheet" | "none";
  spots: TextSpot[];
  words: string[];
}

export const fold = (s: string) => s.normalize("NFKD").replace(/\p{M}/gu, "").toLocaleLowerCase();
export const queryWords = (q: string) => q.split(/\s+/).map(fold).filter(Boolean);

export const spotOf = (hit: ContentHit, i: number): Spot => ({ page: hit.unit === "page" ? hit.spots[i]?.page : undefined, words: hit.words });

const CUT = 220;
// The spot's line with one before and after, whitespace collapsed, long parts cut; each piece
// says whether it matches one of the words.
export function contextLines(text: string, line: number, words: string[], radius = 1): { text: string; hit: boolean }[][] {
  const lines = text.split(/\r?\n/);
  const out: { text: string; hit: boolean }[][] = [];
  const want = new Set(words.map(fold));
  for (let i = Math.max(1, line - radius); i <= Math.min(lines.length, line + radius); i++) {
    let l = lines[i - 1].replace(/\s+/g, " ").trim();
    if (l.length > CUT) l = `${l.slice(0, CUT)}…`;
    out.push(l.split(/(\p{L}[\p{L}\p{N}]*|\p{N}+)/u).filter(Boolean).map((p) => ({ text: p, hit: want.has(fold(p)) })));
  }
  return out;
}
