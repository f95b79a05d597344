// Events found in a state change, and the pump that queues and runs the automations waiting for
// them: each key once, one run at a time, chains of runs cut after three generations.
import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import { store, uid, type AppState, type Rec, type Source } from "../state/store";
import { isDone, type Status, type Task } from "../model/tasks/records";
import { conversationKey, type Mail, type Mailbox } from "../model/mail/records";
import { approvedForMe, effectiveTrigger, fingerprint, isActive, listDefinitions, type Listed } from "./definitions";
import { parseCron, nextRun } from "./cron";
import { trustedBuiltin } from "./builtins";
import { eventLockName, fileLockName, scheduleLockName } from "./locks";
import { effectiveFor } from "./overrides";
import { isPaused, plain, putRun, rerunFailed, resumable, runIsChanging, runningRuns, runAutomation, type Run } from "./engine";
import { append } from "../frame/lists";
import { slicer } from "../state/snapshot";

export interface FoundEvent {
  type: "project.created" | "task.created" | "task.completed" | "file.created";
  target: { kind: "project" | "task" | "file"; id: string };
}

const ids = (xs: Rec[]) => new Set(xs.map((x) => x.id));
const doneIn = (s: AppState) => {
  const statuses = new Map((s.buckets as unknown as Status[]).map((b) => [b.id, b]));
  return (t: Task) => isDone(t, statuses.get(t.bucketId));
};

// The records of `next` that are not the very objects `prev` holds at their place: a change looks
// at these only (a list handed on unchanged has none), not at every record of a large state.
function changedOf<T extends Rec>(prev: T[], next: T[]): T[] {
  if (prev === next) return [];
  const out: T[] = [];
  for (let i = 0; i < next.length; i++) if (next[i] !== prev[i]) out.push(next[i]);
  return out;
}
// Of those, the ones whose id `prev` does not hold; the id set is made only when an id moved.
function addedOf<T extends Rec>(prev: T[], next: T[], changed: T[] = changedOf(prev, next)): T[] {
  if (!changed.length) return [];
  const had = ids(prev);
  return changed.filter((x) => !had.has(x.id));
}

export function detectEvents(prev: AppState, next: AppState): FoundEvent[] {
  const out: FoundEvent[] = [];
  for (const p of addedOf(prev.doraduza, next.doraduza)) out.push({ type: "project.created", target: { kind: "project", id: p.id } });
  // a status that changed its kind can complete tasks that did not change themselves
  const tasks = (prev.buckets === next.buckets ? changedOf(prev.tasks, next.tasks) : next.tasks) as unknown as Task[];
  if (tasks.length) {
    const before = new Map((prev.tasks as unknown as Task[]).map((t) => [t.id, t]));
    const wasDone = doneIn(prev);
    const nowDone = doneIn(next);
    for (const t of tasks) {
      if (t.deleted) continue;
      const old = before.get(t.id);
      if (!old) out.push({ type: "task.created", target: { kind: "task", id: t.id } });
      if (nowDone(t) && (!old || !wasDone(old))) out.push({ type: "task.completed", target: { kind: "task", id: t.id } });
    }
  }
  for (const f of addedOf(prev.files, next.files)) if (f.kind === "file" && !f.trashedAt) out.push({ type: "file.created", target: { kind: "file", id: f.id } });
  return out;
}

// Mail events from a state change; only once a synchronisation had completed, so the first
// pull's mails are no new arrivals.
export interface MailEvent {
  type: "mail.received" | "mail.assigned";
  target: { kind: "mail"; id: string };
}
export function detectMailEvents(prev: AppState, next: AppState, synced = true): MailEvent[] {
  if (!synced || (prev.mails === next.mails && prev.conversations === next.conversations)) return [];
  const mine = new Set((next.mailboxes as unknown as Mailbox[]).filter((b) => b.kind !== "shared" && (!b.ownerId || b.ownerId === next.me)).map((b) => b.id));
  const changed = changedOf(prev.mails, next.mails);
  const added = new Set(addedOf(prev.mails, next.mails, changed));
  // an assignment concerns mails that did not change; without one, only the changed mails count
  const looked = (prev.conversations === next.conversations ? changed : next.mails) as unknown as Mail[];
  const out: MailEvent[] = [];
  for (const m of looked) {
    if (m.direction !== "in" || m.isDraft || !mine.has(m.mailboxId)) continue;
    if (added.has(m as unknown as Rec)) out.push({ type: "mail.received", target: { kind: "mail", id: m.id } });
    const key = conversationKey(m);
    const project = next.conversations[key];
    if (project && project !== prev.conversations[key]) out.push({ type: "mail.assigned", target: { kind: "mail", id: m.id } });
  }
  return out;
}

// The project an event's target belongs to.
export function projectOfTarget(s: AppState, target: { kind: string; id: string }): string | null {
  if (target.kind === "project") return target.id;
  const list: Rec[] = target.kind === "task" ? s.tasks : target.kind === "mail" ? s.mails : s.files;
  const rec = list.find((x) => x.id === target.id);
  if (target.kind === "mail" && rec) return s.conversations[conversationKey(rec as unknown as Mail)] ?? null;
  if (rec?.projectId) return String(rec.projectId);
  if (target.kind === "file" && rec?.rootId) return String(s.fileRoots.find((r) => r.id === rec.rootId)?.projectId ?? "") || null;
  return null;
}

const SCANNED = ["project.created", "task.created", "task.completed"];
const SCAN_OVERLAP_MS = 10 * 60_000;
const SCAN_DELAY_MS = 3_000;
const DAY_MS = 86_400_000;
export const HOLD_OVER = 50;

// More than 50 new items of one automation at once (a folder copied in, a sync catching up, an
// import on another device) wait as one group for the user's decision instead of running one by
// one: the group's name, or null when they run as they come.
export const holdAvalanche = (kind: "items" | "files", automationId: string, count: number, now: number): string | null =>
  count > HOLD_OVER ? `${kind}|${automationId}|${new Date(now).toISOString()}` : null;

// The held groups as the state keeps them, over a restart too: what the dialog offers to decide.
export function heldGroupsOf(s: AppState): { group: string; automationId: string; files: boolean; count: number }[] {
  const out = new Map<string, { group: string; automationId: string; files: boolean; count: number }>();
  for (const q of queuedOf(s)) {
    if (!q.held) continue;
    const g = out.get(q.held) ?? { group: q.held, automationId: q.automationId, files: q.held.startsWith("files|"), count: 0 };
    g.count++;
    out.set(q.held, g);
  }
  return [...out.values()];
}

// The running pump's decision on a held group, for the dialog's buttons.
let decider: ((group: string, run: boolean) => boolean) | null = null;
export const onHeldDecision = (d: typeof decider) => void (decider = d);
export const decideHeld = (group: string, run: boolean): boolean => decider?.(group, run) ?? false;

// Projects and tasks made or completed since a time, as the events they were.
function sharedEvents(s: AppState, type: string, from: number): FoundEvent[] {
  const since = (at: unknown) => typeof at === "string" && Date.parse(at) >= from;
  if (type === "project.created") return s.doraduza.filter((p) => !p.archived && since(p.createdAt)).map((p) => ({ type, target: { kind: "project", id: p.id } }));
  const tasks = (s.tasks as unknown as Task[]).filter((x) => !x.deleted);
  if (type === "task.created") return tasks.filter((x) => since(x.createdAt)).map((x) => ({ type, target: { kind: "task", id: x.id } }));
  return tasks.filter((x) => since(x.completedAt)).map((x) => ({ type: "task.completed", target: { kind: "task", id: x.id } }));
}

export const DONE_KEPT = 5000;
// items no longer due that leave the queue in one change
const DROPPED_PER_CHANGE = 1000;
// kept queue items set free in one change
export const RELEASE_SLICE = 500;
export const MAX_DEPTH = 3;

// Personal automations run for their owner; the others on the approver's devices.
// Switched on and approved in its current form, also by me for a shared one; or a shipped
// built-in of the current or previous version.
export const counts = async (s: AppState, l: Listed) => {
  if (!l.def.enabled) return false;
  if (await trustedBuiltin(l.def)) return true;
  const fp = await fingerprint(l.def);
  return isActive(l, fp) && approvedForMe(s, l, fp);
};
// Unless paused here: mail triggers and runs by hand run for everyone who approved it for
// themselves ("mine"); schedules and project, task and file events on the approver's devices.
export const runsHereNow = (s: AppState, l: Listed, kind: "background" | "mine" = "background"): boolean =>
  !isPaused(l.def.id) && (kind === "mine" || l.scope === "personal" || l.def.approved?.by === s.me);
// The definition as it is for the target's project, with the overrides of its template and its own.
export const forTarget = (s: AppState, l: Listed, target: { kind: string; id: string }) => effectiveFor(s, l, projectOfTarget(s, target));
// An active schedule automation that schedules on this device.
export const schedulesHere = async (s: AppState, l: Listed): Promise<boolean> =>
  "schedule" in effectiveTrigger(l.def) && runsHereNow(s, l) && (await counts(s, l));

// A run begun for a queued event, kept until its record is stored: what a crash leaves here is
// taken up at the next start.
export interface InFlight {
  key: string;
  runId: string;
  automationId: string;
  scope: string;
  ownerId: string | null;
  trigger: string;
  target: FoundEvent["target"];
  at: string;
}
// Kept as `automationInflight`; an earlier version wrote `automationInFlight`, read as well and
// moved over at the next change.
const inFlightOf = (s: AppState) => plain(s.automationInflight as InFlight[] | undefined) ?? plain(s.automationInFlight as InFlight[] | undefined) ?? [];
function setInFlight(d: AppState, list: InFlight[]): void {
  d.automationInflight = list;
  delete d.automationInFlight;
}
function inFlight(on: Pick<typeof store, "mutate">, change: (list: InFlight[]) => InFlight[]): void {
  on.mutate("", (d) => setInFlight(d, change(inFlightOf(d))), { undoable: false, quiet: true });
}

// Runs a crash cut short: a queued event's run is taken up again under its id when the code may
// repeat; it and every other run the crash left "running" is recorded as failed, with a notice
// that offers to run it again. Mail runs get no notice: their catch-up takes the mail up again.
export async function recoverInterrupted(on: Pick<typeof store, "getState" | "mutate"> = store): Promise<number> {
  const left = inFlightOf(on.getState());
  if (left.length) inFlight(on, () => []);
  const runsNow = () => (on.getState().automationRuns as Run[] | undefined) ?? [];
  let n = 0;
  const cut = (run: Run, name: string, tell: boolean) => {
    const failed: Run = { ...run, status: "error", error: t("automations.interrupted"), interrupted: true };
    on.mutate("", (d) => putRun(d, failed), { undoable: false, quiet: true });
    if (tell) toast(t("automations.interruptedNotice", { name }), { label: t("automations.rerun"), run: () => void rerunFailed(failed.id, on) });
  };
  for (const f of left) {
    const stored = runsNow().find((r) => r.id === f.runId);
    if (stored && stored.status !== "running") continue;
    const l = listDefinitions(on.getState()).find((x) => x.def.id === f.automationId && x.scope === f.scope && x.ownerId === f.ownerId);
    if (!l) continue;
    n++;
    if (resumable(l.def.code)) {
      await runAutomation(l, { target: f.target, trigger: f.trigger, on, runId: f.runId, resume: true });
      continue;
    }
    cut(stored ?? { id: f.runId, automationId: l.def.id, name: l.def.manifest.name, scope: l.scope, trigger: f.trigger, subject: "", target: f.target, at: f.at, ms: 0, status: "error", calls: [], logs: [] }, l.def.manifest.name, true);
  }
  for (const r of runsNow()) {
    if (r.status !== "running" || runningRuns().some((x) => x.runId === r.id)) continue;
    n++;
    cut(r, r.name, !r.trigger.startsWith("mail."));
  }
  return n;
}

export interface Item {
  key: string;
  listed: Listed;
  trigger: string;
  target: FoundEvent["target"];
  depth: number;
  // file events: storage, path, size and time, which name the lock across devices
  lock?: string;
  // the file as the index reports it, when the state holds no record of it
  file?: Record<string, unknown>;
}

// A queue item as the state keeps it, so that what waits (and what waits for a decision) is still
// there after a restart; the definition is looked up again when it runs.
export interface Queued {
  key: string;
  automationId: string;
  scope: Listed["scope"];
  ownerId: string | null;
  trigger: string;
  target: FoundEvent["target"];
  at: string;
  depth: number;
  lock?: string;
  file?: Record<string, unknown>;
  // the group while an avalanche waits for the user
  held?: string;
}
export const queuedOf = (s: AppState) => plain(s.automationQueue as Queued[] | undefined) ?? [];
const doneOf = (s: AppState) => plain(s.automationDone as string[] | undefined) ?? [];
const asQueued = (i: Item, held?: string): Queued => ({
  key: i.key,
  automationId: i.listed.def.id,
  scope: i.listed.scope,
  ownerId: i.listed.ownerId,
  trigger: i.trigger,
  target: i.target,
  at: new Date().toISOString(),
  depth: i.depth,
  ...(i.lock !== undefined ? { lock: i.lock } : {}),
  ...(i.file ? { file: i.file } : {}),
  ...(held ? { held } : {}),
});
// The item again, on the definition as it is now for the target's project.
function fromQueued(s: AppState, q: Queued): Item | null {
  const base = listDefinitions(s).find((l) => l.def.id === q.automationId && l.scope === q.scope && l.ownerId === q.ownerId);
  if (!base) return null;
  return { key: q.key, listed: { ...base, def: forTarget(s, base, q.target) }, trigger: q.trigger, target: q.target, depth: q.depth, ...(q.lock !== undefined ? { lock: q.lock } : {}), ...(q.file ? { file: q.file } : {}) };
}

export interface PumpHooks {
  // a mail changed and an automation waits for mail: the catch-up runs soon
  mail?: (assigned: { automationId: string; mailId: string }[]) => void;
  synced?: () => boolean;
  // takes a lock file; false: another device runs it
  lock?: (name: string) => Promise<boolean>;
  // whether a file event's file lies in the trigger's folder and fits its pattern
  fileMatches?: (trigger: { folder?: string; pattern?: string }, file: Record<string, unknown>) => boolean;
  // the changes made before the pump started, seen first
  early?: () => [AppState, AppState, Source][];
}

export function createPump(on: Pick<typeof store, "getState" | "mutate" | "onStateChange"> & Partial<Pick<typeof store, "isReplica">> = store, hooks: PumpHooks = {}) {
  const queue: Item[] = [];
  let draining: Promise<void> | null = null;
  let depth = 0;
  let own = false;

  // switched off at its own level it may still be on where an override switches it on
  async function active(s: AppState): Promise<Listed[]> {
    const out: Listed[] = [];
    for (const l of listDefinitions(s)) if (runsHereNow(s, l) && (await counts(s, { ...l, def: { ...l.def, enabled: true } }))) out.push(l);
    return out;
  }

  function bookkeep(recipe: (d: AppState) => void) {
    own = true;
    try {
      on.mutate("", recipe as never, { undoable: false, quiet: true });
    } finally {
      own = false;
    }
  }
  // kept in the state as well as here; held ones wait there for the decision
  function add(items: Item[], held?: string) {
    if (!items.length) return;
    const have = new Set(queuedOf(on.getState()).map((q) => q.key));
    const fresh = items.filter((i) => !have.has(i.key));
    if (!held) {
      const waiting = new Set(queue.map((q) => q.key));
      append(queue, items.filter((i) => !waiting.has(i.key) && (waiting.add(i.key), true)));
    }
    if (fresh.length) bookkeep((d) => void (d.automationQueue = [...queuedOf(d), ...fresh.map((i) => asQueued(i, held))]));
  }

  // Still due when its turn comes: the automation is there for the target, waits for this very
  // event (in the file's folder, for its pattern), is active, runs here and is not paused (five
  // failures meanwhile stop the rest).
  async function stillDue(item: Item): Promise<Item | null> {
    const s = on.getState();
    const base = listDefinitions(s).find((l) => l.def.id === item.listed.def.id && l.scope === item.listed.scope && l.ownerId === item.listed.ownerId);
    if (!base) return null;
    const def = forTarget(s, base, item.target);
    const tr = effectiveTrigger(def);
    if (!def.enabled || !("event" in tr) || tr.event !== item.trigger) return null;
    if (item.file && hooks.fileMatches && !hooks.fileMatches(tr, item.file)) return null;
    if (!runsHereNow(s, base, item.trigger.startsWith("mail.") ? "mine" : "background") || !(await counts(s, { ...base, def }))) return null;
    return { ...item, listed: { ...base, def } };
  }

  // Shared automations and file events run on one device only: false when another took it.
  async function takeLock(item: Item): Promise<boolean> {
    if (!hooks.lock || (item.lock === undefined && item.listed.scope === "personal")) return true;
    return hooks.lock(item.lock !== undefined ? fileLockName(item.listed.def.id, item.lock) : eventLockName(item.key));
  }

  async function drainQueue(): Promise<void> {
    // Items no longer due (their automation switched off or gone) leave the queue together, a
    // thousand a change: one change each copied the whole queue, thousands of times in one task
    // (and one a slice made as many changes as a busy machine cut slices).
    const dropped: string[] = [];
    const droppedNew = new Set<string>();
    const flush = () => {
      if (!dropped.length) return;
      const gone = new Set(dropped);
      const fresh = [...droppedNew].reverse();
      dropped.length = 0;
      droppedNew.clear();
      bookkeep((d) => {
        d.automationQueue = queuedOf(d).filter((q) => !gone.has(q.key));
        if (fresh.length) d.automationDone = [...fresh, ...doneOf(d)].slice(0, DONE_KEPT);
      });
    };
    const pause = slicer();
    try {
      while (queue.length) {
        const wait = pause();
        if (wait) {
          if (dropped.length >= DROPPED_PER_CHANGE) flush();
          await wait;
          continue;
        }
        const next = queue.shift()!;
        const item = await stillDue(next);
        const done = droppedNew.has(next.key) || doneOf(on.getState()).includes(next.key);
        if (done || !item) {
          dropped.push(next.key);
          if (!done) droppedNew.add(next.key);
          continue;
        }
        flush();
        const runId = uid("run");
        const flight: InFlight = { key: item.key, runId, automationId: item.listed.def.id, scope: item.listed.scope, ownerId: item.listed.ownerId, trigger: item.trigger, target: item.target, at: new Date().toISOString() };
        // out of the queue, marked done and in flight in one change: a crash after it is taken up
        // from the runs in flight, before it the item is still queued
        bookkeep((d) => {
          d.automationQueue = queuedOf(d).filter((q) => q.key !== next.key);
          d.automationDone = [next.key, ...doneOf(d)].slice(0, DONE_KEPT);
          setInFlight(d, [...inFlightOf(d), flight]);
        });
        if (!(await takeLock(item))) {
          inFlight(on, (list) => list.filter((x) => x.runId !== runId));
          continue;
        }
        depth = item.depth + 1;
        try {
          own = false;
          await runAutomation(item.listed, { target: item.target, trigger: item.trigger, on, runId, ...(item.file ? { file: item.file } : {}) });
        } finally {
          depth = 0;
          inFlight(on, (list) => list.filter((x) => x.runId !== runId));
        }
      }
    } finally {
      flush();
    }
  }
  const drain = () => (draining ??= drainQueue().finally(() => (draining = null)));

  async function found(prev: AppState, next: AppState, local: boolean) {
    // the generation of the run that made this change; what the user changes meanwhile starts anew
    const at = runIsChanging() ? depth : 0;
    if (!next.signedIn || at >= MAX_DEPTH) return;
    // what came from outside ran where it was made; the shared scan looks after the approver's part
    const events = local ? detectEvents(prev, next) : [];
    const mails = hooks.mail ? detectMailEvents(prev, next, hooks.synced?.() ?? true) : [];
    if (!events.length && !mails.length) return;
    const here = await active(next);
    if (mails.length) {
      // mail runs go through the catch-up, which claims each mail across devices
      const waits = (await Promise.all(listDefinitions(next).map(async (l) => ({ l, ok: runsHereNow(next, l, "mine") && (await counts(next, l)) })))).filter((x) => x.ok).map((x) => x.l);
      const eventOf = (l: Listed) => {
        const tr = effectiveTrigger(l.def);
        return "event" in tr ? tr.event : "";
      };
      const anyMail = waits.some((l) => eventOf(l).startsWith("mail."));
      const onAssign = waits.filter((l) => eventOf(l) === "mail.assigned");
      const assigned = mails.filter((e) => e.type === "mail.assigned").flatMap((e) => onAssign.map((l) => ({ automationId: l.def.id, mailId: e.target.id })));
      if (anyMail) hooks.mail!(assigned);
    }
    const byAutomation = new Map<string, Item[]>();
    for (const e of events)
      for (const l of here) {
        // a template or project may switch or adjust what it inherits
        const def = forTarget(next, l, e.target);
        const tr = effectiveTrigger(def);
        if (!def.enabled || !("event" in tr) || tr.event !== e.type) continue;
        const item = { key: `${l.def.id}|${e.type}|${e.target.id}`, listed: { ...l, def }, trigger: e.type, target: e.target, depth: at };
        const list = byAutomation.get(l.def.id);
        if (list) list.push(item);
        else byAutomation.set(l.def.id, [item]);
      }
    for (const [id, items] of byAutomation) offer(id, items);
    await drain();
  }

  // Shared automations' project and task events since the last scan, on the approver's devices.
  const heldItems = new Map<string, Item[]>();
  async function scanShared(now = Date.now()): Promise<number> {
    const s = on.getState();
    if (!s.signedIn) return 0;
    const scans = { ...((s.automationScan as Record<string, string> | undefined) ?? {}) };
    const done = new Set((s.automationDone as string[] | undefined) ?? []);
    let n = 0;
    for (const l of await active(s)) {
      const tr = effectiveTrigger(l.def);
      if (l.scope === "personal" || !("event" in tr) || !SCANNED.includes(tr.event)) continue;
      const last = scans[l.def.id];
      const approvedAt = Date.parse(l.def.approved?.at ?? "");
      // nothing from before the approval: the overlap only covers late merges
      const from = last ? Math.max(Date.parse(last) - SCAN_OVERLAP_MS, Number.isFinite(approvedAt) ? approvedAt : 0) : Number.isFinite(approvedAt) && now - approvedAt <= DAY_MS ? approvedAt : now;
      scans[l.def.id] = new Date(now).toISOString();
      const items: Item[] = [];
      for (const e of sharedEvents(s, tr.event, from)) {
        const key = `${l.def.id}|${e.type}|${e.target.id}`;
        const def = forTarget(s, l, e.target);
        if (done.has(key) || !def.enabled || queue.some((q) => q.key === key) || queuedOf(s).some((q) => q.key === key)) continue;
        items.push({ key, listed: { ...l, def }, trigger: e.type, target: e.target, depth: 0 });
      }
      n += offer(l.def.id, items, now);
    }
    own = true;
    try {
      on.mutate("", (d) => void (d.automationScan = scans), { undoable: false, quiet: true });
    } finally {
      own = false;
    }
    if (queue.length) drain();
    return n;
  }
  function ask(group: string, items: Item[]) {
    const text = group.startsWith("files|") ? "automations.heldFiles" : "automations.heldItems";
    toast(t(text, { name: items[0].listed.def.manifest.name, n: items.length }), { label: t("automations.runAll"), run: () => void decideItems(group, true) });
  }
  function hold(group: string, items: Item[]) {
    heldItems.set(group, items);
    add(items, group);
    ask(group, items);
  }
  // Many new items of one automation at once (an import, a sync catching up, a burst that comes
  // in parts) wait as one group for the decision: parts join the group still undecided, and more
  // than 50 waiting in all are held. Gives how many go to the queue.
  function offer(automationId: string, items: Item[], now = Date.now()): number {
    if (!items.length) return 0;
    const open = [...heldItems.keys()].find((g) => g.startsWith(`items|${automationId}|`));
    if (open) {
      join(open, items);
      return 0;
    }
    const group = holdAvalanche("items", automationId, items.length + waiting(automationId), now);
    if (group) {
      hold(group, items);
      return 0;
    }
    add(items);
    return items.length;
  }
  // a group's later parts join it, each event once
  function join(group: string, items: Item[]) {
    const had = heldItems.get(group) ?? [];
    const keys = new Set(had.map((i) => i.key));
    heldItems.set(group, [...had, ...items.filter((i) => !keys.has(i.key) && (keys.add(i.key), true))]);
    add(items, group);
  }
  const waiting = (automationId: string) => queue.filter((q) => q.listed.def.id === automationId).length;
  // Run the group, or let it go; either way it leaves the kept queue. Thousands of kept items
  // are set free a slice at a time, the first first, so no change holds the page; the runs begin
  // at once.
  function decideItems(group: string, run: boolean): boolean {
    const items = heldItems.get(group);
    if (!items) return false;
    heldItems.delete(group);
    const release = () => {
      let left = RELEASE_SLICE;
      let more = false;
      bookkeep(
        (d) =>
          void (d.automationQueue = queuedOf(d).flatMap((q) => {
            if (q.held !== group) return [q];
            if (left === 0) return (more = true), [q];
            left--;
            if (!run) return [];
            const { held: _held, ...free } = q;
            return [free];
          })),
      );
      if (more) setTimeout(release, 0);
    };
    release();
    if (run) {
      append(queue, items);
      drain();
    }
    return true;
  }
  // What the last session left queued: items run again (unless done), groups asked again.
  function restore(): number {
    const s = on.getState();
    const done = new Set((s.automationDone as string[] | undefined) ?? []);
    const groups = new Map<string, Item[]>();
    const gone: string[] = [];
    const waiting = new Set(queue.map((x) => x.key));
    for (const q of queuedOf(s)) {
      const item = done.has(q.key) ? null : fromQueued(s, q);
      if (!item) gone.push(q.key);
      else if (q.held) {
        const g = groups.get(q.held);
        if (g) g.push(item);
        else groups.set(q.held, [item]);
      } else if (!waiting.has(item.key)) {
        waiting.add(item.key);
        queue.push(item);
      }
    }
    const goneKeys = new Set(gone);
    if (gone.length) bookkeep((d) => void (d.automationQueue = queuedOf(d).filter((q) => !goneKeys.has(q.key))));
    for (const [group, items] of groups) {
      if (heldItems.has(group)) continue;
      heldItems.set(group, items);
      ask(group, items);
    }
    const n = queue.length + [...groups.values()].reduce((k, x) => k + x.length, 0);
    if (queue.length) drain();
    return n;
  }

  let scanSoon: ReturnType<typeof setTimeout> | null = null;
  // A project window's change reaches the leading window as that window's own change: the
  // leading window alone runs what it starts, so two windows give one run.
  const seen = (prev: AppState, next: AppState, source: Source) => {
    if (own || (source !== "mutate" && source !== "external") || on.isReplica?.()) return;
    void found(prev, next, source === "mutate");
    if (source === "external" && (prev.doraduza !== next.doraduza || prev.tasks !== next.tasks)) {
      if (scanSoon) clearTimeout(scanSoon);
      scanSoon = setTimeout(() => ((scanSoon = null), void scanShared()), SCAN_DELAY_MS);
    }
  };
  const stop = on.onStateChange(seen);
  for (const [prev, next, source] of hooks.early?.() ?? []) seen(prev, next, source);
  // items found elsewhere (file events): queued and drained like the others
  const enqueue = (items: Omit<Item, "depth">[], held?: string) => {
    const all = items.map((i) => ({ ...i, depth: 0 }));
    if (held) {
      join(held, all);
      return Promise.resolve();
    }
    add(all);
    return drain();
  };
  return {
    stop: () => {
      stop();
      if (scanSoon) clearTimeout(scanSoon);
    },
    enqueue,
    scanShared,
    decideItems,
    restore,
    held: () => [...heldItems.keys()],
    waiting,
    drainQueue: drain,
    idle: () => draining ?? Promise.resolve(),
  };
}

// Schedules due now: the next run after the later of the last scheduled run and the approval.
// Template and project automations keep a schedule per project, each with its own overrides.
export async function dueSchedules(s: AppState, now: Date): Promise<(Listed & { due: Date; projectId: string | null })[]> {
  const out: (Listed & { due: Date; projectId: string | null })[] = [];
  const runs = (s.automationRuns as Run[] | undefined) ?? [];
  for (const base of listDefinitions(s)) {
    if (!runsHereNow(s, base)) continue;
    const projects =
      base.scope === "template" ? s.doraduza.filter((p) => !p.archived && p.templateId === base.ownerId).map((p) => p.id) : base.scope === "project" ? [base.ownerId!] : [null];
    for (const projectId of projects) {
      // switched off at its own level it may still be on where an override switches it on
      const def = effectiveFor(s, base, projectId);
      const tr = effectiveTrigger(def);
      if (!def.enabled || !("schedule" in tr) || !(await schedulesHere(s, { ...base, def }))) continue;
      const c = parseCron(tr.schedule);
      if (!c) continue;
      const last = runs.find((r) => r.automationId === def.id && r.trigger === "schedule" && (projectId === null || r.target?.id === projectId))?.at;
      const from = [last, def.approved?.at, def.updatedAt].filter(Boolean).sort().pop()!;
      let due = nextRun(c, new Date(from));
      if (!due || due > now) continue;
      // missed occurrences are not repeated: the latest due one stands for them
      for (let later = nextRun(c, due); later && later <= now; later = nextRun(c, later)) due = later;
      out.push({ ...base, def, due, projectId });
    }
  }
  return out;
}

export function startSchedules(on: Pick<typeof store, "getState" | "mutate"> & Partial<Pick<typeof store, "isReplica">> = store, every = 30_000, lock?: (name: string) => Promise<boolean>): () => void {
  let busy = false;
  // occurrences another device ran
  const elsewhere = new Set<string>();
  const tick = async () => {
    if (busy || !on.getState().signedIn || on.isReplica?.()) return;
    busy = true;
    try {
      for (const l of await dueSchedules(on.getState(), new Date())) {
        const name = scheduleLockName(l.def.id, l.projectId, l.due);
        if (elsewhere.has(name)) continue;
        if (lock && !(await lock(name))) {
          elsewhere.add(name);
          continue;
        }
        await runAutomation(l, { trigger: "schedule", on, ...(l.projectId ? { target: { kind: "project" as const, id: l.projectId } } : {}) });
      }
    } finally {
      busy = false;
    }
  };
  const h = setInterval(() => void tick(), every);
  return () => clearInterval(h);
}
