// What the notes view shows: notebooks per place, ordered sections and pages, numbering, search,
// OneNote addresses and the link text of a page.
import type { AppState, Rec } from "../../state/store";
import { SNIPPET_MAX, type Block, type Notebook, type Page, type Section } from "./records";
import { compareText } from "../../frame/dates/format";

export type NotesPlace = { scope: "personal" | "company"; projectId: string | null };
export const placeKey = (p: NotesPlace) => p.projectId ?? p.scope;

const notebooks = (s: AppState) => s.notebooks as unknown as Notebook[];
const sections = (s: AppState) => s.sections as unknown as Section[];
const pages = (s: AppState) => s.pages as unknown as Page[];
const byOrder = (a: { order: number }, b: { order: number }) => (a.order ?? 0) - (b.order ?? 0);
const numeric = new Intl.Collator("de", { numeric: true, sensitivity: "base" });

// A project that uses a section of the team notebook shows just that section.
export interface ShownNotebook {
  notebook: Notebook;
  onlySection?: string;
}

export function shownNotebooks(s: AppState, place: NotesPlace): ShownNotebook[] {
  const all = notebooks(s);
  const company = all.filter((n) => n.scope === "company");
  if (place.projectId) {
    const p = (s.doraduza as Rec[]).find((x) => x.id === place.projectId);
    const out: ShownNotebook[] = [];
    const own = p?.notebookId ? all.find((n) => n.id === p.notebookId) : undefined;
    if (own) out.push({ notebook: own, onlySection: p?.noteSectionId || undefined });
    for (const n of all) if (n.scope === "project" && n.projectId === place.projectId && n !== own) out.push({ notebook: n });
    return out;
  }
  if (place.scope === "personal") return [...all.filter((n) => n.scope === "personal" && (!n.ownerId || n.ownerId === s.me)), ...company].map((notebook) => ({ notebook }));
  const live = (s.doraduza as Rec[]).filter((p) => !p.archived && !p.deleted).sort((a, b) => numeric.compare(String(a.number ?? ""), String(b.number ?? "")));
  const out: ShownNotebook[] = company.map((notebook) => ({ notebook }));
  const seen = new Set(out.map((x) => x.notebook.id));
  for (const p of live)
    for (const n of all)
      if (!seen.has(n.id) && ((n.scope === "project" && n.projectId === p.id) || (p.notebookId === n.id && n.scope !== "personal"))) {
        seen.add(n.id);
        out.push({ notebook: n });
      }
  return out;
}

export const sectionsOf = (s: AppState, shown: ShownNotebook): Section[] =>
  sections(s)
    .filter((x) => x.notebookId === shown.notebook.id && (!shown.onlySection || x.id === shown.onlySection))
    .sort(byOrder);
export const pagesOf = (s: AppState, sectionId: string): Page[] => pages(s).filter((p) => p.sectionId === sectionId && !p.deleted).sort(byOrder);

// The number of a numbered block: counted from the start of its run of numbered blocks.
export function numberOf(blocks: Block[], index: number): number {
  let n = 0;
  for (let i = index; i >= 0 && blocks[i].type === "number"; i--) n++;
  return n;
}

function blockTexts(blocks: Block[], out: string[] = []): string[] {
  for (const b of blocks) {
    if (b.text) out.push(b.text);
    if (b.children) blockTexts(b.children, out);
  }
  return out;
}

export interface NoteHit {
  page: Page;
  snippet: string;
  // notebook name, " › " and section name
  where: string;
}

// Every word (blank-separated, lower case) in the title or the blocks; newest change first.
export function searchNotes(s: AppState, shown: ShownNotebook[], query: string): NoteHit[] | null {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return null;
  const hits: NoteHit[] = [];
  for (const nb of shown)
    for (const sec of sectionsOf(s, nb))
      for (const page of pagesOf(s, sec.id)) {
        const texts = blockTexts(page.blocks ?? []);
        const hay = [page.title ?? "", ...texts].join("\n").toLowerCase();
        if (!words.every((w) => hay.includes(w))) continue;
        const lines = texts.flatMap((t) => t.split("\n")).filter((l) => l.trim());
        const line = lines.find((l) => words.some((w) => l.toLowerCase().includes(w))) ?? lines[0] ?? "";
        hits.push({ page, snippet: line.length > SNIPPET_MAX ? line.slice(0, SNIPPET_MAX) : line, where: `${nb.notebook.name} › ${sec.name}` });
      }
  return hits.sort((a, b) => compareText(String(b.page.updatedAt ?? ""), String(a.page.updatedAt ?? "")));
}

export const ONENOTE_START = "https://www.onenote.com/notebooks";
const graphOf = (r: Rec | undefined) => (r?.graph ?? {}) as { id?: string; webUrl?: string; clientUrl?: string };

// The page's OneNote web address for editing; `title` is the shown one (untitled pages included).
export function onenoteEditUrl(page: Page, section: Section | undefined, notebook: Notebook | undefined, title: string): string {
  const own = graphOf(page).webUrl;
  if (own) return own;
  const doc = graphOf(notebook).webUrl;
  if (!doc) return ONENOTE_START;
  const target = `${section?.name ?? ""}.one|${graphOf(section).id ?? section?.id ?? ""}/${title}|${graphOf(page).id ?? page.id}`;
  return `${doc}?web=1&action=edit&wd=target(${encodeURIComponent(target)})`;
}

// The desktop program's address: its own, else "onenote:" and the web address without editing.
export function onenoteAppUrl(page: Page, webUrl: string): string {
  const own = graphOf(page).clientUrl;
  if (own) return own;
  return `onenote:${webUrl.replace(/([?&])action=edit(&|$)/, (_m, lead: string, tail: string) => (tail ? lead : ""))}`;
}

export function isTeamNotebook(s: AppState, nb: Notebook | undefined): boolean {
  return !!nb && nb.scope === "company";
}

// A project notebook kept in the user's own OneNote (colleagues can't see it).
export function onlyMine(s: AppState, nb: Notebook | undefined): boolean {
  const owner = (graphOf(nb) as { extra?: { owner?: string } }).extra?.owner ?? nb?.ownerId;
  return !!nb && nb.scope === "project" && (owner === "me" || owner === s.me);
}
