// The Microsoft 365 road of the sign-in layer: signing in (native or at the test server), reading
// its errors, parking and restoring an account's data, starting the synchronisation once someone
// is signed in, and signing out. The pages and dialogs are its views.
import { invoke, shellPresent } from "../../frame/bridge";
import { appLog } from "../../frame/log";
import { platform } from "../../frame/platform";
import { prefs } from "../../frame/prefs";
import { createStore } from "../../frame/primitives/store";
import { openDialog } from "../../frame/ui";
import { translate as t } from "../../frame/texts/texte";
import { emptyState, getMode, getState, mePerson, store, type AppState } from "../../state/store";
import type { GraphSetup, MockAccount } from "../../sync/graph/boot";
import { capabilities, probeCapabilities, type Capabilities } from "../../sync/graph/capabilities";
import { localKv, mailWindowOf, type Kv } from "../../sync/graph/mailbox";
import { iMaySettle } from "../../sync/docs/proposals";
import { personFor } from "../../sync/apply/people";
import { parkedFor, parkQueue, unparkQueue } from "../../sync/engine/parked";
import { storedQueue } from "../../sync/engine/queue";
import type { CycleOutcome, startGraphSync } from "../../sync/engine/sync";
import { askedScreen } from "../e2e";
import { beginFirstRun, detectPath, firstRunOf } from "../firstrun";
import { notifyUpdates } from "./notify";

// the native sign-in answers the same account record as the test server
export type Account = MockAccount;

// ---- errors of the sign-in -------------------------------------------------------------------
export type SignInFailure = "consent" | "declined" | "cancelled" | "other";

export function classifySignInError(message: string): SignInFailure {
  if (message.startsWith("cancelled: ")) return "cancelled";
  if (message.startsWith("admin_consent_required:") || /AADSTS(65001|90094|90095)/.test(message)) return "consent";
  if (message.startsWith("consent_declined:") || message.includes("AADSTS65004")) return "declined";
  return "other";
}

// ---- the tenant an approval link is built for ------------------------------------------------
const PUBLIC_MAIL = new Set(["outlook", "hotmail", "live", "msn", "passport", "windowslive", "gmail", "googlemail", "icloud", "me", "yahoo", "gmx", "web", "t-online", "aol", "proton", "protonmail"]);

export const EMAIL = /^[^\s@<>"',;]+@[^\s@<>"',;]+\.[^\s@<>"',;]{2,}$/;

// The tenant of a pending sign-in, else the one looked up, else the address's domain; public
// mail providers and no address give "organizations".
export function consentTenant(o: { pending?: string | null; looked?: string | null; email?: string | null }): string {
  if (o.pending) return o.pending;
  if (o.looked) return o.looked;
  const email = (o.email ?? "").trim().toLowerCase();
  if (!EMAIL.test(email)) return "organizations";
  const domain = email.split("@")[1];
  if (PUBLIC_MAIL.has(domain.split(".")[0])) return "organizations";
  return domain;
}

// ---- remembered requests ---------------------------------------------------------------------
export const CONSENT_KEY = "tolvenar-projects:consent-request";
export const IT_KEY = "tolvenar-projects:it-request";
export interface ConsentRequest {
  to?: string;
  email?: string;
  at: string;
}
export interface ItRequest {
  to: string;
  at: string;
}
const storage = (): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null => (typeof localStorage === "undefined" ? null : localStorage);
function readKey<T>(key: string): T | null {
  try {
    const v = JSON.parse(storage()?.getItem(key) ?? "null");
    return v && typeof v === "object" ? (v as T) : null;
  } catch {
    return null;
  }
}
export const remembered = {
  consent: () => readKey<ConsentRequest>(CONSENT_KEY),
  it: () => readKey<ItRequest>(IT_KEY),
  setConsent: (r: ConsentRequest) => storage()?.setItem(CONSENT_KEY, JSON.stringify(r)),
  setIt: (r: ItRequest) => storage()?.setItem(IT_KEY, JSON.stringify(r)),
  clear: () => {
    storage()?.removeItem(CONSENT_KEY);
    storage()?.removeItem(IT_KEY);
  },
};

// ---- what the layer shows of the road --------------------------------------------------------
export type RoadPage = "consent" | "connect" | "connecting" | null;
export interface RoadStatus {
  page: RoadPage;
  // the synchronisation step while connecting, with its count when known
  step: string | null;
  since: number;
  error: string | null;
  // the pending sign-in's e-mail and tenant (consent page)
  pending: { email: string; tenantId: string } | null;
}
export const roadStatus = createStore<RoadStatus>({ page: null, step: null, since: 0, error: null, pending: null });
const setStatus = (p: Partial<RoadStatus>) => roadStatus.set((s) => ({ ...s, ...p }));
export const showPage = (page: RoadPage) => setStatus({ page, error: null });

export function firstPage(): "consent" | "connect" | "connecting" | null {
  const asked = askedScreen();
  if (asked === "consent" || asked === "connect") return asked;
  // the test mode's picture of a first pull under way
  if (asked === "connecting") {
    setStatus({ step: "mail", since: Date.now(), error: null });
    return asked;
  }
  if (remembered.consent()) return "consent";
  if (remembered.it()) return "connect";
  return null;
}

// ---- the sign-in itself ----------------------------------------------------------------------
let setup: GraphSetup | null = null;
export const roadSetup = () => setup;
const native = () => setup?.mode === "native";

// A sign-in asked while the start still makes the Graph client (which waits for the credential
// store) waits for the client.
async function clientReady(): Promise<void> {
  if (setup) return;
  const graph = await import("../../sync/graph/boot");
  const made = (await graph.graphBooting()?.catch(() => null)) ?? graph.graphSetup();
  if (made && !setup) setup = made;
}

export async function registered(): Promise<boolean> {
  await clientReady();
  if (!native()) return true;
  const config = await invoke<{ clientId: string }>("graph_auth_get_config");
  return !!config.clientId;
}

async function login(hint: string | null): Promise<Account> {
  if (setup!.signInError) throw new Error(setup!.signInError);
  if (!native()) {
    // the test server's token endpoint stands in for the browser sign-in
    const source = setup!.token as { (force: boolean): Promise<string>; account?: () => Account | null };
    await source(true);
    const account = source.account?.() ?? null;
    if (!account) throw new Error("Keine Kontodaten vom Testserver");
    setup!.account = account;
    return account;
  }
  return invoke<Account>("graph_auth_login", { hint });
}

export async function signIn(hint: string | null = null): Promise<void> {
  if (!(await registered())) return showPage("connect");
  let account: Account;
  try {
    account = await login(hint);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    const kind = classifySignInError(message);
    appLog("warn", "anmeldung", `Anmeldung: ${kind}`);
    if (kind === "cancelled") return;
    if (kind === "consent" || kind === "declined") {
      const pending = native() ? await invoke<Account | null>("graph_auth_pending").catch(() => null) : null;
      remembered.setConsent({ email: pending?.email ?? hint ?? undefined, at: new Date().toISOString() });
      setStatus({ page: "consent", pending: pending ? { email: pending.email, tenantId: pending.tenantId } : null, error: kind === "declined" ? "declined" : null });
      return;
    }
    throw e;
  }
  remembered.clear();
  if (setup) setup.account = account;
  await enterAccount(account);
}

export function cancelSignIn(): void {
  if (native()) void invoke("graph_auth_cancel").catch(() => undefined);
}

// ---- parking and restoring -------------------------------------------------------------------
export interface Parking {
  keepBeforeReset: (reason: string, account: string | null) => Promise<string | null>;
  keptFor: (account: string) => Promise<number | null>;
  restoreKept: (account: string) => Promise<boolean>;
  forget: (account: string) => Promise<number>;
}
const nativeParking: Parking = {
  keepBeforeReset: (reason, account) => invoke<string | null>("state_keep", { reason, account }),
  keptFor: (account) => invoke<number | null>("state_kept", { account }),
  restoreKept: (account) => invoke<boolean>("state_restore_kept", { account }),
  forget: (account) => invoke<number>("state_forget", { account }),
};
// Outside the shell there is nothing to park: a browser keeps one workspace.
const noParking: Parking = { keepBeforeReset: async () => null, keptFor: async () => null, restoreKept: async () => false, forget: async () => 0 };
export const parking = (): Parking => (shellPresent() ? nativeParking : noParking);

// Unsent changes: of the running synchronisation, else of the stored queue (a start that asks
// before any engine runs).
export const pendingCount = async (kv: Kv = localKv()) => engine?.status().pending ?? (await storedQueue(kv)).length;

// The account of the state now in the store, when it is a Microsoft 365 one.
export function currentAccountEmail(s: AppState = getState(), mode = getMode()): string | null {
  if (mode !== "real") return null;
  const email = String(mePerson(s)?.email ?? "").toLowerCase();
  return email || null;
}
// Whether the account is the state's own person: by the Entra id both carry (the state keeps the
// person's mail address, the account its sign-in name, which may differ), else by the address.
export function isStateAccount(account: Pick<Account, "email" | "userId">, s: AppState = getState(), mode = getMode()): boolean {
  const email = currentAccountEmail(s, mode);
  if (!email) return false;
  const id = String(mePerson(s)?.graph?.id ?? "");
  if (id && account.userId) return id === account.userId;
  return email === account.email.toLowerCase();
}
const hasData = (s: AppState) => s.doraduza.length + s.tasks.length + s.mails.length + s.files.length > 0 || !!s.me;

type Ask<T> = (request: Record<string, unknown>) => Promise<T>;
const ask =
  <T>(type: string): Ask<T> =>
  (request) =>
    new Promise<T>((resolve) => openDialog({ type, ...request, resolve } as never));
export const askSignOut = ask<"keep" | "wipe" | null>("sign-out");

export interface EnterDeps {
  parking: Parking;
  // the dialogs: switch to the new account or stay; bring a kept state back or start fresh
  decideSwitch: Ask<boolean>;
  decideRestore: Ask<boolean>;
  // tells the native sign-in the answer; staying gives the previous account back when it can
  settleSwitch: (keepNew: boolean) => Promise<Account | null>;
  reload: () => void;
  start: (account: Account) => Promise<void>;
  kv: Kv;
}
const enterDeps = (): EnterDeps => ({
  parking: parking(),
  decideSwitch: ask<boolean>("account-switch"),
  decideRestore: ask<boolean>("account-restore"),
  settleSwitch: (keepNew) => (native() ? invoke<Account | null>("graph_auth_decide_switch", { keepNew }) : Promise.resolve(null)),
  reload: () => window.location.reload(),
  start: startAccount,
  kv: localKv(),
});

// The Microsoft 365 id of the state's own person, for the index of parked queues.
const myUserId = (s: AppState) => String(mePerson(s)?.graph?.id ?? "") || null;

// What happens between a successful sign-in and the workspace: another account's data is parked
// (after asking), this account's parked data can come back, then a fresh real state starts.
export async function enterAccount(account: Account, d: EnterDeps = enterDeps()): Promise<"stayed" | "restored" | "started"> {
  const email = account.email.toLowerCase();
  const s = getState();
  const before = currentAccountEmail(s);
  if (isStateAccount(account, s)) {
    await d.start(account);
    return "started";
  }
  if (before) {
    const switchOver = await d.decideSwitch({ from: before, to: email, pending: await pendingCount(d.kv) });
    const back = await d.settleSwitch(switchOver).catch(() => null);
    if (!switchOver) {
      // the previous account signed in again goes on; without it nothing is sent under another's sign-in
      if (back && isStateAccount(back, s)) {
        if (setup) setup.account = back;
        await d.start(back);
      } else appLog("warn", "anmeldung", "beim bisherigen Konto geblieben, es ist nicht angemeldet – Abgleich pausiert");
      return "stayed";
    }
    stopSync();
    await store.flush();
    await d.parking.keepBeforeReset("Kontowechsel", before);
    await parkQueue(d.kv, before, false, myUserId(s));
  } else if (hasData(s) && getMode() !== "demo") {
    await store.flush();
    await d.parking.keepBeforeReset("vor Anmeldung", null);
  }
  const at = await d.parking.keptFor(email).catch(() => null);
  if (at && (await d.decideRestore({ email, at: new Date(at * 1000).toISOString(), pending: (await parkedFor(d.kv, email)).count }))) {
    if (await d.parking.restoreKept(email)) {
      await unparkQueue(d.kv, email);
      d.reload();
      return "restored";
    }
  }
  store.startReal(freshState(account));
  await d.start(account);
  return "started";
}

export function freshState(account: Account): AppState {
  const s = emptyState();
  s.company = { ...s.company, domain: account.email.split("@")[1] ?? "" };
  return s;
}

// ---- the synchronisation of the signed-in account --------------------------------------------
let engine: Awaited<ReturnType<typeof startGraphSync>> | null = null;
let caps: Capabilities | null = null;
export const syncEngine = () => engine;

export function stopSync(): void {
  engine?.stop();
  engine = null;
}

// The pull's options that come from the state.
export function pullOptionsOf(s: AppState): Record<string, unknown> {
  const g = (s.graph as Record<string, any> | undefined) ?? {};
  const setupDoc = (s.setup as Record<string, any> | undefined) ?? {};
  // OneNote pages whose content is known at that version; roots that live only online
  const pageModified = Object.fromEntries(s.pages.filter((p) => p.graph?.id && p.graph.extra?.modified).map((p) => [p.graph.id, p.graph.extra.modified]));
  // Planner tasks whose details the state holds, by the task's eTag they were read with
  const plannerKnown = Object.fromEntries(s.tasks.filter((t) => t.graph?.id && t.graph.etag && t.graph.detailsEtag && !t.deleted).map((t) => [t.graph!.id, t.graph!.etag!]));
  // colleagues' shared mails already read from their copies
  const knownMailFiles = s.mails.filter((m) => (m as { shared?: boolean }).shared && (m.body || m.attachments?.length)).map((m) => m.id);
  const onlineRoots = s.fileRoots
    .filter((r) => r.graph?.id && r.graph.extra?.driveId && !Object.keys(r.localPaths ?? {}).length)
    .map((r) => ({ id: r.id, driveId: String(r.graph.extra.driveId), itemId: String(r.graph.id) }));
  const shared = s.mailboxes.find((m) => m.id === s.company.sharedMailboxId)?.address ?? (s.company as Record<string, any>).sharedMailbox ?? null;
  return { ...mailWindowOf(!!platform.caps.mobile), teamId: g.teamId ?? setupDoc.teamId ?? null, joinedSetup: g.joinedSetup ?? null, storage: setupDoc.doraduzaStorage ?? null, pageModified, plannerKnown, knownMailFiles, onlineRoots, sharedMailbox: shared, lookForProposals: iMaySettle(s) };
}

const WAIT_POLL_MS = 150;
const WAIT_MAX_MS = 120_000;

// Starts the cycle for the account and, the first time, waits for the first pull to know me.
export async function startAccount(account: Account): Promise<void> {
  if (getMode() !== "real" || !setup) return;
  setStatus({ page: getState().signedIn ? null : "connecting", step: null, since: Date.now(), error: null });
  caps = capabilities(account);
  caps = await probeCapabilities(setup.http, caps).catch(() => caps);
  stopSync();
  const { startGraphSync } = await import("../../sync/engine/sync");
  const keep = parking().keepBeforeReset;
  const email = account.email.toLowerCase();
  const keepBeforeReset = async (reason: string) => {
    await store.flush();
    return keep(reason, email);
  };
  engine = await startGraphSync({ ...store, keepBeforeReset }, {
    auth: {
      email,
      userId: account.userId || null,
      login: () => login(null),
      cancelLogin: cancelSignIn,
      logout: async () => {
        if (native()) await invoke("graph_auth_logout").catch((e) => appLog("warn", "anmeldung", `Abmelden: ${e instanceof Error ? e.message : String(e)}`));
      },
      switchTo: (a) => enterAccount(a as Account),
    },
    foregroundOnly: !!platform.caps.mobile,
    graph: setup.http,
    caps: () => caps,
    kv: localKv(),
    appVersion: platform.info.version ?? undefined,
    prefs: prefs(),
    pullOptions: (s) => ({ ...pullOptionsOf(s), progress: (area: string) => setStatus({ step: area }) }),
    account: readAccount,
    refreshScopes: () => readAccount(true),
    onAccount: (a) => void adoptScopes(a as Account),
    onMerged: (before, after, result, first) => {
      if (first) return;
      notifyUpdates(before, after, result.newInbox);
      // the senders of mail that reached a project are suggested as its contacts
      void import("../../model/mail/ops").then((m) => m.learnArrived(before, after));
    },
  });
  await engine.queueCreations();
  if (!getState().signedIn) await firstSync(account, engine);
  else void engine.syncNow();
}

type FirstSyncEngine = Pick<Awaited<ReturnType<typeof startGraphSync>>, "syncNow" | "status">;

// Waits for the first pull to know me. A pull still running after the wait is not a failed
// sign-in: the account stands for me until the pull brings the rest, and the first-run path is
// chosen from what is known. Only a pull that ended without me is an error.
export async function firstSync(account: Account, eng: FirstSyncEngine | null = engine, wait = { maxMs: WAIT_MAX_MS, pollMs: WAIT_POLL_MS }): Promise<void> {
  if (!eng) return;
  const started = Date.now();
  const before = pullOptionsOf(getState());
  const run = eng.syncNow();
  let done = false;
  void run.then(
    () => void (done = true),
    () => void (done = true),
  );
  while (!(done && getState().me) && Date.now() - started < wait.maxMs) {
    await new Promise((r) => setTimeout(r, wait.pollMs));
    if (done && !getState().me) break;
  }
  if (!done && !eng.status().error && account.userId) {
    appLog("warn", "anmeldung", `erster Abgleich nach ${Math.round((Date.now() - started) / 1000)} s nicht fertig – Weg ohne gelesene Einrichtungsdatei gewählt`);
    store.applyExternal((d) => {
      if (d.me && d.signedIn) return false;
      const p = personFor(d as AppState, account.userId, account.name, account.email, () => undefined);
      d.me = p.id;
      d.signedIn = true;
    });
  }
  if (!getState().me || !getState().signedIn) {
    const error = eng.status().error ?? t("sync.connectFailed");
    appLog("warn", "anmeldung", `erster Abgleich ohne Konto beendet – ${String(error).slice(0, 120)}`);
    setStatus({ error });
    return;
  }
  const it = remembered.it();
  store.mutate(
    "Einrichtung begonnen",
    (d) => {
      if (firstRunOf(d as AppState)) return;
      beginFirstRun(d as AppState, detectPath(d as AppState, false), new Date());
      const run = firstRunOf(d as AppState);
      if (run && it?.to) run.itAddress = it.to;
    },
    { undoable: false, quiet: true },
  );
  appLog("info", "anmeldung", `angemeldet, ${account.scopes.length} Berechtigungen`);
  setStatus({ page: null, error: null });
  // the first pull found the setup and with it the storage or team: read their projects and plans now
  const after = pullOptionsOf(getState());
  if ((!before.storage && after.storage) || (!before.teamId && after.teamId)) void engine?.syncNow();
}

export async function retryFirstSync(): Promise<void> {
  const account = setup?.account ?? (native() ? await invoke<Account | null>("graph_auth_account").catch(() => null) : null);
  if (!account || !engine) return;
  setStatus({ error: null, step: null, since: Date.now() });
  await firstSync(account);
}

// ---- the road's start with the page ----------------------------------------------------------
// Called once the Graph client is up: a signed-in real state starts its cycle again.
// The account signed in now may not be the state's (another one signed in meanwhile, in another
// window or through the native side): it enters as a sign-in does, asking before a switch, and
// nothing runs for either account until the answer.
export async function openRoad(s: GraphSetup, d: EnterDeps = enterDeps()): Promise<void> {
  setup = s;
  if (getMode() !== "real" || !getState().signedIn) return;
  const account = native() ? await invoke<Account | null>("graph_auth_account").catch(() => null) : s.account ?? null;
  if (!account) {
    appLog("warn", "anmeldung", "kein angemeldetes Konto – Abgleich pausiert");
    return;
  }
  // another account asks in a dialog, which shows only once the workspace is on screen: the start
  // goes on without waiting for the answer
  if (!isStateAccount(account)) {
    void enterAccount(account, d).catch((e) => appLog("error", "anmeldung", `Kontowechsel: ${e instanceof Error ? e.message : String(e)}`));
    return;
  }
  await enterAccount(account, d);
}

// ---- the access report ---------------------------------------------------------------------
export const ACCESS_FEATURES = ["mail", "calendar", "contacts", "tasks", "onedrive", "sharepoint", "teams", "channelMessages", "chats", "onenote", "sharedMailbox", "teamMembers"] as const;
const WORK_ONLY = new Set(["sharepoint", "teams", "channelMessages", "chats", "sharedMailbox", "teamMembers"]);
export interface AccessRow {
  id: (typeof ACCESS_FEATURES)[number];
  state: "ok" | "admin" | "user" | "na" | "off";
}

// Per feature: granted, not applicable to a personal account, else an approval is missing
// (the administrator's for a work account, the user's own for a personal one).
export function accessReport(c: Capabilities | null = caps): AccessRow[] {
  return ACCESS_FEATURES.map((id) => {
    if (!c) return { id, state: "off" };
    if (c[id]) return { id, state: "ok" };
    if (c.kind === "personal") return { id, state: WORK_ONLY.has(id) ? "na" : "user" };
    return { id, state: "admin" };
  });
}

// The account as the sign-in knows it now; `refresh` asks for its scopes anew (silently). The
// test server tells the scopes with each token, so a refresh there is a new token.
async function readAccount(refresh = false): Promise<Account | null> {
  if (!setup) return null;
  if (native()) return invoke<Account | null>(refresh ? "graph_auth_refresh_scopes" : "graph_auth_account");
  if (refresh) await setup.token(true);
  return (setup.token as { account?: () => Account | null }).account?.() ?? null;
}

async function adoptScopes(account: Account): Promise<void> {
  if (!setup) return;
  setup.account = account;
  caps = await probeCapabilities(setup.http, capabilities(account)).catch(() => capabilities(account));
}

export async function recheckAccess(): Promise<AccessRow[]> {
  if (!setup) return accessReport();
  try {
    const account = await readAccount(true);
    if (account) await adoptScopes(account);
  } catch (e) {
    appLog("warn", "anmeldung", `Berechtigungen nicht neu gelesen: ${e instanceof Error ? e.message : String(e)}`);
  }
  return accessReport();
}

// Everything read again (the engine's rebuild): unsent changes go out first, then a read against
// forgotten cursors; only a whole read replaces the records that came from Microsoft 365, after a
// backup of the state. Without an engine there is nothing to read with.
export type RebuildResult = CycleOutcome;
export async function rebuild(): Promise<RebuildResult> {
  if (!engine) return { ok: false, stopped: "noAccount" };
  const r = await engine.rebuild();
  appLog(r.ok ? "info" : "warn", "abgleich", r.ok ? "Neuaufbau fertig" : `Neuaufbau ohne Ersetzen: ${r.stopped ?? `nicht gelesen ${r.missing?.join(", ")}`}`);
  return r;
}

// ---- signing out -----------------------------------------------------------------------------
export async function signOutReal(): Promise<boolean> {
  const email = currentAccountEmail() ?? "";
  const choice = await askSignOut({ email, pending: await pendingCount() });
  if (!choice) return false;
  const p = parking();
  const wipe = choice === "wipe";
  if (wipe && email) await p.forget(email);
  const running = engine;
  engine = null;
  if (running) await running.logout({ wipe });
  else {
    // no engine (a start that waits for the account's answer): parked the same way
    await store.flush();
    if (!wipe) await p.keepBeforeReset("Abmeldung", email || null);
    await parkQueue(localKv(), email || null, wipe, myUserId(getState()));
    if (native()) await invoke("graph_auth_logout").catch((e) => appLog("warn", "anmeldung", `Abmelden: ${e instanceof Error ? e.message : String(e)}`));
  }
  store.resetSignedOut();
  await store.flush();
  window.location.reload();
  return true;
}
