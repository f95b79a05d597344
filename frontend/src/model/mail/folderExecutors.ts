// Mail folders of our own kinds in Outlook (a project's folder under the mailbox's projects
// folder, or a folder of the user's own): creating (an existing folder of the same name under the
// same parent is taken over, so that two devices never make it twice), renaming and moving, and
// deleting.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { encodePath } from "../../sync/graph/ids";
import { mailboxBase } from "../../sync/graph/mailbox";
import { outcomeOf, registerExecutors, type Executor } from "../../sync/engine/run";
import "./texts";

const ok = (s: number) => s >= 200 && s <= 299;
const WELL_KNOWN: Record<string, string> = { inbox: "inbox", sent: "sentitems", drafts: "drafts", archive: "archive", trash: "deleteditems" };
// the folders Outlook has by itself are never made from here
export const CREATABLE_FOLDERS = new Set(["doraduza", "project", "custom"]);

function baseOf(state: AppState, mailboxId: string): string {
  const box = (state.mailboxes as Rec[]).find((b) => b.id === mailboxId);
  return box?.kind === "shared" ? mailboxBase(String(box.address)) : "/me";
}

const sameName = (a: unknown, b: unknown) => String(a ?? "").trim().toLowerCase() === String(b ?? "").trim().toLowerCase();

const mailFolderCreate: Executor = async (op, { state, graph }) => {
  const f = (state.mailFolders as Rec[]).find((x) => x.id === op.ref);
  if (!f || f.graph?.id || !CREATABLE_FOLDERS.has(f.kind)) return { result: "done" };
  const base = baseOf(state, f.mailboxId);
  let parent: string | null = null;
  if (f.parentId) {
    const p = (state.mailFolders as Rec[]).find((x) => x.id === f.parentId);
    parent = p?.graph?.id ?? (p ? WELL_KNOWN[p.kind] : null) ?? null;
    if (!parent) return { result: "defer", reason: translate("mail.folderStillBeingCreated") };
  }
  const coll = parent ? `${base}/mailFolders/${encodePath(parent)}/childFolders` : `${base}/mailFolders`;
  const existing = async () => {
    const path = `${coll}?$top=999&$select=id,displayName`;
    const res = await graph.request({ path });
    return ok(res.status) ? (((res.body?.value ?? []) as Rec[]).find((x) => sameName(x.displayName, f.name)) ?? null) : null;
  };
  let made: Rec | null = op.unknown ? await existing() : null;
  if (!made) {
    const res = await graph.request({ method: "POST", path: coll, body: { displayName: f.name } });
    if (ok(res.status)) made = res.body;
    else if (res.status === 409) made = await existing();
    if (!made) return outcomeOf("POST", coll, res);
  }
  const id = String(made.id);
  return {
    result: "done",
    change: (d) => {
      const x = (d.mailFolders as Rec[]).find((r) => r.id === f.id);
      if (x) x.graph = { ...(x.graph ?? {}), id };
      const box = (d.mailboxes as Rec[]).find((b) => b.id === f.mailboxId);
      const project = f.projectId ? (d.doraduza as Rec[]).find((p) => p.id === f.projectId) : undefined;
      if (project?.graph && box?.address) project.graph.extra = { ...(project.graph.extra ?? {}), [`outlook:${String(box.address).toLowerCase()}`]: id };
    },
    // the project document names the project's folder per mailbox
    ...(f.projectId ? { followUps: [{ kind: "project.doc", ref: String(f.projectId) }] } : {}),
  };
};

// The Outlook id of a folder's parent: its own Graph id or a well-known name; null while it is made.
function parentGraphId(state: AppState, parentId: unknown): string | null {
  const p = (state.mailFolders as Rec[]).find((x) => x.id === parentId);
  return p?.graph?.id ?? (p ? WELL_KNOWN[p.kind] : null) ?? null;
}

// A rename goes over the name it was based on (a name changed in Outlook meanwhile is a conflict);
// a move goes to the new parent's folder. A folder gone in Outlook is done.
const mailFolderPatch: Executor = async (op, { state, graph }) => {
  const f = (state.mailFolders as Rec[]).find((x) => x.id === op.ref);
  if (!f || !CREATABLE_FOLDERS.has(f.kind)) return { result: "done" };
  const gid = f.graph?.id as string | undefined;
  if (!gid) return { result: "defer", reason: translate("mail.folderStillBeingCreated") };
  const base = baseOf(state, f.mailboxId);
  const path = `${base}/mailFolders/${encodePath(gid)}`;
  const fields = op.fields ?? {};
  let id = gid;
  if ("name" in fields) {
    const now = await graph.request({ path: `${path}?$select=id,displayName` });
    if (now.status === 404) return { result: "done" };
    if (!ok(now.status)) return outcomeOf("GET", path, now);
    const there = String(now.body?.displayName ?? "");
    const was = op.base?.name;
    if (!sameName(there, f.name)) {
      if (was !== undefined && !sameName(there, was)) return { result: "conflict", text: `PATCH ${path}: 412 – ${translate("sync.renamedElsewhere", { name: there })}` };
      const res = await graph.request({ method: "PATCH", path, body: { displayName: f.name } });
      if (!ok(res.status)) return outcomeOf("PATCH", path, res);
    }
  }
  if ("parentId" in fields && f.parentId) {
    const dest = parentGraphId(state, f.parentId);
    if (!dest) return { result: "defer", reason: translate("mail.folderStillBeingCreated") };
    const res = await graph.request({ method: "POST", path: `${path}/move`, body: { destinationId: dest } });
    if (res.status === 404) return { result: "done" };
    if (!ok(res.status)) return outcomeOf("POST", `${path}/move`, res);
    if (res.body?.id) id = String(res.body.id);
  }
  return {
    result: "done",
    change: (d) => {
      const x = (d.mailFolders as Rec[]).find((r) => r.id === op.ref);
      if (x && id !== gid) x.graph = { ...(x.graph ?? {}), id };
    },
  };
};

// A folder removed here leaves Outlook too (Outlook keeps it in Deleted Items); already gone is done.
const mailFolderDelete: Executor = async (op, { state, graph }) => {
  const gid = op.data?.graphId as string | undefined;
  if (!gid) return { result: "done" };
  const path = `${baseOf(state, String(op.data?.mailboxId ?? ""))}/mailFolders/${encodePath(gid)}`;
  const res = await graph.request({ method: "DELETE", path });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
};

registerExecutors({ "mailFolder.create": mailFolderCreate, "mailFolder.patch": mailFolderPatch, "mailFolder.delete": mailFolderDelete });
