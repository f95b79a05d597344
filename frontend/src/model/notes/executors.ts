// Executors of new notebooks, sections and pages in OneNote: the company's notebooks in the team
// group's OneNote, the others in the user's own. A retry after an unknown answer looks for the
// record by name first, so that it is not made twice.
import type { AppState, Rec } from "../../state/store";
import { encodePath } from "../../sync/graph/ids";
import { findMade, findOrPost, outcomeOf, registerExecutors, takenBy, type Executor } from "../../sync/engine/run";
import { blocksToOnenote } from "./convert";
import type { Notebook, Page, Section } from "./records";

const ok = (s: number) => s >= 200 && s <= 299;
const find = <T extends Rec>(list: unknown, id: string) => (list as T[]).find((r) => r.id === id);
const teamOf = (state: AppState) => (state.graph as Rec | undefined)?.teamId as string | undefined;

// "/me" or "/groups/<team>"; null while the team is not known
function ownerPath(state: AppState, nb: Notebook): string | null {
  const owner = (nb.graph?.extra?.owner as string | undefined) ?? (nb.scope === "company" || (nb.scope === "project" && !nb.ownerId) ? "group" : "me");
  if (owner !== "group") return "/me";
  const team = teamOf(state);
  return team ? `/groups/${encodePath(team)}` : null;
}

const identity = (made: Rec, owner: string) => ({
  id: made.id as string,
  webUrl: made.links?.oneNoteWebUrl?.href as string | undefined,
  clientUrl: made.links?.oneNoteClientUrl?.href as string | undefined,
  extra: { owner: owner === "/me" ? "me" : "group" },
});

const notebookCreate: Executor = async (op, { state, graph }) => {
  const nb = find<Notebook>(state.notebooks, op.ref);
  if (!nb || nb.deleted || nb.graph?.id) return { result: "done" };
  const owner = ownerPath(state, nb);
  if (!owner) return { result: "team" };
  const list = `${owner}/onenote/notebooks`;
  const got = await findOrPost(graph, op, list, (r) => r.displayName === nb.name, list, { displayName: nb.name });
  if ("fail" in got) return got.fail;
  const g = identity(got.made, owner);
  return { result: "done", change: (d) => void Object.assign(find<Notebook>(d.notebooks, op.ref) ?? {}, { graph: g }) };
};

const sectionCreate: Executor = async (op, { state, graph }) => {
  const sec = find<Section>(state.sections, op.ref);
  if (!sec || sec.deleted || sec.graph?.id) return { result: "done" };
  const nb = find<Notebook>(state.notebooks, sec.notebookId);
  if (!nb) return { result: "done" };
  if (!nb.graph?.id) return { result: "defer", reason: "notebook" };
  const owner = ownerPath(state, nb);
  if (!owner) return { result: "team" };
  const list = `${owner}/onenote/notebooks/${encodePath(nb.graph.id)}/sections`;
  const got = await findOrPost(graph, op, list, (r) => r.displayName === sec.name, list, { displayName: sec.name });
  if ("fail" in got) return got.fail;
  const g = identity(got.made, owner);
  return { result: "done", change: (d) => void Object.assign(find<Section>(d.sections, op.ref) ?? {}, { graph: g }) };
};

const pageCreate: Executor = async (op, { state, graph }) => {
  const page = find<Page>(state.pages, op.ref);
  if (!page || page.deleted || page.graph?.id) return { result: "done" };
  const sec = find<Section>(state.sections, page.sectionId);
  const nb = sec && find<Notebook>(state.notebooks, sec.notebookId);
  if (!sec || !nb) return { result: "done" };
  if (!sec.graph?.id) return { result: "defer", reason: "section" };
  const owner = ownerPath(state, nb);
  if (!owner) return { result: "team" };
  const list = `${owner}/onenote/sections/${encodePath(sec.graph.id)}/pages`;
  // every try names the same creation time, which OneNote keeps: the page of a lost answer is
  // told by it from a colleague's of the same title in a shared notebook
  const created = new Date(Math.floor((op.sentAt ?? Date.now()) / 1000) * 1000);
  const ours = (r: Rec) => r.title === page.title && Math.floor(Date.parse(r.createdDateTime) / 1000) === created.getTime() / 1000;
  const found = await findMade(graph, op, list, ours, { taken: takenBy(state.pages as Rec[], op.ref) });
  if ("fail" in found) return found.fail;
  let made = found.made;
  if (!made) {
    const res = await graph.request({ method: "POST", path: list, bodyText: blocksToOnenote(page.title, page.blocks ?? [], created), contentType: "text/html" });
    if (!ok(res.status)) return outcomeOf("POST", list, res);
    made = res.body;
  }
  const g = identity(made!, owner);
  return { result: "done", change: (d) => void Object.assign(find<Page>(d.pages, op.ref) ?? {}, { graph: g }) };
};

registerExecutors({ "notebook.create": notebookCreate, "section.create": sectionCreate, "page.create": pageCreate });
export { notebookCreate, pageCreate, sectionCreate };
