// The palette's later hits: file names from the native index across all roots and content hits
// from the full-text search; both fail quietly.
import { getState, type AppState, type Rec } from "../state/store";
import { fileLayer } from "../model/files";
import { relPaths } from "../model/files/merge";
import type { FileNode } from "../model/files/records";
import { platform } from "../frame/platform";
import { fileEntry, type PaletteEntry } from "./results";

interface IndexHit {
  rootId: string;
  rel: string;
  name: string;
  kind?: "file" | "folder";
  size?: number;
  mtimeMs?: number;
  spots?: { parts?: string[] }[];
}

function nodeFor(s: AppState, h: IndexHit): Rec | null {
  for (const [id, rel] of relPaths(s.files as FileNode[], h.rootId)) if (rel === h.rel) return (s.files as Rec[]).find((f) => f.id === id) ?? null;
  return null;
}

// The hit's node, made from the disk entry (with its folders) when the state lacks it.
function ensureNode(h: IndexHit): Rec | null {
  const s = getState();
  const n = nodeFor(s, h);
  if (n) return n;
  const id = fileLayer()?.materialize(h.rootId, [{ rel: h.rel, kind: h.kind ?? "file", size: h.size ?? 0, mtimeMs: h.mtimeMs ?? 0 }]).get(h.rel);
  return id ? ((getState().files as Rec[]).find((f) => f.id === id) ?? null) : null;
}

function entryOf(s: AppState, h: IndexHit, group: string, idPrefix: string, hint?: string): PaletteEntry {
  const n = nodeFor(s, h);
  const base = n ? fileEntry(s, n) : fileEntry(s, { id: `${h.rootId}:${h.rel}`, rootId: h.rootId, name: h.name, kind: h.kind ?? "file" });
  return {
    ...base,
    id: n && idPrefix === "file" ? base.id : `${idPrefix}:${h.rootId}:${h.rel}`,
    group,
    hint: hint ?? base.hint,
    run: () => {
      const node = ensureNode(h);
      if (node) fileEntry(getState(), node).run();
    },
  };
}

export const spotText = (h: IndexHit): string => (h.spots?.[0]?.parts ?? []).join("").replace(/\s+/g, " ").trim().slice(0, 90);

export function paletteFiles(query: string, callback: (names: PaletteEntry[], contents: PaletteEntry[]) => void, cancelled: () => boolean): void {
  const idx = platform.files?.index;
  if (!idx) return;
  let names: PaletteEntry[] = [];
  let contents: PaletteEntry[] = [];
  const done = () => !cancelled() && callback(names, contents);
  const list = (r: unknown, key: string): IndexHit[] => (Array.isArray(r) ? r : ((r as Record<string, IndexHit[]> | null)?.[key] ?? []));
  void idx.search(query, null, 8).then(
    (r: unknown) => {
      const s = getState();
      names = list(r, "items").map((h) => entryOf(s, h, "common.files", "file"));
      done();
    },
    () => undefined,
  );
  void idx.fulltext(query, null, 6).then(
    (r: unknown) => {
      const s = getState();
      contents = list(r, "hits").map((h) => entryOf(s, h, "suche.paletteContents", "content", spotText(h) || undefined));
      done();
    },
    () => undefined,
  );
}
