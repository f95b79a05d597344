// Running the queue: one loop at a time, each due operation through its executor, and the queue's
// reaction to the executor's result (backoffs, pauses, conflict marks, the still-trying notice).
import { isDraft, original } from "immer";

import { appLog } from "../../frame/log";
import { behoben, melde } from "../../frame/notices/hinweise";
import { translate } from "../../frame/texts/texte";
import type { AppState, Decide, Rec } from "../../state/store";
import type { Capabilities } from "../graph/capabilities";
import type { GraphHttp, GraphResponse } from "../graph/http";
import type { Kv } from "../graph/mailbox";
import type { Snapshot as PullSnapshot } from "../graph/pull";
import type { NewOperation, Operation, Queue } from "./queue";
import "./texts";

export type Outcome =
  // ownRecord: the change touches only the operation's own record and reads nothing else
  | { result: "done"; followUps?: NewOperation[]; change?: (d: AppState) => void; ownRecord?: boolean; log?: string }
  | { result: "defer"; reason: string }
  | { result: "retry"; error: string; waitMs?: number; unknown?: boolean }
  | { result: "offline"; unknown?: boolean }
  | { result: "auth" }
  | { result: "member" }
  | { result: "team" }
  | { result: "conflict"; text: string }
  | { result: "failed"; text: string };

export interface ExecutorContext {
  state: AppState;
  graph: GraphHttp;
  caps: Capabilities;
  // the engine's store (last written documents) and the running version
  kv?: Kv;
  appVersion?: string;
}
export type Executor = (op: Operation, ctx: ExecutorContext) => Promise<Outcome>;

// The record with this id in a list of a draft, found in the list's base: searching the draft
// itself would make a draft of every record it passes, on every done operation.
export function recordOf(list: Rec[], id: string): Rec | undefined {
  const base = isDraft(list) ? (original(list) as Rec[]) : list;
  const i = base.findIndex((r) => r.id === id);
  return i < 0 ? undefined : list[i];
}

// Each domain registers the executors of its kinds.
export const executors = new Map<string, Executor>();
// operations already reported as having no executor
const unwritable = new Set<string>();
export function registerExecutors(table: Record<string, Executor>): void {
  for (const [kind, run] of Object.entries(table)) executors.set(kind, run);
}

// Steps other areas run after each merged pull (the company team pass); a failing step is logged.
export interface PassContext {
  graph: GraphHttp;
  kv: Kv;
  state: AppState;
  snap: PullSnapshot;
  // a change of the state from the pass (as from the pull), with an optional log line; the records
  // it names with `decide` were changed by the pass on its own and go out as the person's do
  apply?: (recipe: (d: AppState, decide: Decide) => void, log?: string) => void;
  // records with queued operations, whose local values stand
  pending?: Set<string>;
}
export const passSteps: ((c: PassContext) => Promise<void>)[] = [];
export const registerPassStep = (step: (c: PassContext) => Promise<void>) => void passSteps.push(step);

// "<METHOD> <path without query>: <status> <code> <message>"
export function errorText(method: string, path: string, res: GraphResponse): string {
  const err = res.body && typeof res.body === "object" ? res.body.error : null;
  return [`${method} ${path.split("?")[0]}:`, res.status, err?.code, err?.message].filter((x) => x !== undefined && x !== null && x !== "").join(" ");
}

// The queue's reading of a failed Graph answer.
export function outcomeOf(method: string, path: string, res: GraphResponse): Outcome {
  const text = errorText(method, path, res);
  const write = method.toUpperCase() !== "GET";
  const s = res.status;
  // a write that failed before a byte went out (no token) made nothing
  if (s === 0) return { result: "offline", unknown: write && !res.notSent };
  if (s === 401) return { result: "auth" };
  if (s === 403) return /\/planner\//.test(path) ? { result: "member" } : { result: "failed", text: translate("sync.noPermission", { text }) };
  if (s === 409 || s === 412) return { result: "conflict", text };
  if (s === 423) return { result: "retry", error: translate("sync.fileLocked"), waitMs: 60_000 };
  if (s === 429 || s >= 500) {
    const after = Number(res.headers["retry-after"]);
    return { result: "retry", error: text, ...(Number.isFinite(after) && res.headers["retry-after"] !== undefined ? { waitMs: Math.max(0, after) * 1000 } : {}), unknown: write && s >= 500 && s !== 503 };
  }
  return { result: "failed", text };
}

// After a write that ended without an answer, the item it may have made is looked for before
// posting again: through every page of the listing (bounded), among items made since the write
// was first sent when `since` is asked (names that may repeat), made by the signed-in person when
// the resource names its author, and never one another record holds. A colleague's item of the
// same text is not ours: taking it would leave ours unsent and shown as sent.
export interface FindOptions {
  since?: boolean;
  taken?: (remoteId: string) => boolean;
  // the Entra id of the item's author or creator, compared with the signed-in person's (`me`)
  author?: (r: Rec) => unknown;
  me?: string;
}
const FIND_PAGES = 20;
// the service's clock may run behind this device's
export const CLOCK_SLACK_MS = 10 * 60_000;
// The signed-in person's Entra id, as the pull recorded it.
export function myEntraId(state: AppState): string | undefined {
  const id = (state.people as Rec[] | undefined)?.find((p) => p.id === state.me)?.graph?.id;
  return typeof id === "string" && id ? id : undefined;
}
export async function findMade(graph: GraphHttp, op: Pick<Operation, "unknown" | "createdAt" | "sentAt">, listPath: string, match: (r: Rec) => boolean, o: FindOptions = {}): Promise<{ made: Rec | null } | { fail: Outcome }> {
  if (!op.unknown) return { made: null };
  // without knowing who is signed in no item can be told to be ours
  if (o.author && !o.me) return { made: null };
  const ok = (s: number) => s >= 200 && s <= 299;
  const from = (op.sentAt ?? op.createdAt) - CLOCK_SLACK_MS;
  const fresh = (r: Rec) => !o.since || (typeof r.createdDateTime === "string" && Date.parse(r.createdDateTime) >= from);
  const mine = (r: Rec) => !o.author || o.author(r) === o.me;
  let path: string | undefined = listPath;
  for (let page = 0; path && page < FIND_PAGES; page++) {
    const list = await graph.request({ path });
    if (!ok(list.status)) return { fail: outcomeOf("GET", path, list) };
    const made = ((list.body?.value ?? []) as Rec[]).find((r) => match(r) && fresh(r) && mine(r) && !(r.id && o.taken?.(String(r.id))));
    if (made) return { made };
    path = list.body?.["@odata.nextLink"];
  }
  return { made: null };
}

export async function findOrPost(graph: GraphHttp, op: Pick<Operation, "unknown" | "createdAt" | "sentAt">, listPath: string, match: (r: Rec) => boolean, postPath: string, body: Record<string, unknown>, o: FindOptions = {}): Promise<{ made: Rec } | { fail: Outcome }> {
  const found = await findMade(graph, op, listPath, match, o);
  if ("fail" in found) return found;
  if (found.made) return { made: found.made };
  const res = await graph.request({ method: "POST", path: postPath, body });
  return res.status >= 200 && res.status <= 299 ? { made: res.body } : { fail: outcomeOf("POST", postPath, res) };
}

// Whether a remote id is held by a record of the list other than `ref`.
export const takenBy = (list: readonly Rec[], ref: string) => (remoteId: string) => list.some((r) => r.id !== ref && r.graph?.id === remoteId);

// The area whose notices an operation's failures go to.
export function areaOf(kind: string): string {
  const k = kind.split(".")[0];
  if (["project", "group", "plan"].includes(k)) return "projekte";
  if (["bucket", "task"].includes(k)) return "aufgaben";
  if (["mail", "mailFolder", "mailShare"].includes(k)) return "mail";
  if (["event", "eventLink"].includes(k)) return "kalender";
  if (k === "contact") return "kontakte";
  if (["channel", "chat", "message"].includes(k)) return "chat";
  if (["notebook", "section", "page"].includes(k)) return "notizen";
  if (k === "file") return "dateien";
  if (["segment", "workSegment"].includes(k) || kind === "doc.time") return "zeit";
  return "einstellungen";
}

export const directionOf = (kind: string) => (/^(channel|chat|message)\./.test(kind) ? "to-teams" : kind.startsWith("project.") ? "provision" : "to-outlook");

export interface RunHooks {
  ctx: () => ExecutorContext;
  // the state's side: log entries, conflict marks, changes of done operations
  applyChange(change: (d: AppState) => void): void;
  syncLog(op: Operation, text: string): void;
  mark(op: Operation, text: string | null): void;
  onDropped?(op: Operation, reason: string): void;
  now?: () => number;
}

export interface RunCounts {
  done: number;
  deferred: number;
  retried: number;
  conflicts: number;
  failed: number;
  stopped?: "offline" | "auth";
}

const STILL_TRYING_AT = 8;
const CHANGES_AT_ONCE = 100;

export function createRunner(queue: Queue, hooks: RunHooks) {
  const now = hooks.now ?? Date.now;
  let running: Promise<RunCounts> | null = null;

  const stillTryingKey = (op: Operation) => `sync.stillTrying:${areaOf(op.kind)}`;

  // Changes of done operations that touch only their own record are merged into the state
  // together; any other operation, or one of the same records, sees them merged first.
  let pending: { kind: string; ref: string; change: (d: AppState) => void }[] = [];
  function flush(): void {
    if (!pending.length) return;
    const list = pending;
    pending = [];
    hooks.applyChange((d) => {
      for (const p of list) p.change(d);
    });
  }

  async function once(): Promise<RunCounts> {
    const counts: RunCounts = { done: 0, deferred: 0, retried: 0, conflicts: 0, failed: 0 };
    const deferred = new Set<string>();
    for (;;) {
      const op = queue.next(deferred);
      if (!op) break;
      const run = executors.get(op.kind);
      if (!run) {
        // a kind this build cannot write stays queued, untouched, for a build that can; the
        // person learns that it waits, and the log has it once
        deferred.add(op.id);
        if (!unwritable.has(op.id)) {
          unwritable.add(op.id);
          appLog("error", "schreiben", `${op.kind} ${op.ref.slice(0, 12)}: kein Schreibweg in dieser Fassung – bleibt in der Warteschlange`);
          melde({ key: `sync.noExecutor:${op.kind}`, was: translate("hw.sync.notSaved", { what: translate(`sync.area.${areaOf(op.kind)}`) }), warum: translate("sync.noExecutor", { kind: op.kind }), bereich: areaOf(op.kind), wer: "app" });
        }
        continue;
      }
      if (pending.length && (pending[0].kind !== op.kind || pending.some((p) => p.ref === op.ref))) flush();
      op.sentAt ??= now();
      await queue.start(op);
      let out: Outcome;
      try {
        out = await run(op, hooks.ctx());
      } catch (e) {
        out = { result: "retry", error: e instanceof Error ? e.message : String(e) };
      }
      op.started = false;
      const t = now();
      switch (out.result) {
        case "done": {
          queue.remove(op);
          counts.done += 1;
          if (out.followUps?.length) await queue.enqueue(out.followUps);
          for (const o of queue.ops) if (o.waits > 0 && !o.paused) o.nextAt = t;
          if (out.change) {
            pending.push({ kind: op.kind, ref: op.ref, change: out.change });
            if (!out.ownRecord || pending.length >= CHANGES_AT_ONCE) flush();
          }
          if (out.log) hooks.syncLog(op, out.log);
          hooks.mark(op, null);
          if (op.stillTrying && !queue.ops.some((o) => o.stillTrying && areaOf(o.kind) === areaOf(op.kind))) behoben(stillTryingKey(op));
          break;
        }
        case "defer": {
          op.waits += 1;
          counts.deferred += 1;
          deferred.add(op.id);
          const others = queue.ops.some((o) => o !== op && (o.attempts > 0 || o.paused));
          if (op.waits > 200 && !others) {
            queue.remove(op);
            const text = translate("sync.notSynced", { reason: out.reason });
            hooks.syncLog(op, text);
            hooks.onDropped?.(op, text);
          } else op.nextAt = t + Math.min(60_000, 500 * op.waits);
          break;
        }
        case "retry": {
          op.attempts += 1;
          op.error = out.error;
          if (out.unknown) op.unknown = true;
          counts.retried += 1;
          op.nextAt = t + (out.waitMs ?? Math.min(15 * 60_000, 2000 * 2 ** (op.attempts - 1)));
          if (op.attempts === STILL_TRYING_AT) {
            op.stillTrying = true;
            hooks.syncLog(op, translate("anm.queue.stillTrying", { error: out.error }));
            melde({ key: stillTryingKey(op), was: translate("hw.sync.stillTrying"), bereich: areaOf(op.kind), schwere: "warnung", wer: "microsoft", vonSelbst: true });
          }
          break;
        }
        case "offline":
        case "auth": {
          op.pauses += 1;
          op.paused = out.result;
          if (out.result === "offline" && out.unknown) op.unknown = true;
          op.nextAt = t + (out.result === "auth" ? 60_000 : Math.min(5 * 60_000, 5000 * 2 ** (op.pauses - 1)));
          flush();
          await queue.persist();
          return { ...counts, stopped: out.result };
        }
        case "member":
        case "team": {
          op.paused = out.result;
          op.nextAt = t + 30 * 60_000;
          deferred.add(op.id);
          hooks.syncLog(op, translate(out.result === "member" ? "team.sync.waitMember" : "vor.sync.waitTeam"));
          break;
        }
        case "conflict":
        case "failed": {
          queue.remove(op);
          const text = out.result === "conflict" ? translate("sync.conflict", { text: out.text }) : out.text;
          counts[out.result === "conflict" ? "conflicts" : "failed"] += 1;
          hooks.mark(op, text);
          hooks.syncLog(op, text);
          appLog("warn", "schreiben", `${op.kind} ${op.ref.slice(0, 12)} → ${text.slice(0, 200)}`);
          melde({ key: `sync.notSaved:${op.key}`, was: translate("hw.sync.notSaved", { what: translate(`sync.area.${areaOf(op.kind)}`) }), warum: text, bereich: areaOf(op.kind), wer: "microsoft" });
          break;
        }
      }
      if (out.result !== "member" && out.result !== "team" && out.result !== "defer") delete op.paused;
    }
    flush();
    await queue.persist();
    return counts;
  }

  // One loop at a time; a second request joins the running one.
  function run(): Promise<RunCounts> {
    running ??= once().finally(() => {
      running = null;
    });
    return running;
  }

  // Operations waiting for the company team wake when the membership arrives.
  function wakeMembers(): void {
    for (const o of queue.ops)
      if (o.paused === "member" || o.paused === "team") {
        delete o.paused;
        o.nextAt = now();
      }
  }

  return { run, wakeMembers };
}
