// The two registries of what runs and what went wrong: activities (long jobs with progress,
// stall detection, retry and cancel) and notices (what failed, why, who can fix it), with the
// classification of HTTP statuses and error texts into reasons.
import { appLog, onLogLine } from "../log";
import { createStore, useSelector } from "../primitives/store";

// --- classification -------------------------------------------------------------------------
export type Wer = "du" | "verwalter" | "it" | "teambesitzer" | "kollege" | "microsoft" | "app";
export interface Grund {
  grund: string;
  wer: Wer;
  vonSelbst: boolean;
}

export function grundAusStatus(status: number | null | undefined): Grund {
  const g = (grund: string, wer: Wer, vonSelbst = false): Grund => ({ grund, wer, vonSelbst });
  if (status === null || status === undefined || status === 0) return g("offline", "du", true);
  if (status === 401) return g("signin", "du");
  if (status === 403) return g("denied", "it");
  if (status === 404 || status === 410) return g("gone", "du");
  if (status === 409 || status === 412) return g("clash", "du");
  if (status === 413) return g("tooBig", "du");
  if (status === 423) return g("locked", "kollege", true);
  if (status === 429 || status >= 500) return g("busy", "microsoft", true);
  return g("rejected", "app");
}

const has = (text: string, words: string[]) => words.some((w) => text.includes(w));

export function grundAusFehler(error: unknown): Grund {
  const status = (error as { status?: unknown } | null)?.status;
  if (typeof status === "number") return grundAusStatus(status);
  const raw = error instanceof Error ? error.message : String(error ?? "");
  const text = raw.toLowerCase();
  const os = /os error (\d+)/.exec(text);
  const code = os ? Number(os[1]) : null;
  const g = (grund: string, wer: Wer, vonSelbst = false): Grund => ({ grund, wer, vonSelbst });
  if (code === 112 || code === 28 || has(text, ["enospc", "not enough space", "nicht genügend speicher", "disk full", "quota"]))
    return g("diskFull", "du");
  if (code === 32 || code === 33 || has(text, ["ebusy", "being used by another process", "von einem anderen prozess verwendet"]))
    return g("inUse", "du");
  if (code === 5 || code === 13 || has(text, ["eacces", "eperm", "access is denied", "permission denied", "zugriff verweigert"]))
    return g("denied", "du");
  if (code === 2 || code === 3 || has(text, ["enoent", "cannot find", "nicht gefunden", "nicht finden", "no such file"]))
    return g("notFound", "du");
  if (has(text, ["failed to fetch", "networkerror", "network error", "offline", "timed out", "etimedout", "dns"]) || /\beconnre/.test(text))
    return g("offline", "du", true);
  const num = /(?:^|[^\d])(401|403|404|409|410|412|413|423|429|5\d\d)(?![\d])/.exec(text);
  if (num) return grundAusStatus(Number(num[1]));
  // a file operation's own words ("Not found."); an HTTP status named beside them counts first
  if (text.includes("not found")) return g("notFound", "du");
  return g("unknown", "app");
}

export function fehlerKurz(error: unknown): string {
  const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error ?? "");
  return text.split("\n")[0].slice(0, 300);
}

// --- notices --------------------------------------------------------------------------------
export interface Ziel {
  art: string;
  name?: string;
  pfad?: string;
  webUrl?: string;
}
export interface Aktion {
  id?: string;
  label?: string;
  run?: () => void;
  arg?: unknown;
}
export interface Hinweis {
  id: string;
  key: string;
  schwere: "fehler" | "warnung";
  bereich: string;
  was: string;
  warum?: string;
  wer?: Wer;
  vonSelbst?: boolean;
  detail?: string;
  ziel?: Ziel;
  aktionen?: Aktion[];
  erneut?: () => void;
  seit: number;
  at: number;
  anzahl: number;
}
export type HinweisInput = Partial<Omit<Hinweis, "key" | "was" | "bereich">> & Pick<Hinweis, "key" | "was" | "bereich">;

const MAX_NOTICES = 30;
export const hinweisStore = createStore<Hinweis[]>([]);
let counter = 0;
const newId = (prefix: string) => `${prefix}${Date.now().toString(36)}${(counter++).toString(36)}`;

export function melde(input: HinweisInput): Hinweis {
  const list = hinweisStore.get();
  const prev = list.find((h) => h.key === input.key);
  const now = Date.now();
  const h: Hinweis = {
    schwere: "fehler",
    ...input,
    id: prev?.id ?? newId("hw"),
    seit: prev?.seit ?? now,
    at: now,
    anzahl: (prev?.anzahl ?? 0) + 1,
  } as Hinweis;
  hinweisStore.set([h, ...list.filter((x) => x.key !== h.key)].slice(0, MAX_NOTICES));
  if (h.anzahl === 1 || h.anzahl % 10 === 0) {
    let line = `${h.bereich}/${h.key}`;
    if (h.anzahl > 1) line += ` ×${h.anzahl}`;
    line += `: ${h.was}`;
    if (h.warum) line += ` – ${h.warum}`;
    if (h.wer) line += ` [${h.wer}]`;
    if (h.detail) line += ` | ${h.detail}`;
    appLog(h.schwere === "warnung" ? "info" : "warn", "hinweis", line);
  }
  return h;
}

export function behoben(keyOrPrefix: string): void {
  const prefix = keyOrPrefix.endsWith("*") ? keyOrPrefix.slice(0, -1) : null;
  const match = (k: string) => (prefix !== null ? k.startsWith(prefix) : k === keyOrPrefix);
  const list = hinweisStore.get();
  const gone = list.filter((h) => match(h.key));
  if (!gone.length) return;
  hinweisStore.set(list.filter((h) => !match(h.key)));
  for (const h of gone) appLog("info", "hinweis", `behoben: ${h.key}`);
}

export const ausblenden = (id: string) => hinweisStore.set(hinweisStore.get().filter((h) => h.id !== id));
export const getHinweise = () => hinweisStore.get();
export const onHinweise = (cb: () => void) => hinweisStore.subscribe(cb);
export const resetHinweise = () => hinweisStore.set([]);

const lautListeners = new Set<(h: Hinweis) => void>();
const lautQueue: Hinweis[] = [];
export function laut(h: Hinweis): void {
  if (lautListeners.size === 0) {
    lautQueue.push(h);
    return;
  }
  for (const l of [...lautListeners]) l(h);
}
export function onLaut(cb: (h: Hinweis) => void): () => void {
  lautListeners.add(cb);
  for (const h of lautQueue.splice(0)) cb(h);
  return () => void lautListeners.delete(cb);
}

// --- activities -----------------------------------------------------------------------------
export type ActivityState = "running" | "done" | "error" | "cancelled";
export interface Activity {
  id: string;
  key: string;
  kind: string;
  scope?: string;
  total?: number;
  done: number;
  bytes?: boolean;
  state: ActivityState;
  startedAt: number;
  progressAt: number;
  endedAt?: number;
  stallMs: number;
  logArea?: string;
  showAfter: number;
  shown: boolean;
  waiting?: string;
  note?: string;
  error?: string;
  canRetry: boolean;
  canCancel: boolean;
  stallLogged?: boolean;
}
export interface ActivityOptions {
  key: string;
  kind: string;
  scope?: string;
  total?: number;
  bytes?: boolean;
  stallMs?: number;
  logArea?: string;
  showAfter?: number;
  retry?: () => void;
  cancel?: () => void;
}
export interface ActivityHandle {
  id: string;
  progress(done: number, total?: number): void;
  wait(reason?: string): void;
  note(text: string): void;
  done(): void;
  fail(error: unknown): void;
  cancelled(): void;
}

const MAX_FINISHED = 20;
const OPEN_KEY = "tn.activity.open";
export const activityStore = createStore<Activity[]>([]);
const retries = new Map<string, () => void>();
const cancels = new Map<string, () => void>();
let ticker: ReturnType<typeof setInterval> | null = null;
let batch: ReturnType<typeof setTimeout> | null = null;
let working: Activity[] = [];

// Last warning or error line per log area, for stall lines.
const lastTrouble = new Map<string, string>();
export function noteTroubleLine(area: string, line: string): void {
  lastTrouble.set(area, line);
}
onLogLine((line, level) => {
  if (level === "info") return;
  const m = /^\[([^\]]+)\] /.exec(line);
  if (m) noteTroubleLine(m[1], line.slice(m[0].length));
});

function publish(now: boolean): void {
  if (now) {
    if (batch) clearTimeout(batch);
    batch = null;
    activityStore.set([...working]);
    return;
  }
  batch ??= setTimeout(() => {
    batch = null;
    activityStore.set([...working]);
  }, 250);
}

function trim(): void {
  const finished = working.filter((a) => a.state !== "running");
  if (finished.length <= MAX_FINISHED) return;
  // Failed and shown ones are kept before the rest; among equals the newest.
  const rank = (a: Activity) => (a.state === "error" ? 0 : a.shown ? 1 : 2);
  const keep = new Set(
    [...finished].sort((a, b) => rank(a) - rank(b) || (b.endedAt ?? 0) - (a.endedAt ?? 0)).slice(0, MAX_FINISHED),
  );
  working = working.filter((a) => a.state === "running" || keep.has(a));
}

function writeOpen(): void {
  try {
    const open = working
      .filter((a) => a.state === "running" && a.kind !== "sync")
      .map((a) => ({ key: a.key, kind: a.kind, scope: a.scope, start: a.startedAt }));
    if (open.length) localStorage.setItem(OPEN_KEY, JSON.stringify(open));
    else localStorage.removeItem(OPEN_KEY);
  } catch {
    // ignored
  }
}

function update(id: string, fn: (a: Activity) => Activity, now = false): void {
  working = working.map((a) => (a.id === id ? fn(a) : a));
  publish(now);
}

function tick(): void {
  const t = Date.now();
  let changed = false;
  working = working.map((a) => {
    if (a.state !== "running") return a;
    let n = a;
    if (!n.shown && t - n.startedAt >= n.showAfter) {
      n = { ...n, shown: true };
      changed = true;
    }
    if (!n.waiting && t - n.progressAt > n.stallMs && !n.stallLogged) {
      let line = `${n.key} ohne Fortschritt seit ${Math.round((t - n.progressAt) / 1000)} s`;
      if (n.total !== undefined) line += ` (${n.done}/${n.total})`;
      const last = n.logArea ? lastTrouble.get(n.logArea) : undefined;
      if (last) line += ` – zuletzt: ${last}`;
      appLog("warn", "aktivitaet", line);
      n = { ...n, stallLogged: true };
      changed = true;
    }
    return n;
  });
  if (changed) publish(true);
  if (!working.some((a) => a.state === "running") && ticker) {
    clearInterval(ticker);
    ticker = null;
  }
}

function ensureTicker(): void {
  ticker ??= setInterval(tick, 5000);
}

function end(id: string, state: ActivityState, error?: unknown): void {
  const a = working.find((x) => x.id === id);
  if (!a || a.state !== "running") return;
  const t = Date.now();
  const ms = t - a.startedAt;
  const failedSameKey = working.some((x) => x.key === a.key && x.id !== a.id && x.state === "error");
  const shown = a.shown || ms >= a.showAfter || (state === "done" && failedSameKey);
  const err = error === undefined ? undefined : fehlerKurz(error);
  if (state === "error") appLog("warn", a.logArea ?? "aktivitaet", `${a.key} fehlgeschlagen nach ${ms} ms: ${err}`);
  else if (state === "cancelled") appLog("info", a.logArea ?? "aktivitaet", `${a.key} abgebrochen nach ${ms} ms`);
  else if (shown)
    appLog("info", a.logArea ?? "aktivitaet", `${a.key} fertig in ${ms} ms${a.total !== undefined ? ` (${a.total})` : ""}`);
  if (state !== "error") retries.delete(id);
  cancels.delete(id);
  update(
    id,
    (x) => ({ ...x, state, endedAt: t, shown, error: err, done: state === "done" ? (x.total ?? x.done) : x.done, canCancel: false }),
    true,
  );
  trim();
  writeOpen();
  publish(true);
}

export function startActivity(o: ActivityOptions): ActivityHandle {
  const running = working.find((a) => a.key === o.key && a.state === "running");
  let id: string;
  if (running) {
    id = running.id;
    update(id, (a) => ({ ...a, total: o.total ?? a.total, scope: o.scope ?? a.scope }));
  } else {
    const t = Date.now();
    id = newId("ac");
    const showAfter = o.showAfter ?? 1500;
    const a: Activity = {
      id,
      key: o.key,
      kind: o.kind,
      scope: o.scope,
      total: o.total,
      done: 0,
      bytes: o.bytes,
      state: "running",
      startedAt: t,
      progressAt: t,
      stallMs: o.stallMs ?? 120000,
      logArea: o.logArea,
      showAfter,
      shown: showAfter <= 0,
      canRetry: !!o.retry,
      canCancel: !!o.cancel,
    };
    working = [a, ...working.filter((x) => x.key !== o.key || x.state === "error")];
    trim();
    writeOpen();
    publish(true);
    ensureTicker();
  }
  if (o.retry) retries.set(id, o.retry);
  if (o.cancel) cancels.set(id, o.cancel);
  return {
    id,
    progress(done, total) {
      const a = working.find((x) => x.id === id);
      if (!a || a.state !== "running") return;
      const firstTotal = a.total === undefined && total !== undefined;
      update(id, (x) => ({ ...x, done, total: total ?? x.total, progressAt: Date.now(), stallLogged: false }), firstTotal);
    },
    wait: (reason) => update(id, (x) => ({ ...x, waiting: reason, progressAt: Date.now() })),
    note: (text) => update(id, (x) => ({ ...x, note: text })),
    done: () => end(id, "done"),
    fail: (e) => end(id, "error", e),
    cancelled: () => end(id, "cancelled"),
  };
}

export async function withActivity<T>(o: ActivityOptions, job: (h: ActivityHandle) => Promise<T>): Promise<T> {
  const h = startActivity(o);
  try {
    const r = await job(h);
    h.done();
    return r;
  } catch (e) {
    h.fail(e);
    throw e;
  }
}

export function touchActivity(key: string): void {
  const a = working.find((x) => x.key === key && x.state === "running");
  if (a) update(a.id, (x) => ({ ...x, progressAt: Date.now(), stallLogged: false }));
}

export function retryActivity(id: string): void {
  const run = retries.get(id);
  retries.delete(id);
  working = working.filter((a) => a.id !== id);
  publish(true);
  run?.();
}

export function cancelActivity(id: string): void {
  const c = cancels.get(id);
  c?.();
  end(id, "cancelled");
}

export function dismissActivity(id: string): void {
  working = working.filter((a) => a.id !== id || a.state === "running");
  publish(true);
}

export function clearFinished(): void {
  working = working.filter((a) => a.state === "running");
  publish(true);
}

export function interruptedActivities(): { key: string; kind: string; scope?: string; start: number }[] {
  try {
    const raw = localStorage.getItem(OPEN_KEY);
    localStorage.removeItem(OPEN_KEY);
    const v = raw ? JSON.parse(raw) : [];
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

export function activityFraction(a: Activity): number | undefined {
  if (a.state === "done") return 1;
  if (!a.total) return undefined;
  return Math.min(1, a.done / a.total);
}

// What the activity display shows: running ones that are shown or stalled, and the newest
// failure per key.
export function visibleActivities(list: Activity[], now = Date.now()): Activity[] {
  const seen = new Set<string>();
  return list.filter((a) => {
    if (a.state === "running") return a.shown || (!a.waiting && now - a.progressAt > a.stallMs);
    if (a.state === "error" && !seen.has(a.key)) {
      seen.add(a.key);
      return true;
    }
    return false;
  });
}

// Test seam.
export function resetActivities(): void {
  working = [];
  retries.clear();
  cancels.clear();
  if (ticker) clearInterval(ticker);
  ticker = null;
  if (batch) clearTimeout(batch);
  batch = null;
  activityStore.set([]);
}

// --- hooks ----------------------------------------------------------------------------------
const sameList = <T>(a: T[], b: T[]) => a.length === b.length && a.every((x, i) => x === b[i]);
export const useHinweise = () => useSelector(hinweisStore, (l) => l);
export const useHinweiseFuer = (filter: (h: Hinweis) => boolean) => useSelector(hinweisStore, (l) => l.filter(filter), sameList);
export const useHinweisDa = (key?: string) => useSelector(hinweisStore, (l) => (key ? l.some((h) => h.key === key) : l.length > 0));
export const useActivities = () => useSelector(activityStore, (l) => l);
export const useActivityRunning = (kind: string) =>
  useSelector(activityStore, (l) => l.some((a) => a.kind === kind && a.state === "running"));
export const useActivityWorthShowing = () => useSelector(activityStore, (l) => visibleActivities(l).length > 0);
