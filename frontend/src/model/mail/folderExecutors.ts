// Creating mail folders in Outlook (a project's folder under the mailbox's projects folder, or a
// folder of the user's own): an existing folder of the same name under the same parent is taken
// over, so that two devices never make it twice.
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

registerExecutors({ "mailFolder.create": mailFolderCreate });
