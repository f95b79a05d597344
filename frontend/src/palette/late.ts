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

// The nodes of an answer's hits, from one pass over the file list: the paths of the hit's whole
// root worked out for each hit held the answer's task for over 100 ms with 200,000 files.
function nodesFor(s: AppState, hits: readonly IndexHit[]): (h: IndexHit) => Rec | null {
  const roots = new Set(hits.map((h) => h.rootId));
  const files = (s.files as FileNode[]).filter((f) => roots.has(f.rootId));
  const byId = new Map(files.map((f) => [f.id, f]));
  const ids = new Map<string, Map<string, string>>();
  for (const r of roots) {
    const byRel = new Map<string, string>();
    for (const [id, rel] of relPaths(files, r)) if (!byRel.has(rel)) byRel.set(rel, id);
    ids.set(r, byRel);
  }
  return (h) => {
    const id = ids.get(h.rootId)?.get(h.rel);
    return id === undefined ? null : ((byId.get(id) as Rec | undefined) ?? null);
  };
}

// The hit's node, made from the disk entry (with its folders) when the state lacks it.
function ensureNode(h: IndexHit): Rec | null {
  const s = getState();
  const n = nodesFor(s, [h])(h);
  if (n) return n;
  const id = fileLayer()?.materialize(h.rootId, [{ rel: h.rel, kind: h.kind ?? "file", size: h.size ?? 0, mtimeMs: h.mtimeMs ?? 0 }]).get(h.rel);
  return id ? ((getState().files as Rec[]).find((f) => f.id === id) ?? null) : null;
}

function entryOf(s: AppState, n: Rec | null, h: IndexHit, group: string, idPrefix: string, hint?: string): PaletteEntry {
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
      const hits = list(r, "items");
      const node = nodesFor(s, hits);
      names = hits.map((h) => entryOf(s, node(h), h, "common.files", "file"));
      done();
    },
    () => undefined,
  );
  void idx.fulltext(query, null, 6).then(
    (r: unknown) => {
      const s = getState();
      const hits = list(r, "hits");
      const node = nodesFor(s, hits);
      contents = hits.map((h) => entryOf(s, node(h), h, "suche.paletteContents", "content", spotText(h) || undefined));
      done();
    },
    () => undefined,
  );
}
