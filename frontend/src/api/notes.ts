// The notes entries of the catalogue, on the notes model's operations; a section is reachable when
// one of the user's note places shows it.
import { createPageOp, pageFromItemOp } from "../model/notes/ops";
import { pagesOf, sectionsOf, shownNotebooks, type ShownNotebook } from "../model/notes/notes";
import type { Block, Page, Section } from "../model/notes/records";
import type { AppState } from "../state/store";
import { apply, notFound, projectRef, tx, type Wiring } from "./common";
import { ApiError } from "./errors";
import { translate as t } from "../frame/texts/texte";
import { id, str } from "./schema";

const textOf = (blocks: Block[]): string => blocks.map((b) => [b.text, textOf(b.children ?? [])].filter(Boolean).join("\n")).filter(Boolean).join("\n");
const pageView = (p: Page, sec: Section | undefined, notebook: string) => ({ id: p.id, title: p.title, sectionId: p.sectionId, section: sec?.name ?? "", notebook, updatedAt: p.updatedAt, text: textOf(p.blocks ?? []) });

function shownSections(s: AppState, projectId?: string) {
  const places = projectId ? [shownNotebooks(s, { scope: "company", projectId })] : [shownNotebooks(s, { scope: "personal", projectId: null }), shownNotebooks(s, { scope: "company", projectId: null })];
  const out = new Map<string, { section: Section; notebook: string }>();
  for (const shown of places.flat() as ShownNotebook[]) for (const section of sectionsOf(s, shown)) out.set(section.id, { section, notebook: shown.notebook.name });
  return out;
}

export const NOTES: Record<string, Wiring> = {
  notes_list: {
    in: { projectId: id(tx("api.f.projectId")), query: str({ description: tx("api.f.query") }) },
    run: (c, i) => {
      const s = c.state();
      const q = String(i.query ?? "").trim().toLowerCase();
      const pages = [...shownSections(s, i.projectId ? projectRef(s, i.projectId).id : undefined).values()].flatMap(({ section, notebook }) => pagesOf(s, section.id).map((p) => pageView(p, section, notebook)));
      return { pages: pages.filter((p) => !q || `${p.title}\n${p.text}`.toLowerCase().includes(q)).slice(0, 500) };
    },
  },
  // A new page with its title, or made from a mail's or a task's text as a drop on the section.
  note_page_save: {
    in: { sectionId: id(tx("api.f.sectionId")), title: str({ maxLength: 255 }), fromMailId: str({ description: tx("api.f.mailId") }), fromTaskId: str({ description: tx("api.f.taskId") }) },
    req: ["sectionId"],
    describe: (_s, i) => String(i.title ?? ""),
    run: (c, i, title) => {
      const s = c.state();
      const sec = shownSections(s).get(i.sectionId) ?? [...s.doraduza.map((p) => shownSections(s, p.id).get(i.sectionId))].find(Boolean);
      if (!sec) throw notFound("section", i.sectionId);
      const from = i.fromMailId ? { kind: "mail" as const, id: i.fromMailId } : i.fromTaskId ? { kind: "task" as const, id: i.fromTaskId } : null;
      if (!from && !String(i.title ?? "").trim()) throw new ApiError(400, t("api.v.missing", { value: "", key: "title" }));
      const r = from ? apply(c, title, pageFromItemOp, { sectionId: sec.section.id, ...from }) : apply(c, title, createPageOp, { sectionId: sec.section.id, title: i.title });
      const page = (c.state().pages as unknown as Page[]).find((p) => p.id === r.id)!;
      return pageView(page, sec.section, sec.notebook);
    },
  },
};
