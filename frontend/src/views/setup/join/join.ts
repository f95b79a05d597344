// Joining a company's setup: backing up my own, switching the storage over, checking after a
// synchronisation that the company's setup is in force, keeping my chosen values and sending the
// rest as proposals; restoring a backup; settling a proposal.
import { appLog } from "../../../frame/log";
import type { AppState } from "../../../state/store";
import { companyDoc, inCompanyForm, readCompanyDoc, setStateSetupView, setupView, stateSetupView, withSetupView } from "../../../sync/docs/company";
import { readDoc, setupPath } from "../../../sync/graph/docs";
import type { GraphHttp } from "../../../sync/graph/http";
import { encodePath } from "../../../sync/graph/ids";
import { GraphError } from "../../../sync/graph/requests";
import { NEVER_COMPARED, type Setup } from "./compare";

export interface JoinDeps {
  graph: GraphHttp;
  getState: () => AppState;
  // a quiet change of the state (not undoable: the backup is the way back)
  change: (label: string, recipe: (d: AppState) => void) => void;
  // how the cycle ended; a cycle stopped before its pull read nothing to verify
  syncNow: () => Promise<{ ok: boolean; stopped?: string } | void>;
  now: () => number;
}

export type JoinOutcome =
  | { result: "joined"; backup: string | null; proposals: number; proposalsBusy: boolean }
  | { result: "failed"; error: "none" | "backup" | "notJoined" | "notJoinedNone" | "unread"; detail?: string };

const short = (id: unknown) => String(id ?? "").slice(-6);
const setupOf = (s: AppState) => ((s.setup as Setup | undefined) ?? null);
const graphOf = (s: AppState) => ((s.graph as Record<string, any> | undefined) ?? {});

// "einrichtung-sicherung-<YYYY-MM-DD-HH-MM-SS>.json" in UTC.
export const backupName = (at: number) => `einrichtung-sicherung-${new Date(at).toISOString().slice(0, 19).replace(/[T:]/g, "-")}.json`;

async function putBackup(graph: GraphHttp, name: string, body: string): Promise<string> {
  const paths = [`/me/drive/special/approot:/${encodePath(name)}`, `/me/drive/root:/${encodePath(`Apps/tolvenar Doraduza/${name}`)}`];
  for (const [i, path] of paths.entries()) {
    const res = await graph.request({ method: "PUT", path: `${path}:/content?@microsoft.graph.conflictBehavior=rename`, bodyText: body, contentType: "application/json" });
    if (res.status >= 200 && res.status <= 299) return `${i === 0 ? "approot" : "root"}:${res.body?.name ?? name}`;
    if (res.status !== 400 || i > 0) throw new GraphError(res, { method: "PUT", path });
  }
  throw new Error("unreachable");
}

// Read with the eTag, change, put with if-match (a new file only if none appeared meanwhile);
// 412 and 409 start again, at most 4 times.
export async function rewriteDoc(graph: GraphHttp, path: string, edit: (doc: Record<string, any> | null) => Record<string, any>): Promise<"ok" | "busy"> {
  for (let attempt = 0; attempt < 4; attempt++) {
    const read = await readDoc(graph, path);
    if (read.state === "damaged") throw new Error("unreadable");
    const doc = edit(read.state === "read" ? read.doc : null);
    const headers: Record<string, string> = read.etag ? { "if-match": read.etag } : {};
    const fail = read.state === "absent" ? "?@microsoft.graph.conflictBehavior=fail" : "";
    const res = await graph.request({ method: "PUT", path: `${path}:/content${fail}`, headers, bodyText: JSON.stringify(doc, null, 2), contentType: "application/json" });
    if (res.status >= 200 && res.status <= 299) return "ok";
    if (res.status !== 412 && res.status !== 409) throw new GraphError(res, { method: "PUT", path });
  }
  return "busy";
}

// My values for the paths, applied to a setup: setup keys copied; templates and automations
// replace the company's one of the same name (keeping its id) or are added.
export function applyValues(target: Setup, mine: Setup, paths: string[], now: number): Setup {
  const out: Setup = { ...target };
  for (const path of paths) {
    const [kind, ...rest] = path.split(".");
    const key = rest.join(".");
    if (kind === "setup") {
      if (!NEVER_COMPARED.has(key)) out[key] = mine[key];
      continue;
    }
    if (kind !== "templates" && kind !== "automations") continue;
    const item = ((mine[kind] as Setup[] | undefined) ?? []).find((x) => String(x.id) === key);
    if (!item) continue;
    const list: Setup[] = [...((out[kind] as Setup[] | undefined) ?? [])];
    const copy: Setup = { ...item };
    if (kind === "automations") delete copy.approval;
    const at = list.findIndex((x) => String(x.name ?? "").trim().toLowerCase() === String(item.name ?? "").trim().toLowerCase());
    if (at >= 0) list[at] = { ...copy, id: list[at].id };
    else {
      if (list.some((x) => x.id === copy.id)) copy.id = `${copy.id}-${now.toString(36)}`;
      list.push(copy);
    }
    out[kind] = list;
  }
  return out;
}

export interface JoinInput {
  anchor: string;
  company: Setup;
  companyName: string;
  keep: string[];
  propose: { paths: string[]; labels: string[] };
}

export async function joinSetup(input: JoinInput, d: JoinDeps): Promise<JoinOutcome> {
  const storage = input.company.doraduzaStorage as { driveId?: string } | undefined;
  if (!storage?.driveId) return { result: "failed", error: "none" };
  const before = d.getState();
  // my setup with its templates, as the comparison saw it
  const mine = stateSetupView(before);
  const me = before.people.find((p) => p.id === before.me);
  const madeByMe = !!mine && mine.completedBy === before.me;
  let backup: string | null = null;
  if (mine && madeByMe) {
    try {
      const at = d.now();
      backup = await putBackup(d.graph, backupName(at), JSON.stringify({ ...(companyDoc(before) ?? mine), backup: { at: new Date(at).toISOString() } }, null, 2));
    } catch (e) {
      return { result: "failed", error: "backup", detail: e instanceof Error ? e.message : String(e) };
    }
    const entry = { path: backup, company: input.companyName, at: new Date(d.now()).toISOString() };
    d.change("Einrichtung gesichert", (x) => {
      const personal = ((x.personalSetup as Record<string, any>) ??= {});
      const own = (personal[x.me] ??= {});
      own.setupBackups = [...(own.setupBackups ?? []), entry];
    });
  }
  const previous = { setup: mine, joined: graphOf(before).joinedSetup ?? null };
  d.change("Einrichtung gewechselt", (x) => {
    (x as Record<string, any>).setup = { ...(setupOf(x) ?? {}), doraduzaStorage: storage };
    ((x as Record<string, any>).graph ??= {}).joinedSetup = input.anchor;
  });
  const synced = await d.syncNow();
  const unread = !!synced && !!synced.stopped;
  const after = d.getState();
  const inForce = setupOf(after);
  const known = graphOf(after).docs?.setup?.anchor === input.anchor;
  if (unread || !known || JSON.stringify(inForce?.origin?.at ?? null) !== JSON.stringify(input.company.origin?.at ?? null)) {
    d.change("Beitreten zurückgenommen", (x) => {
      if (previous.setup) setStateSetupView(x, previous.setup);
      else delete (x as Record<string, any>).setup;
      ((x as Record<string, any>).graph ??= {}).joinedSetup = previous.joined;
    });
    appLog("warn", "einrichtung", unread ? `Beitreten: Abgleich ohne Lesung (${synced && synced.stopped}) – nicht beigetreten` : "Beitreten: nach dem Abgleich gilt eine andere Einrichtung – nicht beigetreten");
    return { result: "failed", error: unread ? "unread" : previous.setup ? "notJoined" : "notJoinedNone" };
  }
  appLog("info", "einrichtung", `Beitreten: Ursprung ${String(input.company.origin?.at ?? "-")}, Ablage ${String((storage as any).kind ?? "?")} ${short(storage.driveId)}/${short((storage as any).itemId)}; ${input.keep.length} eigene Werte, ${input.propose.paths.length} Vorschläge, Sicherung ${backup ? "ja" : "nein"}`);
  const path = setupPath(input.anchor);
  if (mine && madeByMe && input.keep.length) {
    const kept = await rewriteDoc(d.graph, path, (doc) => withSetupView(doc, applyValues(setupView(doc) ?? input.company, mine, input.keep, d.now())));
    if (kept === "ok") d.change("Eigene Werte übernommen", (x) => setStateSetupView(x, applyValues(stateSetupView(x) ?? {}, mine, input.keep, d.now())));
  }
  let proposalsBusy = false;
  if (mine && input.propose.paths.length) {
    const values = Object.fromEntries(input.propose.paths.map((p) => [p, valueAt(mine, p)]));
    proposalsBusy = (await sendProposal(d.graph, input.anchor, { id: before.me, email: String(me?.email ?? ""), name: String(me?.name ?? "") }, values, input.propose.labels, d.now())) === "busy";
  }
  return { result: "joined", backup, proposals: proposalsBusy ? 0 : input.propose.paths.length, proposalsBusy };
}

function valueAt(mine: Setup, path: string): unknown {
  const [kind, ...rest] = path.split(".");
  const key = rest.join(".");
  if (kind === "setup") return mine[key];
  return ((mine[kind] as Setup[] | undefined) ?? []).find((x) => String(x.id) === key) ?? null;
}

export const PROPOSALS_FILE = "vorschlaege.json";

// My entry in the proposals file, keyed by my lower-case address (else my id).
export async function sendProposal(graph: GraphHttp, anchor: string, by: { id: string; email: string; name: string }, values: Record<string, unknown>, labels: string[], at: number): Promise<"ok" | "busy"> {
  const key = by.email.toLowerCase() || by.id;
  return rewriteDoc(graph, setupPath(anchor, PROPOSALS_FILE), (doc) => {
    if (doc && Number(doc.format ?? 1) > 1) throw new Error(`${PROPOSALS_FILE}: format ${doc.format}`);
    return { format: 1, proposals: { ...((doc?.proposals as object | undefined) ?? {}), [key]: { by, at: new Date(at).toISOString(), values, labels } } };
  });
}

// The steward takes or drops a proposal; only comparable setup keys are applied.
export async function settleProposal(d: JoinDeps, anchor: string, key: string, proposal: { values: Record<string, unknown> }, apply: boolean): Promise<"ok" | "busy"> {
  const paths = Object.keys(proposal.values).filter((p) => !p.startsWith("setup.") || !NEVER_COMPARED.has(p.slice(6)));
  const source: Setup = {};
  for (const p of paths) {
    const [kind, ...rest] = p.split(".");
    if (kind === "setup") source[rest.join(".")] = proposal.values[p];
    else if (kind === "templates" || kind === "automations") (source[kind] ??= []).push(proposal.values[p]);
  }
  const applied = paths.map((p) => (p.startsWith("setup.") ? p : `${p.split(".")[0]}.${String((proposal.values[p] as Setup | null)?.id ?? "")}`));
  if (apply) {
    const r = await rewriteDoc(d.graph, setupPath(anchor), (doc) => withSetupView(doc, applyValues(setupView(doc) ?? {}, source, applied, d.now())));
    if (r === "busy") return r;
    d.change("Vorschlag übernommen", (x) => setStateSetupView(x, applyValues(stateSetupView(x) ?? {}, source, applied, d.now())));
  }
  const r = await rewriteDoc(d.graph, setupPath(anchor, PROPOSALS_FILE), (doc) => {
    const rest = { ...((doc?.proposals as Record<string, unknown> | undefined) ?? {}) };
    delete rest[key];
    return { format: 1, proposals: rest };
  });
  d.change("Vorschlag erledigt", (x) => {
    const g = ((x as Record<string, any>).graph ??= {});
    if (g.proposals && typeof g.proposals === "object") delete g.proposals[key];
  });
  return r;
}

// Restoring a backup: the storage goes back; when the setup then in force is another, the
// backup's content becomes the setup again.
export async function restoreSetup(d: JoinDeps, path: string): Promise<"restored"> {
  const [where, ...name] = path.split(":");
  const file = name.join(":");
  const item = where === "root" ? `/me/drive/root:/${encodePath(`Apps/tolvenar Doraduza/${file}`)}` : `/me/drive/special/approot:/${encodePath(file)}`;
  const read = await readDoc(d.graph, item);
  if (read.state !== "read") throw new Error(`${file}: ${read.state}`);
  const saved = setupView(read.doc) ?? {};
  d.change("Einrichtung zurückgeholt", (x) => {
    (x as Record<string, any>).setup = { ...(setupOf(x) ?? {}), doraduzaStorage: saved.doraduzaStorage };
    ((x as Record<string, any>).graph ??= {}).joinedSetup = null;
  });
  await d.syncNow();
  const now = setupOf(d.getState());
  if (JSON.stringify(now?.origin?.at ?? null) !== JSON.stringify(saved.origin?.at ?? null)) d.change("Einrichtung wiederhergestellt", (x) => (inCompanyForm(read.doc) ? readCompanyDoc(x, read.doc) : setStateSetupView(x, saved)));
  return "restored";
}
