// What the previews are given for a file node: its bytes on disk, in the state or in the page's
// database, or the sample's descriptor; and the match bar's lines of a content hit.
import { useEffect, useState } from "react";

import { fileLayer } from "../../model/files";
import { getBlob } from "../../model/files/blobs";
import type { FileNode } from "../../model/files/records";
import type { Generated, PreviewFile, Spot } from "../../previews";

const encoder = new TextEncoder();

// The synchronous part: a local path, text or a descriptor. Stored blobs come through `usePreviewFile`.
export function toPreview(n: FileNode, pathOf: (n: FileNode) => string | null = (x) => fileLayer()?.localPathOf(x) ?? null): PreviewFile {
  const c = n.content as { type?: string; text?: string } | null | undefined;
  const f: PreviewFile = { key: n.id, name: n.name, size: n.size, modifiedAt: n.modifiedAt, path: pathOf(n) };
  if (c?.type === "generated") f.generated = c as unknown as Generated;
  else if (!f.path && c?.type === "text") {
    f.bytes = encoder.encode(c.text ?? "");
    f.size = f.bytes.length;
  }
  return f;
}

// A stored blob that does not lie on disk is read from the page's database first.
export function blobKeyOf(n: FileNode, f: PreviewFile): string | null {
  const c = n.content;
  if (f.path || f.bytes || f.generated || c?.type !== "blob" || c.key.startsWith("local:")) return null;
  return c.key;
}

export function usePreviewFile(n: FileNode | null): PreviewFile | null {
  const base = n ? toPreview(n) : null;
  const key = n && base ? blobKeyOf(n, base) : null;
  const [bytes, setBytes] = useState<{ key: string; data: Uint8Array } | null>(null);
  useEffect(() => {
    if (!key) return;
    let live = true;
    void getBlob(key).then((b) => live && b && setBytes({ key, data: b.data }), () => undefined);
    return () => void (live = false);
  }, [key]);
  if (!base || !key) return base;
  return bytes?.key === key ? { ...base, bytes: bytes.data, size: bytes.data.length } : { ...base, key: `${base.key}:wait` };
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
