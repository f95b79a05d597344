// Executors of a project's folder, plan and name: the folder at its root's storage path (one of
// that name already there is taken); a Planner plan in the company team's group, or a To Do
// list when the account has To Do only (the plan of a lost answer is found by the project's name);
// a rename carries the name to the own folder (not a linked one), the plan and the list.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import type { StorageLocation } from "./records";
import { encodePath } from "../../sync/graph/ids";
import { shareIdOf } from "../../sync/graph/storage";
import { projectDoc, writeSharedDoc } from "../../sync/docs";
import { findOrPost, outcomeOf, registerExecutors, type Executor, type Outcome } from "../../sync/engine/run";

const ok = (s: number) => s >= 200 && s <= 299;

const projectPlan: Executor = async (op, { state, graph, caps }) => {
  const project = (state.doraduza as Rec[]).find((p) => p.id === op.ref);
  if (!project || project.deleted) return { result: "done" };
  const extra = project.graph?.extra ?? {};
  if (extra.planId || extra.listId) return { result: "done" };
  const todo = caps?.tasks === "todo";
  let got: { made: Rec } | { fail: Outcome };
  if (todo) {
    got = await findOrPost(graph, op, "/me/todo/lists", (r) => r.displayName === project.name, "/me/todo/lists", { displayName: project.name });
  } else {
    const teamId = (state.graph as Rec | undefined)?.teamId as string | undefined;
    if (!teamId) return { result: "team" };
    got = await findOrPost(graph, op, `/groups/${encodePath(teamId)}/planner/plans`, (r) => r.title === project.name, "/planner/plans", { title: project.name, container: { url: `https://graph.microsoft.com/v1.0/groups/${teamId}` } });
  }
  if ("fail" in got) return got.fail;
  const id = got.made.id as string;
  const change = (d: AppState) => {
    const p = (d.doraduza as Rec[]).find((x) => x.id === op.ref);
    // A project without a folder yet (no storage, or its folder op still waits) keeps the link too.
    if (p) p.graph = { ...(p.graph ?? { id: "" }), extra: { ...(p.graph?.extra ?? {}), [todo ? "listId" : "planId"]: id } };
  };
  return { result: "done", change };
};

// A rename goes only over the name it was based on: each place is read, a name already so is left
// alone, a name a colleague changed meanwhile is a conflict (theirs stays, the project is marked),
// otherwise it is written with the eTag just read (a write in between reads again).
const projectRename: Executor = async (op, { state, graph }) => {
  const project = (state.doraduza as Rec[]).find((p) => p.id === op.ref);
  if (!project || project.deleted) return { result: "done" };
  const name = String(project.name);
  const was = op.base && "name" in op.base ? String(op.base.name ?? "") : undefined;
  const extra = project.graph?.extra ?? {};
  const linked = (state.fileRoots as Rec[]).some((r) => r.projectId === project.id && r.linked);
  const steps: { path: string; field: "name" | "title" | "displayName" }[] = [];
  if (extra.folderId && extra.driveId && !linked) steps.push({ path: `/drives/${encodePath(extra.driveId)}/items/${encodePath(extra.folderId)}`, field: "name" });
  if (extra.planId) steps.push({ path: `/planner/plans/${encodePath(extra.planId)}`, field: "title" });
  if (extra.listId) steps.push({ path: `/me/todo/lists/${encodePath(extra.listId)}`, field: "displayName" });
  for (const step of steps) {
    for (let round = 0; ; round++) {
      const now = await graph.request({ path: step.path });
      if (!ok(now.status)) return outcomeOf("GET", step.path, now);
      const there = String(now.body?.[step.field] ?? "");
      if (there === name) break;
      if (was !== undefined && there !== was) return { result: "conflict", text: `PATCH ${step.path}: 412 – ${translate("sync.renamedElsewhere", { name: there })}` };
      const etag = now.body?.["@odata.etag"] ?? now.body?.eTag ?? now.headers.etag;
      const res = await graph.request({ method: "PATCH", path: step.path, headers: etag ? { "if-match": etag } : {}, body: { [step.field]: name } });
      if (ok(res.status)) break;
      if ((res.status !== 412 && res.status !== 409) || round >= 3) return outcomeOf("PATCH", step.path, res);
    }
  }
  return { result: "done" };
};

const projectFolder: Executor = async (op, { state, graph }) => {
  const project = (state.doraduza as Rec[]).find((p) => p.id === op.ref);
  if (!project || project.deleted || project.graph?.extra?.folderId) return { result: "done" };
  const root = (state.fileRoots as Rec[]).find((r) => r.kind === "project" && r.projectId === project.id && r.storage);
  const storage = root?.storage as StorageLocation | undefined;
  // a network share's folder is made on disk, not here
  if (!root || !storage || storage.kind === "network") return { result: "done" };
  const segs = storage.path.split("/").filter(Boolean);
  const name = segs.pop();
  if (!name) return { result: "failed", text: translate("sync.noFolderPath") };
  let driveId = storage.driveId;
  if (!driveId) {
    const path = storage.kind === "onedrive" ? "/me/drive?$select=id" : `/shares/${shareIdOf(storage.url)}/driveItem?$select=parentReference`;
    const res = await graph.request({ path });
    if (!ok(res.status)) return outcomeOf("GET", path, res);
    driveId = storage.kind === "onedrive" ? res.body?.id : res.body?.parentReference?.driveId;
    if (!driveId) return { result: "failed", text: translate("sync.noFolderPath") };
  }
  const drive = `/drives/${encodePath(driveId)}`;
  const parent = segs.length ? `${drive}/root:/${encodePath(segs.join("/"))}:/children` : `${drive}/root/children`;
  let res = await graph.request({ method: "POST", path: parent, body: { name, folder: {}, "@microsoft.graph.conflictBehavior": "fail" } });
  if (res.status === 409) {
    const here = `${drive}/root:/${encodePath([...segs, name].join("/"))}`;
    res = await graph.request({ path: here });
    if (!ok(res.status)) return outcomeOf("GET", here, res);
  } else if (!ok(res.status)) return outcomeOf("POST", parent, res);
  const folder = res.body as Rec;
  const change = (d: AppState) => {
    const p = (d.doraduza as Rec[]).find((x) => x.id === op.ref);
    if (p) p.graph = { ...(p.graph ?? { id: "" }), webUrl: folder.webUrl, extra: { ...(p.graph?.extra ?? {}), folderId: folder.id, driveId } };
    const r = (d.fileRoots as Rec[]).find((x) => x.id === root.id);
    if (r) r.graph = { ...(r.graph ?? {}), id: folder.id, extra: { ...(r.graph?.extra ?? {}), driveId } };
  };
  return { result: "done", change };
};

// The project document, written as every shared document is (see writeSharedDoc).
const projectDocWrite: Executor = async (op, { state, graph, kv, appVersion }) => {
  const project = (state.doraduza as Rec[]).find((p) => p.id === op.ref);
  if (!project || project.deleted) return { result: "done" };
  const { folderId, driveId } = project.graph?.extra ?? {};
  if (!folderId || !driveId) {
    const network = (state.fileRoots as Rec[]).some((r) => r.projectId === project.id && r.storage?.kind === "network");
    return network ? { result: "done" } : { result: "defer", reason: translate("sync.folderIsStillBeingCreated") };
  }
  const path = `/drives/${encodePath(driveId)}/items/${encodePath(folderId)}:/.tolvenar/projekt.json`;
  const w = await writeSharedDoc(graph, kv, appVersion, { path, file: "projekt.json", key: `doc:${folderId}`, mine: projectDoc(state, project), knownEtag: project.graph?.etag });
  if (w.result !== "written") return w;
  const change = (d: AppState) => {
    const p = (d.doraduza as Rec[]).find((x) => x.id === op.ref);
    if (p) p.graph = { ...(p.graph ?? {}), id: w.id ?? p.graph?.id ?? "", etag: w.etag ?? undefined };
  };
  return { result: "done", change };
};

registerExecutors({ "project.doc": projectDocWrite, "project.folder": projectFolder, "project.plan": projectPlan, "project.rename": projectRename });
export { projectDocWrite, projectFolder, projectPlan, projectRename };
