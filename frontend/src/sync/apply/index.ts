// Applying a pull's snapshot to the state, in place (inside the store's external change): people
// and roles, mailboxes and mails, channels and chats, OneNote, the setup document, projects from the
// storages, statuses and tasks from Planner and To Do, contacts, events and online file roots. Records with
// unsent changes are never overwritten; parts the pull did not read leave their records as they are.
// Uses the frame, the state, the models of projects and tasks, and the snapshot of sync/graph.
import type { AppState, Rec } from "../../state/store";
import { uid } from "../../state/store";
import type { Snapshot } from "../graph/pull";
import { applyContacts } from "./contacts";
import { applyChannels, applyChats } from "./chats";
import { applyDocs } from "./docs";
import { applyEvents } from "./events";
import { applyOnlineRoots } from "./files";
import { linkProjectContainers } from "./links";
import { applyMailboxes, linkProjectFolders, peek } from "./mailboxes";
import { applyNotes } from "./notes";
import { adoptCommonIds, applyMe, applyRoles, collectColleagues, graphOf } from "./people";
import { applyProjects } from "./projects";
import { applySetup } from "./setup";
import { applySharedMails } from "./sharedMails";
import { applyDocExtras, applyPlanner, applyTodo } from "./tasks";

export { emptyState } from "../../state/store";
export { initialsOf, personId, personIdOfMail } from "./people";
export { newerDoc, versionNewer } from "./projects";
export { plannerPriority } from "./tasks";
export { addOlderMails, mailFromGraph } from "./mails";
export { mailboxAndFolders, removeGoneMails, upsertMails, type MailProgress, type RemovalProgress } from "./mailboxes";
export { applyPlannerSlice, type PlanProgress } from "./tasks";

export interface ApplyOptions {
  // local ids (and document names such as "setup", "personal") with unsent changes
  pending?: Set<string>;
  personal?: boolean;
  directoryRoles?: string[];
  appVersion?: string;
  uid?: (prefix: string) => string;
  // Graph ids of mails and plans already merged by earlier slices of the same pull
  mailsTaken?: Set<string>;
  plansTaken?: Set<string>;
  // every mailbox's mails merged and their removals done by earlier slices
  mailsMerged?: boolean;
}

export interface ApplyResult {
  changes: Record<string, number>;
  newInbox: string[];
  lostRoles: string[];
  teamLeft: boolean;
  takenOverBy: string | null;
  renamed: { projectId: string; from: string; to: string }[];
  attachmentDocs: string[];
  sharedDone: string[];
}

// The synchronised collections whose records carry a conflict mark.
const SYNCED = ["doraduza", "buckets", "tasks", "mailFolders", "mails", "events", "contacts", "channels", "chat", "notebooks", "sections", "pages", "files"] as const;

// The application as steps, each a change of its own when the merge runs in slices: the result
// fills as the steps run. `pending` is read again for every step.
export interface SnapshotPass {
  steps: ((d: AppState, pending: Set<string>) => void)[];
  result: ApplyResult;
}

export function snapshotPass(snap: Snapshot, o: Omit<ApplyOptions, "pending"> = {}): SnapshotPass {
  const now = new Date(snap.at).toISOString();
  const changes: Record<string, number> = {};
  const count = (c: string) => void (changes[c] = (changes[c] ?? 0) + 1);
  const version = o.appVersion ?? "0";
  const result: ApplyResult = { changes, newInbox: [], lostRoles: [], teamLeft: false, takenOverBy: null, renamed: [], attachmentDocs: [], sharedDone: [] };
  const conflicts: [string, string, unknown][] = [];
  const newInbox = new Set<string>();
  const steps: SnapshotPass["steps"] = [
    // 1: conflicts, restored at the end (read without drafting every record)
    (d) => {
      for (const c of SYNCED) for (const r of peek((d[c] as Rec[] | undefined) ?? [])) if (r.graph?.conflict) conflicts.push([c, r.id, r.graph.conflict]);
    },
    // 2, 3
    (d) => {
      applyMe(d, snap, count);
      result.lostRoles = applyRoles(d, snap, count);
      if (o.directoryRoles) {
        const me = d.people.find((p) => p.id === d.me);
        if (me) me.msRoles = [...new Set([...((me.msRoles as string[] | undefined) ?? []).filter((r) => r.startsWith("team-")), ...o.directoryRoles])];
      }
    },
    // 5, 6
    (d, pending) => applyMailboxes(d, snap, pending, newInbox, count, o.mailsTaken, o.mailsMerged),
    (d, pending) => {
      applyChannels(d, snap, pending, count);
      applyChats(d, snap, pending, count);
    },
    (d, pending) => applyNotes(d, snap, pending, count),
    // 4, once mails and chats are in (before the events, whose attendees are matched by address)
    (d) => collectColleagues(d, snap, count),
    // 7: the setup, projects, then their plans and lists, then what the documents keep of them
    (d, pending) => {
      applySetup(d, snap, pending, count, version);
      result.renamed = applyProjects(d, snap, pending, version, now, count).renamed;
    },
    (d, pending) => applyPlanner(d, snap, pending, now, count, o.plansTaken),
    (d, pending) => {
      applyTodo(d, snap, pending, now, o.uid ?? uid, count);
      applyDocExtras(d, snap, pending, count);
    },
    (d, pending) => {
      applySharedMails(d, snap, pending, count);
      linkProjectContainers(d, count);
      linkProjectFolders(d, count);
    },
    (d, pending) => applyContacts(d, snap, pending, now, count),
    (d, pending) => applyEvents(d, snap, pending, count),
    (d, pending) => {
      applyDocs(d, snap, pending, version, count);
      applyOnlineRoots(d, snap, pending, count);
    },
    // 8
    (d) => void adoptCommonIds(d, count),
    // 9
    (d) => {
      for (const [c, id, conflict] of conflicts) {
        const list = (d[c] as Rec[] | undefined) ?? [];
        const i = peek(list).findIndex((x) => x.id === id);
        if (i >= 0 && list[i].graph) list[i].graph.conflict = conflict;
      }
      const g = graphOf(d);
      g.lastSync = snap.at;
      delete g.error;
      if (snap.stewardDeleted !== undefined) g.stewardDeleted = snap.stewardDeleted;
      result.teamLeft = !!(snap.teams && g.teamId && !snap.teams.some((t) => t.id === g.teamId));
      if (snap.team) g.teamId = snap.team.id;
      result.newInbox = [...newInbox];
    },
  ];
  return { steps, result };
}

export function applySnapshot(d: AppState, snap: Snapshot, o: ApplyOptions = {}): ApplyResult {
  const pass = snapshotPass(snap, o);
  const pending = o.pending ?? new Set<string>();
  for (const step of pass.steps) step(d, pending);
  return pass.result;
}
