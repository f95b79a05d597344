// The notes operations: pages, their copies and moves, a project's notebook or team section, and
// pages made from a dropped mail or task. OneNote receives them through the outbound queue.
import { translate } from "../../frame/texts/texte";
import { copyOf, defineOp, type OpContext, type OpResult } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import type { Block, Notebook, Page, Section } from "./records";
import "./texts";

export interface NoteResult extends OpResult {
  id?: string;
}

const pagesIn = (d: AppState, sectionId: string) => (d.pages as unknown as Page[]).filter((p) => p.sectionId === sectionId && !p.deleted);
const endOrder = (list: { order: number }[]) => list.reduce((m, x) => Math.max(m, x.order ?? 0), 0) + 1;
const sectionOf = (d: AppState, id: string) => (d.sections as unknown as Section[]).find((s) => s.id === id);
const projectOf = (d: AppState, id: string) => (d.doraduza as Rec[]).find((p) => p.id === id && !p.deleted);
const fail = (reason: string): NoteResult => ({ ok: false, reason });

function newPage(d: AppState, ctx: OpContext, sectionId: string, title: string, blocks: Block[]): Page {
  const at = ctx.now.toISOString();
  const id = ctx.uid("pg");
  const page: Page = { id, sectionId, title, blocks: blocks.map((b, i) => ({ ...b, id: `${id}-${i + 1}` })), createdAt: at, updatedAt: at, updatedBy: ctx.me, order: endOrder(pagesIn(d, sectionId)) };
  (d.pages as unknown as Page[]).push(page);
  return page;
}

export const createPageOp = defineOp<{ sectionId: string; title: string }, NoteResult>({
  name: "createPage",
  label: ({ title }) => translate("notes.created", { title: title.trim() }),
  perform(d, { sectionId, title }, ctx) {
    const name = title.trim();
    if (!name) return fail(translate("notes.titleMissing"));
    if (!sectionOf(d, sectionId)) return fail(translate("notes.sectionGone"));
    return { ok: true, id: newPage(d, ctx, sectionId, name, []).id };
  },
});

export const duplicatePageOp = defineOp<{ id: string }, NoteResult>({
  name: "duplicatePage",
  label: () => translate("notes.pageDuplicated"),
  perform(d, { id }, ctx) {
    const page = (d.pages as unknown as Page[]).find((p) => p.id === id && !p.deleted);
    if (!page) return fail(translate("notes.pageGone"));
    const title = translate("shell.copy", { value: page.title || translate("common.untitledPage") });
    const copy = newPage(d, ctx, page.sectionId, title, copyOf(page.blocks ?? []));
    if (page.icon) copy.icon = page.icon;
    return { ok: true, id: copy.id };
  },
});

export const movePageOp = defineOp<{ id: string; sectionId: string }, NoteResult>({
  name: "movePage",
  label: () => translate("notes.pageMoved"),
  perform(d, { id, sectionId }, ctx) {
    const page = (d.pages as unknown as Page[]).find((p) => p.id === id && !p.deleted);
    if (!page) return fail(translate("notes.pageGone"));
    if (!sectionOf(d, sectionId)) return fail(translate("notes.sectionGone"));
    if (page.sectionId === sectionId) return fail(translate("notes.alreadyThere"));
    page.order = endOrder(pagesIn(d, sectionId));
    page.sectionId = sectionId;
    page.updatedAt = ctx.now.toISOString();
    page.updatedBy = ctx.me;
    return { ok: true, id };
  },
});

// A notebook of the project's own, with one section.
export const createProjectNotebookOp = defineOp<{ projectId: string }, NoteResult & { sectionId?: string }>({
  name: "createProjectNotebook",
  label: () => translate("notes.onenoteNotebookCreated"),
  perform(d, { projectId }, ctx) {
    const p = projectOf(d, projectId);
    if (!p) return fail(translate("notes.projectGone"));
    if (p.notebookId) return fail(translate("notes.hasNotes"));
    // with a company team the notebook goes to the team's OneNote, else to the user's own
    const team = (d.graph as Rec | undefined)?.teamId;
    const nb: Notebook = { id: ctx.uid("nb"), name: String(p.name), scope: "project", projectId, ...(team ? {} : { ownerId: ctx.me }) };
    const sec: Section = { id: ctx.uid("sec"), notebookId: nb.id, name: translate("common.project"), order: 1 };
    (d.notebooks as unknown as Notebook[]).push(nb);
    (d.sections as unknown as Section[]).push(sec);
    p.notebookId = nb.id;
    p.noteSectionId = "";
    p.links = { ...(p.links ?? {}), notes: "notebook" };
    return { ok: true, id: nb.id, sectionId: sec.id };
  },
});

export const teamNotebook = (s: AppState): Notebook | undefined => (s.notebooks as unknown as Notebook[]).find((n) => n.scope === "company");

// A section named after the project in the team notebook.
export const createTeamSectionOp = defineOp<{ projectId: string }, NoteResult>({
  name: "createTeamSection",
  label: () => translate("notes.onenoteSectionCreated"),
  perform(d, { projectId }, ctx) {
    const p = projectOf(d, projectId);
    const team = teamNotebook(d);
    if (!p) return fail(translate("notes.projectGone"));
    if (!team) return fail(translate("notes.noTeamNotebook"));
    if (p.notebookId) return fail(translate("notes.hasNotes"));
    const siblings = (d.sections as unknown as Section[]).filter((s) => s.notebookId === team.id);
    const sec: Section = { id: ctx.uid("sec"), notebookId: team.id, name: String(p.name), order: endOrder(siblings) };
    (d.sections as unknown as Section[]).push(sec);
    p.notebookId = team.id;
    p.noteSectionId = sec.id;
    p.links = { ...(p.links ?? {}), notes: "section" };
    return { ok: true, id: sec.id };
  },
});

// A mail or a task dropped on a section becomes a page with its text.
export const pageFromItemOp = defineOp<{ sectionId: string; kind: "mail" | "task"; id: string }, NoteResult>({
  name: "pageFromItem",
  label: () => translate("notes.pageFromItem"),
  perform(d, { sectionId, kind, id }, ctx) {
    if (!sectionOf(d, sectionId)) return fail(translate("notes.sectionGone"));
    const item = ((kind === "mail" ? d.mails : d.tasks) as Rec[]).find((r) => r.id === id && !r.deleted);
    if (!item) return fail(translate("notes.itemGone"));
    const title = String((kind === "mail" ? item.subject : item.title) ?? "").trim() || translate("common.untitledPage");
    const body = String((kind === "mail" ? (item.bodyText ?? item.preview) : item.notes) ?? "").trim();
    const blocks: Block[] = [];
    if (kind === "mail") blocks.push({ id: "", type: "p", text: [item.fromName ?? item.from, item.receivedAt ?? item.at].filter(Boolean).join(" · ") });
    for (const para of body.split(/\n{2,}/)) if (para.trim()) blocks.push({ id: "", type: "p", text: para.trim() });
    return { ok: true, id: newPage(d, ctx, sectionId, title, blocks.filter((b) => b.text)).id };
  },
});
