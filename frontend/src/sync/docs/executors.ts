// Executors of the shared documents: the personal and the time document in the app folder, a
// project's team document beside its project document, and the company's setup document.
import { produce } from "immer";

import { registerExecutors, type Executor } from "../engine/run";
import { graphOf } from "../apply/people";
import { setupPath } from "../graph/docs";
import { encodePath } from "../graph/ids";
import type { AppState, Rec } from "../../state/store";
import { companyDoc, setupAnchor } from "./company";
import { personalDoc } from "./personal";
import { teamDoc } from "./team";
import { readTimeDoc, timeDoc } from "./time";
import { writeSharedDoc } from "./write";
import { translate } from "../../frame/texts/texte";

const APP_FOLDER = "/me/drive/special/approot:/";

type Build = (s: AppState, theirs: Record<string, unknown> | null) => Record<string, unknown>;

function ownDoc(key: "personal" | "time", file: string, build: Build): Executor {
  return async (_op, { state, graph, kv, appVersion }) => {
    const known = graphOf(state).docs?.[key];
    const w = await writeSharedDoc(graph, kv, appVersion, { path: `${APP_FOLDER}${encodePath(file)}`, file, key: `doc:${key}`, mine: (theirs) => build(state, theirs), knownEtag: known?.etag });
    if (w.result !== "written") return w;
    return { result: "done", change: (d) => void (((graphOf(d).docs ??= {}) as Rec)[key] = { file, etag: w.etag, itemId: w.id }) };
  };
}

const teamWrite: Executor = async (op, { state, graph, kv, appVersion }) => {
  const project = (state.doraduza as Rec[]).find((p) => p.id === op.ref);
  if (!project || project.deleted) return { result: "done" };
  const { folderId, driveId } = project.graph?.extra ?? {};
  if (!folderId || !driveId) return { result: "defer", reason: "folder" };
  const path = `/drives/${encodePath(driveId)}/items/${encodePath(folderId)}:/.tolvenar/projekt-team.json`;
  const w = await writeSharedDoc(graph, kv, appVersion, { path, file: "projekt-team.json", key: `team:${folderId}`, mine: teamDoc(state, project) });
  return w.result === "written" ? { result: "done" } : w;
};

// the time records of other devices in the stored document are merged in first, never dropped
const timeAgainst: Build = (s, theirs) => timeDoc(theirs ? produce(s, (d) => void readTimeDoc(d as AppState, theirs)) : s);

const setupWrite: Executor = async (_op, { state, graph, kv, appVersion }) => {
  const doc = companyDoc(state);
  if (!doc) return { result: "done" };
  const anchor = setupAnchor(state);
  if (!anchor) return { result: "defer", reason: "storage" };
  const known = graphOf(state).docs?.setup;
  if (known?.unreadable && known.anchor === anchor) return { result: "failed", text: translate("sync.docUnreadable", { file: "einrichtung.json" }) };
  const w = await writeSharedDoc(graph, kv, appVersion, { path: setupPath(anchor), file: "einrichtung.json", key: `setup:${anchor}`, mine: doc, knownEtag: known?.anchor === anchor ? known.etag : null });
  if (w.result !== "written") return w;
  return { result: "done", change: (d) => void (((graphOf(d).docs ??= {}) as Rec).setup = { file: "einrichtung.json", etag: w.etag, itemId: w.id, anchor }) };
};

registerExecutors({ "doc.setup": setupWrite, "doc.personal": ownDoc("personal", "einstellungen.json", (s) => personalDoc(s)), "doc.time": ownDoc("time", "zeiten.json", timeAgainst), "project.team": teamWrite });
