// The personal, time and project team documents of the pull into the state; one with unsent
// changes waits, one from a newer version is only noted (or only read, when it can be).
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { readPersonalDoc, readTeamDoc, readTimeDoc } from "../docs";
import type { DocRead } from "../graph/docs";
import type { Snapshot } from "../graph/pull";
import { graphOf } from "./people";
import { newerDoc, noteNewer } from "./projects";

function readable(d: AppState, file: string, item: string, doc: Rec, appVersion: string): boolean {
  const newer = newerDoc(file, doc, appVersion);
  if (newer) noteNewer(d, file, translate(item), newer, doc.editedBy);
  return !newer?.unreadable;
}

function applyOwnDoc(d: AppState, key: "personal" | "time", file: string, item: string, read: DocRead | undefined, pending: Set<string>, appVersion: string, apply: (doc: Rec) => void, count: (c: string) => void) {
  if (!read) return;
  const docs = (graphOf(d).docs ??= {});
  if (read.state === "damaged") {
    docs[key] = { file, unreadable: true, etag: read.etag };
    return;
  }
  if (read.state !== "read" || !read.doc) return;
  if (pending.has(key) || !readable(d, file, item, read.doc, appVersion)) return;
  docs[key] = { file, etag: read.etag, itemId: read.itemId };
  apply(read.doc);
  count(key);
}

export function applyDocs(d: AppState, snap: Snapshot, pending: Set<string>, appVersion: string, count: (c: string) => void): void {
  applyOwnDoc(d, "personal", "einstellungen.json", "stand.file.personal", snap.personal, pending, appVersion, (doc) => readPersonalDoc(d, doc), count);
  applyOwnDoc(d, "time", "zeiten.json", "stand.file.time", snap.time, pending, appVersion, (doc) => readTimeDoc(d, doc), count);
  for (const place of snap.projects ?? [])
    for (const f of place.folders) {
      if (!f.team || !f.project?.doc?.id) continue;
      const p = d.doraduza.find((x) => x.id === f.project!.doc.id);
      if (!p || pending.has(p.id) || !readable(d, "projekt-team.json", "stand.file.project", f.team, appVersion)) continue;
      if (readTeamDoc(p, f.team)) count("doraduza");
    }
}
