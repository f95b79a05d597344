// The company's setup document: what the pull read of it becomes the state's setup, unless the
// setup has changes not yet sent; a damaged document is marked, never taken.
import type { AppState } from "../../state/store";
import type { DocRead } from "../graph/docs";
import type { Snapshot } from "../graph/pull";
import { readCompanyDoc, setStateSetupView, setupView } from "../docs/company";
import { proposalsOf } from "../docs/proposals";
import { graphOf } from "./people";
import { newerDoc, noteNewer } from "./projects";
import { translate } from "../../frame/texts/texte";
import "./texts";

export const SETUP_FILE = "einrichtung.json";

export function applySetup(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void, appVersion = "0"): void {
  const found = snap.setup;
  if (!found) return;
  const read = found.setup;
  const g = graphOf(d);
  g.docs ??= {};
  if (read.state === "damaged") {
    g.docs.setup = { file: SETUP_FILE, unreadable: true, etag: read.etag, anchor: found.anchor };
    return;
  }
  if (read.state !== "read" || !read.doc || typeof read.doc !== "object") return;
  g.joinedSetup = found.anchor;
  g.docs.setup = { file: SETUP_FILE, etag: read.etag, itemId: read.itemId, anchor: found.anchor };
  applyProposals(d, found.proposals, count);
  if (pending.has("setup")) return;
  const newer = newerDoc(SETUP_FILE, read.doc, appVersion);
  if (newer) noteNewer(d, SETUP_FILE, translate("stand.file.setup"), newer, read.doc.editedBy);
  if (newer?.unreadable) return;
  // the company document with its parts; an older flat one is the setup itself
  if (read.doc.setup && typeof read.doc.setup === "object" && !Array.isArray(read.doc.setup)) {
    const before = JSON.stringify([d.setup, d.templates, d.company]);
    readCompanyDoc(d, read.doc);
    if (JSON.stringify([d.setup, d.templates, d.company]) !== before) count("setup");
    return;
  }
  // its templates go where the company form keeps them, so that writing it back loses none
  const view = setupView(read.doc) ?? {};
  const before = JSON.stringify([d.setup, d.templates]);
  setStateSetupView(d, view);
  if (JSON.stringify([d.setup, d.templates]) !== before) count("setup");
}

// The proposals waiting for the steward; a file not read (or unreadable) leaves them as they were.
function applyProposals(d: AppState, read: DocRead | null | undefined, count: (c: string) => void): void {
  if (!read || (read.state !== "read" && read.state !== "absent")) return;
  const g = graphOf(d);
  const next = Object.fromEntries(proposalsOf(read.doc).map(({ key, ...p }) => [key, p]));
  if (JSON.stringify(next) === JSON.stringify(g.proposals ?? {})) return;
  g.proposals = next;
  count("graph");
}
