// The synchronisation engine: capture of local changes, the persistent queue and its runs, and the
// cycle of push, pull and merge every minute. Sign-in and account changes stay with the caller.
import { appLog } from "../../frame/log";
import { meldeFehler } from "../../frame/notices/melden";
import { behoben, melde } from "../../frame/notices/hinweise";
import { translate } from "../../frame/texts/texte";
import type { Mode } from "../../state/snapshot";
import type { AppState, Decide, MutateOptions, OutsideRecipe, Source } from "../../state/store";
import type { Draft } from "immer";
import type { ApplyResult } from "../apply";
import type { AccountScopes, Capabilities } from "../graph/capabilities";
import type { GraphHttp } from "../graph/http";
import type { Kv } from "../graph/mailbox";
import { pullAll, type PullOptions } from "../graph/pull";
import { creationsOf } from "./capture";
import { holdBackThrough, startCapture, unlinkThrough } from "./capture-loop";
import { mergeInSlices } from "./merge";
import { Queue } from "./queue";
import { dropSynced, freshCursors, missingParts } from "./rebuild";
import { parkQueue } from "./parked";
import { createRunner, passSteps, type RunCounts } from "./run";
import { markRecord, pushSyncEntry } from "./state";
import { marksFromTeams, onReadMarkSet } from "../../model/chat/readmarks";
import { chatKeys } from "../../model/chat/records";
// the executors register themselves with the run
import "../../model/projects/executors";
import "../../model/tasks/executors";
import { attachmentOperations } from "../../model/tasks/attachExecutors";
import "../../model/notes/executors";
import "../../model/chat/executors";
import "../../model/mail/executors";
import { lendSendQueue } from "../../model/mail/sendhold";
import "../../model/mail/folderExecutors";
import "../../model/mail/shareExecutors";
import "../../model/mail/linkExecutors";
import "../../model/files/executors";
import "../../model/calendar/executors";
import "../../model/contacts/executors";
import "../../model/time/executors";
import "../docs/executors";
import { adoptPulledPrefs, followPrefs } from "../docs/prefs";
import type { PrefStore } from "../../frame/prefs";
import "../../model/contacts/teamrun";
import "../../model/time/readback";

type Recipe = (d: Draft<AppState>) => void;

export interface StoreHooks {
  getState: () => AppState;
  onStateChange: (l: (old: AppState, next: AppState, source: Source) => void) => () => void;
  applyExternal: (recipe: OutsideRecipe) => void;
  mutate: (label: string, recipe: Recipe, o?: MutateOptions) => void;
  getMode: () => Mode;
  // a backup of the state before it is replaced (a rebuild, an account change); its id or nothing
  keepBeforeReset?: (reason: string) => Promise<string | null>;
}

// How a cycle ended: whole, stopped before or during the pull, or read with parts missing.
export interface CycleOutcome {
  ok: boolean;
  stopped?: "offline" | "auth" | "failed" | "noAccount";
  missing?: string[];
  error?: string;
}

export interface SyncOptions {
  graph: GraphHttp;
  caps: () => Capabilities | null;
  kv: Kv;
  // what the pull needs to know beyond the capabilities (storage, team, windows)
  pullOptions?: (s: AppState) => Partial<PullOptions>;
  appVersion?: string;
  sendDelayMs?: number;
  intervalMs?: number;
  now?: () => number;
  // where focus, visibility and connection changes are heard (the page's window)
  events?: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  // true while cycles are to wait; by default, with `foregroundOnly` (phones), while the page is hidden
  hidden?: () => boolean;
  foregroundOnly?: boolean;
  // the sign-in behind the engine: its account's address, a new sign-in, its cancellation, the
  // sign-out, and the way to another account (which asks first and starts an engine of its own)
  auth?: SyncAuth;
  // the page's preference store, whose documents follow the account
  prefs?: PrefStore;
  // after each merge: the states around it and what it reported; `first` for the first pull
  onMerged?: (before: AppState, after: AppState, result: ApplyResult, first: boolean) => void;
  // the signed-in account as the sign-in knows it now, a silent refresh of its scopes, and what
  // follows an account whose scopes changed (the capabilities)
  account?: () => Promise<AccountScopes | null>;
  refreshScopes?: () => Promise<AccountScopes | null>;
  onAccount?: (account: AccountScopes) => void;
}

export type SignedAccount = AccountScopes & { email: string; userId?: string };
export interface SyncAuth {
  email: string;
  userId?: string | null;
  login?: () => Promise<SignedAccount>;
  cancelLogin?: () => void;
  logout?: () => Promise<void>;
  switchTo?: (account: SignedAccount) => Promise<unknown>;
}

const REFOCUS_MS = 30_000;
// without these the team's channels and members stay closed; asked again silently now and then
export const TEAM_SCOPES = ["TeamMember.Read.All", "Channel.Create", "ChannelMessage.Read.All", "ChannelMessage.ReadWrite"];
export const SCOPE_REFRESH_MS = 15 * 60_000;
const scopeKey = (x: string) => x.replace(/^https:\/\/graph\.microsoft\.com\//i, "").toLowerCase();
const scopeSet = (a: AccountScopes) => new Set((a.scopes ?? []).map(scopeKey));
// a scope that writes also reads
const holds = (have: Set<string>, scope: string) => have.has(scope.toLowerCase()) || have.has(scope.toLowerCase().replace(".read.", ".readwrite."));

export interface SyncStatus {
  account: string | null;
  capabilities: Capabilities | null;
  syncing: boolean;
  pending: number;
  paused: "offline" | "auth" | null;
  error: string | null;
  lastSync: string | null;
  limited: string[];
}

export async function startGraphSync(store: StoreHooks, o: SyncOptions) {
  const now = o.now ?? Date.now;
  const hidden = o.hidden ?? (() => !!o.foregroundOnly && typeof document !== "undefined" && document.visibilityState === "hidden");
  const queue = new Queue(o.kv, { now, sendDelayMs: o.sendDelayMs });
  await queue.load();
  const status: SyncStatus = { account: o.auth?.email ?? null, capabilities: null, syncing: false, pending: queue.ops.length, paused: null, error: null, lastSync: null, limited: [] };
  let firstPull = true;
  let lastStart = 0;

  const runner = createRunner(queue, {
    ctx: () => ({ state: store.getState(), graph: o.graph, caps: o.caps() as Capabilities, kv: o.kv, appVersion: o.appVersion }),
    applyChange: (change) => store.applyExternal(change as Recipe),
    syncLog: (op, text) => store.applyExternal((d) => pushSyncEntry(d as AppState, op, text, now())),
    mark: (op, text) => store.applyExternal((d) => markRecord(d as AppState, op, text, now())),
    now,
  });

  async function push(): Promise<RunCounts | null> {
    if (store.getMode() !== "real" || !o.caps()) return null;
    const counts = await runner.run();
    status.pending = queue.ops.length;
    status.paused = counts.stopped ?? null;
    wakeWhenDue();
    return counts;
  }

  // An operation held back by its own delay runs when it comes due, not at the next cycle.
  let wake: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  function wakeWhenDue(): void {
    if (wake) clearTimeout(wake);
    wake = null;
    const at = queue.delayedUntil();
    if (at === undefined || stopped) return;
    wake = setTimeout(() => {
      wake = null;
      void push();
    }, Math.max(0, at - now()) + 10);
  }

  const capture = startCapture({
    getState: store.getState,
    onStateChange: store.onStateChange,
    getMode: store.getMode,
    unlink: unlinkThrough(store.mutate),
    holdBack: holdBackThrough(store.mutate, (count) => {
      appLog("info", "schreiben", `Löschen in Microsoft 365 ohne Rückfrage zurückgehalten: ${count} Einträge`);
      melde({ key: "sync.deleteHeld", was: translate("files.sync.held", { count }), bereich: "dateien", schwere: "warnung", wer: "app" });
    }),
    enqueue: async (ops) => {
      await queue.enqueue(ops);
      status.pending = queue.ops.length;
      wakeWhenDue();
    },
    push: () => void push(),
  });

  const unfollowPrefs = o.prefs
    ? followPrefs(o.prefs, (ops) => {
        void queue.enqueue(ops).then(() => {
          status.pending = queue.ops.length;
          void push();
        });
      })
    : null;
  // read marks set in the chat view go back to Teams; a mark moved back and forth cancels out
  const stopReads = onReadMarkSet((channelId, mark, before) => {
    if (store.getMode() !== "real") return;
    void queue.enqueue([{ kind: "chat.read", ref: channelId, fields: { mark }, base: { mark: before } }]).then(() => {
      status.pending = queue.ops.length;
      void push();
    });
  });

  // The account read again: permissions withdrawn since the last look raise the notice; missing
  // team scopes are asked for silently, at most every 15 minutes.
  let knownScopes: Map<string, string> | null = null;
  let refreshedAt = -Infinity;
  async function recheckAccount(): Promise<void> {
    if (!o.account) return;
    let account = await o.account().catch(() => null);
    if (!account) return;
    if (o.refreshScopes && TEAM_SCOPES.some((x) => !holds(scopeSet(account!), x)) && now() - refreshedAt >= SCOPE_REFRESH_MS) {
      refreshedAt = now();
      account =
        (await o.refreshScopes().catch((e) => {
          appLog("warn", "konto", `Berechtigungen nicht neu gelesen: ${e instanceof Error ? e.message : String(e)}`);
          return null;
        })) ?? account;
    }
    const have = scopeSet(account);
    const before = knownScopes;
    knownScopes = new Map((account.scopes ?? []).map((x) => [scopeKey(x), x]));
    if (!before) return;
    const withdrawn = [...before.keys()].filter((x) => !have.has(x));
    if (withdrawn.length) {
      const names = withdrawn.map((x) => before.get(x) ?? x).join(", ");
      appLog("warn", "konto", `Berechtigungen entzogen: ${names}`);
      melde({ key: "sync.revoked", was: translate("sync.revoked", { scopes: names }), bereich: "abgleich", schwere: "warnung", wer: "it", aktionen: [{ id: "zugriff" }] });
    }
    if (withdrawn.length || [...have].some((x) => !before.has(x))) o.onAccount?.(account);
  }

  // A rebuild reads against forgotten cursors and replaces the synchronised records only when the
  // read came back whole; otherwise it keeps everything and tells why.
  async function cycle(rebuild = false, project: string | null = null): Promise<CycleOutcome> {
    if (store.getMode() !== "real" || !o.caps()) return { ok: false, stopped: "noAccount" };
    const started = now();
    lastStart = started;
    status.syncing = true;
    try {
      await recheckAccount();
      const caps = o.caps();
      if (!caps) return { ok: false, stopped: "noAccount" };
      capture.flush();
      await capture.settled();
      const counts = await push();
      if (counts?.stopped) return { ok: false, stopped: counts.stopped };
      const kv = rebuild ? await freshCursors(o.kv) : o.kv;
      const options: Partial<PullOptions> = { ...(o.pullOptions?.(store.getState()) ?? {}) };
      // one project read anew: its plan's task details are not taken as known
      if (project && options.plannerKnown) {
        const known = { ...options.plannerKnown };
        for (const t of store.getState().tasks) if (t.projectId === project && t.graph?.id) delete known[t.graph.id];
        options.plannerKnown = known;
      }
      const snap = await pullAll(o.graph, kv, { ...options, caps, now });
      const missing = missingParts(snap);
      if (rebuild) {
        if (missing.length) {
          appLog("warn", "abgleich", `Neuaufbau abgebrochen, nichts verworfen – nicht gelesen: ${missing.join(", ")}`);
          return { ok: false, missing };
        }
        await store.keepBeforeReset?.("Neuaufbau").catch(() => null);
        const queued = new Set(queue.ops.map((op) => op.ref));
        let dropped = 0;
        store.applyExternal((d) => void (dropped = dropSynced(d as AppState, queued, snap)));
        await (kv as Awaited<ReturnType<typeof freshCursors>>).commit();
        appLog("info", "abgleich", `Neuaufbau: ${dropped} Einträge durch die neue Lesung ersetzt`);
      }
      const mergeAt = now();
      const before = store.getState();
      // in slices; an edit made while the pull or the merge runs is queued before each, so the
      // merge leaves it standing
      const result = await mergeInSlices(
        {
          applyExternal: store.applyExternal,
          pending: async () => {
            capture.flush();
            await capture.settled();
            return new Set(queue.ops.map((op) => op.ref));
          },
        },
        snap,
        { appVersion: o.appVersion },
      );
      if (o.prefs) {
        adoptPulledPrefs(o.prefs, snap.prefs);
        const p = o.prefs;
        const reading = new Set(queue.ops.filter((op) => op.kind === "chat.read").map((op) => op.ref));
        // taken from Teams, so not told back to it
        for (const [id, mark] of marksFromTeams(store.getState().channels as never, snap.chats?.chats ?? [], (id) => String(p.get(chatKeys.read(id)) ?? ""), reading)) p.set(chatKeys.read(id), mark);
      }
      const s = store.getState();
      const first = firstPull;
      firstPull = false;
      if (result) o.onMerged?.(before, s, result, first);
      // project folders renamed outside: the project took the folder's name, its plan and list follow
      const renamed = result?.renamed ?? [];
      if (renamed.length) {
        appLog("info", "abgleich", `${renamed.length} Projektordner von außen umbenannt`);
        await queue.enqueue(renamed.map((r) => ({ kind: "project.rename", ref: r.projectId, fields: { name: r.to }, base: { name: r.from } })));
      }
      // task attachments that have an address in Microsoft 365 by now go to their tasks there
      const attaching = attachmentOperations(s);
      if (attaching.length) await queue.enqueue(attaching);
      appLog("info", "abgleich", `${first ? "erster Abgleich" : "Abgleich"}: Zusammenführen ${now() - mergeAt} ms, gesamt ${now() - started} ms; ${s.mails.length} Mails, ${s.events.length} Termine, ${s.people.length} Personen, ${s.doraduza.length} Projekte, ${s.tasks.length} Aufgaben`);
      const passApply = (recipe: (d: AppState, decide: Decide) => void, log?: string) => {
        store.applyExternal((d, decide) => void recipe(d as AppState, decide));
        if (log) appLog("info", "abgleich", log);
      };
      for (const step of passSteps) await step({ graph: o.graph, kv: o.kv, state: store.getState(), snap, apply: passApply, pending: new Set(queue.ops.map((op) => op.ref)) }).catch((e) => appLog("warn", "abgleich", `Schritt nach dem Abgleich: ${e instanceof Error ? e.message : String(e)}`));
      status.lastSync = new Date(snap.at).toISOString();
      status.limited = snap.limited.map((l) => l.step);
      status.error = null;
      behoben("sync.failed");
      return missing.length ? { ok: false, missing } : { ok: true };
    } catch (e) {
      const code = (e as { status?: number }).status;
      appLog("warn", "abgleich", `abgebrochen: ${e instanceof Error ? e.message : String(e)}`);
      if (code === 0) status.paused = "offline";
      else if (code === 401) status.paused = "auth";
      else {
        status.error = e instanceof Error ? e.message : String(e);
        meldeFehler(e, { key: "sync.failed", bereich: "abgleich", was: translate("hw.sync.failed"), erneut: () => void syncNow() });
      }
      return { ok: false, stopped: code === 0 ? "offline" : code === 401 ? "auth" : "failed", error: e instanceof Error ? e.message : String(e) };
    } finally {
      status.syncing = false;
      status.pending = queue.ops.length;
    }
  }

  // one cycle at a time; a second call joins the running one, a rebuild waits for it and runs its own
  let running: Promise<CycleOutcome> | null = null;
  const startCycle = (rebuild: boolean, project: string | null = null) =>
    (running = cycle(rebuild, project).finally(() => {
      running = null;
    }));
  const syncNow = () => running ?? startCycle(false);
  const rebuild = async (): Promise<CycleOutcome> => {
    while (running) await running;
    return startCycle(true);
  };
  const refreshProject = async (projectId: string): Promise<CycleOutcome> => {
    while (running) await running;
    return startCycle(false, projectId);
  };

  // The scopes asked for anew (silently) and the capabilities that follow.
  async function refreshAccess(): Promise<AccountScopes | null> {
    const account = await (o.refreshScopes ?? o.account)?.();
    if (account) o.onAccount?.(account);
    return account ?? null;
  }

  // An account signed in: this engine's own goes on (what exists only here is queued, what waited
  // for a sign-in is due now); another account is the sign-in's to switch to, after asking.
  async function adopt(account: SignedAccount): Promise<"adopted" | "switched"> {
    // the same person by the id both carry; by the address only when one has no id
    const other = o.auth && (o.auth.userId && account.userId ? account.userId !== o.auth.userId : account.email.toLowerCase() !== o.auth.email.toLowerCase());
    if (o.auth && other) {
      await o.auth.switchTo?.(account);
      return "switched";
    }
    o.onAccount?.(account);
    await queueCreations();
    for (const op of queue.ops) if (op.paused === "auth") op.nextAt = now();
    void syncNow();
    return "adopted";
  }

  async function queueCreations(): Promise<number> {
    if (store.getMode() !== "real") return 0;
    const queued = new Set(queue.ops.map((op) => op.key));
    const ops = creationsOf(store.getState()).filter((op) => !("kind" in op) || !queued.has(op.key ?? `${op.kind}:${op.ref}`));
    await queue.enqueue(ops);
    status.pending = queue.ops.length;
    if (ops.length) appLog("info", "abgleich", `${ops.length} lokale Einträge zum Anlegen in Microsoft 365 vorgemerkt`);
    return ops.length;
  }

  const flush = async () => {
    capture.flush();
    await capture.settled();
    return push();
  };

  // Signing out: what can go out goes, the engine ends, a backup of the state is kept and the
  // queue parked for the account; with `wipe` the account's parked queues go too.
  async function logout({ wipe = false }: { wipe?: boolean } = {}): Promise<void> {
    await flush().catch(() => null);
    engine.stop();
    if (!wipe) await store.keepBeforeReset?.("Abmeldung").catch(() => null);
    await parkQueue(o.kv, o.auth?.email ?? null, wipe, o.auth?.userId ?? null, now());
    await o.auth?.logout?.();
  }
  const timer = setInterval(() => {
    if (!hidden()) void syncNow();
  }, o.intervalMs ?? 60_000);
  // back in focus after a while, or the connection back: a cycle now
  const lastSyncAt = () => (status.lastSync ? Date.parse(status.lastSync) : 0);
  const onFocus = () => {
    if (hidden()) return;
    if (now() - lastStart >= REFOCUS_MS && now() - lastSyncAt() >= REFOCUS_MS) void syncNow();
  };
  // the connection is back: what waited for it is due now
  const onOnline = () => {
    for (const op of queue.ops) if (op.paused === "offline") op.nextAt = now();
    void syncNow();
  };
  const win = o.events ?? (typeof window !== "undefined" ? window : undefined);
  const doc = o.events ?? (typeof document !== "undefined" ? document : undefined);
  const listeners = [[win, "focus", onFocus], [doc, "visibilitychange", onFocus], [win, "online", onOnline]] as const;
  for (const [target, name, fn] of listeners) target?.addEventListener(name, fn);

  const engine = {
    login: async () => {
      if (!o.auth?.login) throw new Error("no sign-in");
      return adopt(await o.auth.login());
    },
    cancelLogin: () => o.auth?.cancelLogin?.(),
    adopt,
    refreshAccess,
    logout,
    syncNow,
    refreshProject,
    rebuild,
    // sign-in: what exists only here is queued for creation (the queue merges what it already holds)
    queueCreations,
    flush,
    // a push that found nothing due says nothing about the connection: ops still held count
    status: (): SyncStatus => ({ ...status, capabilities: o.caps(), paused: status.paused ?? (queue.ops.find((op) => op.paused === "offline" || op.paused === "auth")?.paused as SyncStatus["paused"] | undefined) ?? null, pending: queue.ops.length }),
    queue,
    transport: o.graph,
    stop: () => {
      clearInterval(timer);
      stopped = true;
      if (wake) clearTimeout(wake);
      for (const [target, name, fn] of listeners) target?.removeEventListener(name, fn);
      capture.stop();
      unfollowPrefs?.();
      stopReads();
      if (pageSync === engine) {
        pageSync = null;
        lendSendQueue(null);
      }
    },
  };
  pageSync = engine;
  // this window owns the outbound queue: the undo of a send asks it
  lendSendQueue({ ops: () => queue.ops, delayMs: queue.sendDelayMs });
  return engine;
}

// The page's running synchronisation, for views that wait for a cycle (joining a setup).
let pageSync: { syncNow: () => Promise<CycleOutcome> } | null = null;
export const runningSync = () => pageSync;
