// OneNote of the pull: notebooks, their sections and pages per owner ("me" or the company team).
// A page's blocks are rebuilt only when the pull fetched its content; pending records stay, and
// what an owner that was read no longer has is removed.
import { translate } from "../../frame/texts/texte";
import { onenoteToBlocks } from "../../model/notes/convert";
import "../../model/notes/texts";
import type { AppState, Rec } from "../../state/store";

type Obj = Record<string, any>;
import { idFromGraph } from "../graph/ids";
import type { Snapshot } from "../graph/pull";

const linksOf = (g: Rec) => ({ webUrl: g.links?.oneNoteWebUrl?.href, clientUrl: g.links?.oneNoteClientUrl?.href });

function upsert(list: Rec[], gid: string, prefix: string, fields: Obj, pending: Set<string>, owner: string, count: () => void): Rec {
  const had = list.find((r) => r.graph?.id === gid);
  if (had && pending.has(had.id)) return had;
  const graph = { ...(had?.graph ?? {}), id: gid, ...fields.graph, extra: { ...(had?.graph?.extra ?? {}), ...(fields.graph?.extra ?? {}), owner } };
  const next = { ...fields, graph };
  if (!had) {
    const rec = { ...next, id: idFromGraph(prefix, gid) };
    list.push(rec);
    count();
    return rec;
  }
  const changed = Object.entries(next).some(([k, v]) => JSON.stringify(had[k]) !== JSON.stringify(v));
  if (changed) {
    Object.assign(had, next);
    count();
  }
  return had;
}

export function applyNotes(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void): void {
  if (!snap.onenote) return;
  const seen = new Set<string>();
  const readSections = new Set<string>();
  for (const o of snap.onenote) {
    const owner = o.owner;
    const books = new Map<string, Rec>();
    for (const g of o.notebooks) {
      seen.add(g.id);
      const had = d.notebooks.find((n) => n.graph?.id === g.id);
      const scope = had?.scope === "project" ? "project" : owner === "me" ? "personal" : "company";
      const nb = upsert(d.notebooks, g.id, "nb", { name: String(g.displayName ?? ""), scope, ...(owner === "me" ? { ownerId: d.me } : {}), graph: linksOf(g) }, pending, owner, () => count("notebooks"));
      books.set(g.id, nb);
    }
    const sections = new Map<string, Rec>();
    const position = new Map<string, number>();
    for (const g of o.sections) {
      seen.add(g.id);
      const nb = books.get(g.notebookId);
      if (!nb) continue;
      const order = position.get(nb.id) ?? 0;
      position.set(nb.id, order + 1);
      if (!o.pagesRead || o.pagesRead.includes(g.id)) readSections.add(g.id);
      sections.set(g.id, upsert(d.sections, g.id, "sec", { notebookId: nb.id, name: String(g.displayName ?? ""), order, graph: linksOf(g) }, pending, owner, () => count("sections")));
    }
    const pagePosition = new Map<string, number>();
    for (const g of o.pages) {
      seen.add(g.id);
      const sec = sections.get(g.sectionId);
      if (!sec) continue;
      const at = pagePosition.get(sec.id) ?? 0;
      pagePosition.set(sec.id, at + 1);
      const had = d.pages.find((p) => p.graph?.id === g.id);
      const content = o.contents[g.id];
      const fields: Obj = {
        sectionId: sec.id,
        title: String(g.title ?? "").trim() || translate("common.untitledPage"),
        createdAt: String(g.createdDateTime ?? had?.createdAt ?? ""),
        order: typeof g.order === "number" ? g.order : at,
        graph: linksOf(g),
      };
      const id = had?.id ?? idFromGraph("pg", g.id);
      if (content !== undefined) {
        fields.blocks = onenoteToBlocks(content, id);
        fields.updatedAt = String(g.lastModifiedDateTime ?? "");
        // the page's version whose content is in the blocks: the next pull fetches only a newer one
        fields.graph.extra = { modified: g.lastModifiedDateTime };
      } else if (!had) {
        fields.blocks = [];
        fields.updatedAt = fields.createdAt;
      }
      if (!had) fields.updatedBy = "";
      upsert(d.pages, g.id, "pg", fields, pending, owner, () => count("pages"));
    }
  }
  // gone from OneNote, for the owners that were read; only sections whose pages were read lose pages
  const owners = new Set(snap.onenote.map((o) => o.owner));
  const book = new Map(d.notebooks.map((n) => [n.id, n]));
  const ownerOf = (n: Rec | undefined) => String(n?.graph?.extra?.owner ?? (n?.scope === "personal" ? "me" : "team"));
  const gone = (r: Rec, owner: string) => !!r.graph?.id && owners.has(owner) && !pending.has(r.id) && !seen.has(r.graph.id);
  const goneBooks = new Set(d.notebooks.filter((n) => gone(n, ownerOf(n))).map((r) => r.id));
  const goneSections = new Set(d.sections.filter((s) => goneBooks.has(s.notebookId) || gone(s, ownerOf(book.get(s.notebookId)))).map((r) => r.id));
  const sectionOf = new Map(d.sections.map((s) => [s.id, s]));
  const pageGone = (p: Rec) => {
    const s = sectionOf.get(p.sectionId);
    return goneSections.has(p.sectionId) || (!!s?.graph?.id && readSections.has(s.graph.id) && gone(p, ownerOf(book.get(s.notebookId))));
  };
  const gonePages = new Set(d.pages.filter(pageGone).map((r) => r.id));
  if (goneBooks.size + goneSections.size + gonePages.size) {
    d.notebooks = d.notebooks.filter((r) => !goneBooks.has(r.id));
    d.sections = d.sections.filter((r) => !goneSections.has(r.id));
    d.pages = d.pages.filter((r) => !gonePages.has(r.id));
    count("notebooks");
  }
}
