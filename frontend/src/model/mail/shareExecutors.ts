// Executors of shared project mails: the MIME copy put into the project's ".tolvenar/mails" and
// named in its index, the team's marks, and the removal of a share. The index and the marks are
// shared documents: what colleagues put in meanwhile is merged, never written over.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { writeSharedDoc } from "../../sync/docs/write";
import { outcomeOf, registerExecutors, type Executor, type Outcome } from "../../sync/engine/run";
import { encodePath } from "../../sync/graph/ids";
import { mailboxBase } from "../../sync/graph/mailbox";
import { INDEX_FILE, MAILS_DIR, MARKS_FILE, indexEntry, indexWith, marksWith, shareFileName, type SharedMail } from "./share";
import "./texts";

const ok = (s: number) => s >= 200 && s <= 299;

function folderOf(s: AppState, projectId: string): string | null {
  const p = (s.doraduza as Rec[]).find((x) => x.id === projectId);
  const { folderId, driveId } = p?.graph?.extra ?? {};
  return folderId && driveId ? `/drives/${encodePath(driveId)}/items/${encodePath(folderId)}:/.tolvenar` : null;
}
const shareOf = (s: AppState, id: string) => (s.mails as unknown as SharedMail[]).find((m) => m.id === id);
const notWritten = (w: Awaited<ReturnType<typeof writeSharedDoc>>): Outcome | null => (w.result === "written" ? null : w);

const sharePut: Executor = async (op, { state, graph, kv, appVersion }) => {
  const m = shareOf(state, op.ref);
  if (!m?.share) return { result: "done" };
  const dir = folderOf(state, m.share.projectId);
  if (!dir) return { result: "defer", reason: translate("share.folderStillBeingCreated") };
  if (!m.graph?.id) return { result: "defer", reason: translate("mail.draftStillBeingCreated") };
  const box = (state.mailboxes as Rec[]).find((b) => b.id === m.mailboxId);
  const source = `${box?.kind === "shared" ? mailboxBase(String(box.address)) : "/me"}/messages/${encodePath(m.graph.id)}/$value`;
  const mime = await graph.request({ path: source, responseType: "text" });
  if (mime.status === 404) return { result: "failed", text: translate("mail.draftGone") };
  if (!ok(mime.status)) return outcomeOf("GET", source, mime);
  const file = m.share.file ?? shareFileName(m.id);
  const target = `${dir}/${encodePath(`${MAILS_DIR}/${file}`)}:/content`;
  const put = await graph.request({ method: "PUT", path: target, bodyText: String(mime.body ?? ""), contentType: "message/rfc822" });
  if (!ok(put.status)) return outcomeOf("PUT", target, put);
  const entry = indexEntry(state, { ...m, share: { ...m.share, file } });
  const w = await writeSharedDoc(graph, kv, appVersion, { path: `${dir}/${encodePath(`${MAILS_DIR}/${INDEX_FILE}`)}`, file: INDEX_FILE, key: `shareIndex:${dir}`, mine: (theirs) => indexWith(theirs, entry) });
  const failed = notWritten(w);
  if (failed) return failed;
  return {
    result: "done",
    change: (d) => {
      const x = shareOf(d, m.id);
      if (x?.share) x.share.file = file;
    },
  };
};

const sharePatch: Executor = async (op, { state, graph, kv, appVersion }) => {
  const m = shareOf(state, op.ref);
  if (!m?.share?.file) return { result: "done" };
  const dir = folderOf(state, m.share.projectId);
  if (!dir) return { result: "done" };
  const marks = { done: !!m.done, at: new Date().toISOString(), by: state.me };
  const w = await writeSharedDoc(graph, kv, appVersion, { path: `${dir}/${encodePath(MARKS_FILE)}`, file: MARKS_FILE, key: `shareMarks:${dir}`, mine: (theirs) => marksWith(theirs, m.id, marks) });
  return notWritten(w) ?? { result: "done" };
};

const shareDelete: Executor = async (op, { state, graph, kv, appVersion }) => {
  const { projectId, file } = (op.data ?? {}) as { projectId?: string; file?: string };
  const dir = projectId ? folderOf(state, projectId) : null;
  if (!dir || !file) return { result: "done" };
  const w = await writeSharedDoc(graph, kv, appVersion, { path: `${dir}/${encodePath(`${MAILS_DIR}/${INDEX_FILE}`)}`, file: INDEX_FILE, key: `shareIndex:${dir}`, mine: (theirs) => indexWith(theirs, null, op.ref) });
  const failed = notWritten(w);
  if (failed) return failed;
  const marks = await writeSharedDoc(graph, kv, appVersion, { path: `${dir}/${encodePath(MARKS_FILE)}`, file: MARKS_FILE, key: `shareMarks:${dir}`, mine: (theirs) => marksWith(theirs, op.ref, null) });
  // no marks file yet is fine; anything else is the marks' failure
  if (marks.result !== "written" && marks.result !== "done") return marks;
  const path = `${dir}/${encodePath(`${MAILS_DIR}/${file}`)}`;
  const res = await graph.request({ method: "DELETE", path });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
};

registerExecutors({ "mailShare.put": sharePut, "mailShare.patch": sharePatch, "mailShare.delete": shareDelete });
