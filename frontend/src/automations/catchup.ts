// Mail events: the catch-up that walks each mailbox from a cursor and runs mail automations
// once per mail across devices, claiming each mail with a mark on the message itself.
import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import { appLog } from "../frame/log";
import { slicer } from "../state/snapshot";
import { store, type AppState, type Rec } from "../state/store";
import { conversationKey, folderId as boxFolderId, mailsOf, type Mail, type Mailbox } from "../model/mail/records";
import { mailFromGraph } from "../sync/apply/mails";
import type { GraphHttp } from "../sync/graph/http";
import { mailboxBase } from "../sync/graph/mailbox";
import { graphPage } from "../sync/graph/requests";
import { effectiveTrigger, listDefinitions, type Listed } from "./definitions";
import { DONE_KEPT, counts } from "./events";
import { isPaused, RUNS_KEPT, runAutomation, type Run } from "./engine";
import "./texts";

export const PROPERTY_SET = "{7d3e2a51-4c8b-4f0e-9a61-2b5c8d7e0f13}";
export const PAGE = 50;
export const COUNT_MAX = 5000;
export const WAIT_OVER = 50;
export const CLAIM_FRESH_MS = 15 * 60_000;
const BREATHE_EVERY = 25;
const BREATHE_MS = 250;
// a cursor shows that it counts once the count took this long
export const COUNTING_SHOWN_MS = 300;

export const markName = (automationId: string) => `tnAuto.${automationId.replace(/[^A-Za-z0-9._-]/g, "_")}`;
export const markId = (automationId: string) => `String ${PROPERTY_SET} Name ${markName(automationId)}`;
const FINISHED = /^(done|failed|skipped):/;

export interface Pending {
  // the Graph id, or the state's id without an account
  id: string;
  receivedAt: string;
  subject: string;
  changeKey?: string;
  mark?: string;
}
export type Claim = "claimed" | "finished" | "busy";

// Where pending mails and their marks come from: Graph for an account, the state without one.
export interface MailSource {
  pending(box: Mailbox, automationId: string, since: string): Promise<Pending[]>;
  claim(box: Mailbox, mail: Pending, automationId: string, device: string, now: Date): Promise<Claim>;
  finish(box: Mailbox, mail: Pending, automationId: string, value: string): Promise<void>;
  // the mail as a state record, for a mail the state does not hold yet
  record(box: Mailbox, mail: Pending, s: AppState): Promise<Rec | null>;
}

export interface Cursor {
  automationId: string;
  mailboxId: string;
  since: string;
  boundary: string[];
  status: "idle" | "counting" | "running" | "waiting" | "error";
  progress?: { done: number; total: number; more: boolean };
  preview?: { count: number; more: boolean; oldest: string; newest: string; subjects: string[] };
  allowedUntil?: string;
  decisions: { how: string; at: string; by: string; count: number; from?: string }[];
  paused?: boolean;
  error?: string;
  updatedAt: string;
}

// ---- the Graph source ------------------------------------------------------------------------------

const SKIP_FOLDERS = ["sentitems", "drafts", "deleteditems", "junkemail", "outbox"];
const status = (e: unknown) => (e as { status?: number }).status;

export function graphMailSource(graph: GraphHttp): MailSource {
  const skipped = new Map<string, Promise<Set<string>>>();
  const baseOf = (box: Mailbox) => (box.kind === "personal" ? "/me" : mailboxBase(box.address));
  const req = async (method: string, path: string, body?: unknown, headers?: Record<string, string>) => {
    const r = await graph.request({ method, path, ...(body !== undefined ? { body } : {}), ...(headers ? { headers } : {}) });
    if (r.status < 200 || r.status > 299) throw Object.assign(new Error(`Graph ${r.status}`), { status: r.status });
    return r.body;
  };
  const rel = (link: string) => (link.startsWith(graph.baseUrl) ? link.slice(graph.baseUrl.length) : link);
  const expand = (id: string) => `singleValueExtendedProperties($filter=id eq '${markId(id)}')`;
  const markOf = (m: any, id: string): string | undefined =>
    (m?.singleValueExtendedProperties ?? []).find((p: any) => String(p.id ?? "").toLowerCase() === markId(id).toLowerCase())?.value;
  const folders = (box: Mailbox) => {
    let f = skipped.get(box.id);
    if (!f) {
      f = Promise.all(SKIP_FOLDERS.map((w) => req("GET", `${baseOf(box)}/mailFolders/${w}?$select=id`).then((x: any) => String(x?.id ?? ""), () => ""))).then((ids) => new Set(ids.filter(Boolean)));
      skipped.set(box.id, f);
    }
    return f;
  };
  const read = async (box: Mailbox, id: string, automationId: string) =>
    req("GET", `${baseOf(box)}/messages/${encodeURIComponent(id)}?$select=id,changeKey&$expand=${expand(automationId)}`);
  const write = (box: Mailbox, id: string, automationId: string, value: string, changeKey?: string) =>
    req("PATCH", `${baseOf(box)}/messages/${encodeURIComponent(id)}`, { singleValueExtendedProperties: [{ id: markId(automationId), value }] }, changeKey ? { "If-Match": `W/"${changeKey}"` } : undefined);

  return {
    async pending(box, automationId, since) {
      const skip = await folders(box);
      const own = box.address.toLowerCase();
      const out: Pending[] = [];
      let next: string | undefined =
        `${baseOf(box)}/messages?$select=id,receivedDateTime,subject,isDraft,from,parentFolderId,changeKey&$filter=receivedDateTime ge ${since}&$orderby=receivedDateTime asc&$top=${PAGE}&$expand=${expand(automationId)}`;
      let seen = 0;
      while (next && seen < COUNT_MAX) {
        // a page cut off or not JSON fails the count: a short list would pass the wait for a decision
        const page: { value: any[]; "@odata.nextLink"?: string } = await graphPage<any>(graph, next);
        for (const m of page.value) {
          if (++seen > COUNT_MAX) break;
          const mark = markOf(m, automationId);
          if (m.isDraft || skip.has(m.parentFolderId) || String(m.from?.emailAddress?.address ?? "").toLowerCase() === own || (mark && FINISHED.test(mark))) continue;
          out.push({ id: m.id, receivedAt: String(m.receivedDateTime), subject: String(m.subject ?? ""), changeKey: m.changeKey, ...(mark ? { mark } : {}) });
        }
        next = page["@odata.nextLink"] ? rel(page["@odata.nextLink"]) : undefined;
      }
      return out;
    },
    async claim(box, mail, automationId, device, now) {
      const value = `claim:${device}:${encodeURIComponent(now.toISOString())}`;
      let current: { changeKey?: string; mark?: string } = { changeKey: mail.changeKey, mark: mail.mark };
      for (let attempt = 0; attempt < 2; attempt++) {
        const judged = judge(current.mark, device, now);
        if (judged) return judged;
        try {
          await write(box, mail.id, automationId, value, current.changeKey);
        } catch (e) {
          if (status(e) === 404) return "finished";
          if (status(e) !== 412 || attempt > 0) throw e;
          // someone changed the mail meanwhile: look again, once
          try {
            const m = await read(box, mail.id, automationId);
            current = { changeKey: m.changeKey, mark: markOf(m, automationId) };
          } catch (e2) {
            if (status(e2) === 404) return "finished";
            throw e2;
          }
          continue;
        }
        let back: any;
        try {
          back = await read(box, mail.id, automationId);
        } catch (e) {
          if (status(e) === 404) return "finished";
          throw e;
        }
        const mark = markOf(back, automationId);
        return mark === value ? "claimed" : mark && FINISHED.test(mark) ? "finished" : "busy";
      }
      return "busy";
    },
    async finish(box, mail, automationId, value) {
      try {
        await write(box, mail.id, automationId, value);
      } catch (e) {
        if (status(e) !== 404) throw e;
      }
    },
    async record(box, mail, s) {
      const m: any = await req("GET", `${baseOf(box)}/messages/${encodeURIComponent(mail.id)}?$expand=attachments($select=id,name,contentType,size,isInline)`);
      const folder = (s.mailFolders as Rec[]).find((f) => f.mailboxId === box.id && (f.graph as { id?: string } | undefined)?.id === m.parentFolderId);
      return mailFromGraph(m, box as unknown as Rec, String(folder?.id ?? boxFolderId(box.id, "inbox")));
    },
  };
}

// What a mark already says: finished, or another device's fresh claim.
function judge(mark: string | undefined, device: string, now: Date): Claim | null {
  if (!mark) return null;
  if (FINISHED.test(mark)) return "finished";
  const m = /^claim:([^:]*):(.*)$/.exec(mark);
  if (m && m[1] !== device) {
    const at = Date.parse(decodeURIComponent(m[2]));
    if (Number.isFinite(at) && now.getTime() - at < CLAIM_FRESH_MS) return "busy";
  }
  return null;
}

// ---- the source without an account: the state's mails, one device ----------------------------------

export function stateMailSource(on: Pick<typeof store, "getState"> = store): MailSource {
  const marks = new Map<string, string>();
  return {
    async pending(box, automationId, since) {
      const s = on.getState();
      const trash = new Set((s.mailFolders as Rec[]).filter((f) => f.kind === "trash").map((f) => f.id));
      // the list as it was when the count began, read a slice at a time: tens of thousands of
      // mails held in a large company
      const mails = s.mails as unknown as Mail[];
      const pause = slicer();
      const found: Mail[] = [];
      for (let i = 0; i < mails.length; i++) {
        if (i % 1_000 === 0) await pause();
        const m = mails[i];
        if (m.mailboxId === box.id && m.direction === "in" && !m.isDraft && !trash.has(m.folderId) && m.date >= since && !FINISHED.test(marks.get(`${automationId}|${m.id}`) ?? "")) found.push(m);
      }
      return found
        .sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0))
        .slice(0, COUNT_MAX)
        .map((m) => ({ id: m.id, receivedAt: m.date, subject: m.subject }));
    },
    async claim(_box, mail, automationId) {
      return FINISHED.test(marks.get(`${automationId}|${mail.id}`) ?? "") ? "finished" : "claimed";
    },
    async finish(_box, mail, automationId, value) {
      marks.set(`${automationId}|${mail.id}`, value);
    },
    async record() {
      return null;
    },
  };
}

// ---- the catch-up ----------------------------------------------------------------------------------

export interface CatchUpDeps {
  on?: Pick<typeof store, "getState" | "mutate">;
  source: MailSource;
  device: string;
  sleep?: (ms: number) => Promise<void>;
  now?: () => Date;
}

export const cursorKey = (automationId: string, mailboxId: string) => `${automationId}|${mailboxId}`;
export const cursorsOf = (s: AppState) => (s.automationCursors as Record<string, Cursor> | undefined) ?? {};
const isMailTrigger = (l: Listed) => {
  const tr = effectiveTrigger(l.def);
  return "event" in tr && (tr.event === "mail.received" || tr.event === "mail.assigned") ? tr.event : null;
};
const keyOf = (automationId: string, trigger: string, mailId: string) => `${automationId}|${trigger}|${mailId}`;

function setCursor(on: Pick<typeof store, "mutate">, key: string, change: (c: Cursor) => void) {
  on.mutate(
    "",
    (d) => {
      const all = ((d.automationCursors as Record<string, Cursor> | undefined) ??= {});
      const c = all[key];
      if (c) change(c);
    },
    { undoable: false, quiet: true },
  );
}

// The automations with a mail trigger that run for me: every user who approved one runs it.
async function mailAutomations(s: AppState): Promise<{ l: Listed; trigger: string }[]> {
  const out: { l: Listed; trigger: string }[] = [];
  for (const l of listDefinitions(s)) {
    const trigger = isMailTrigger(l);
    if (trigger && !isPaused(l.def.id) && (await counts(s, l))) out.push({ l, trigger });
  }
  return out;
}

export const myMailboxes = (s: AppState) => (s.mailboxes as unknown as Mailbox[]).filter((b) => b.kind === "shared" || !b.ownerId || b.ownerId === s.me);

// one pass at a time per store
const passes = new WeakMap<object, Promise<number>>();
// Mails assigned to a project after their arrival, from state changes: run with a claim too.
const assigned: { automationId: string; mailId: string }[] = [];
export const queueAssigned = (automationId: string, mailId: string) => void assigned.push({ automationId, mailId });

// One pass over every mail automation and mailbox; answers the number of runs. One pass at a time.
export function pumpAll(deps: CatchUpDeps): Promise<number> {
  const on = deps.on ?? store;
  let p = passes.get(on);
  if (!p) {
    p = pass(deps).finally(() => passes.delete(on));
    passes.set(on, p);
  }
  return p;
}

async function pass(deps: CatchUpDeps): Promise<number> {
  const on = deps.on ?? store;
  const now = deps.now ?? (() => new Date());
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  let runs = 0;
  const s0 = on.getState();
  if (!s0.signedIn) return 0;
  for (const { l, trigger } of await mailAutomations(s0)) {
    for (const box of myMailboxes(on.getState())) {
      try {
        runs += await catchUp(on, deps, l, trigger, box, now, sleep, () => runs);
      } catch (e) {
        appLog("warn", "automationen", `Nachholen: ${String(e)}`);
        setCursor(on, cursorKey(l.def.id, box.id), (c) => {
          c.status = "error";
          c.error = String(e);
          c.updatedAt = now().toISOString();
        });
      }
    }
  }
  runs += await runAssigned(on, deps, now);
  if (runs > 1) toast(t("automations.caughtUp", { n: runs }));
  return runs;
}

async function catchUp(
  on: Pick<typeof store, "getState" | "mutate">,
  deps: CatchUpDeps,
  l: Listed,
  trigger: string,
  box: Mailbox,
  now: () => Date,
  sleep: (ms: number) => Promise<void>,
  total: () => number,
): Promise<number> {
  const key = cursorKey(l.def.id, box.id);
  const start = l.def.approved?.at ?? l.def.updatedAt;
  on.mutate(
    "",
    (d) => {
      const all = ((d.automationCursors as Record<string, Cursor> | undefined) ??= {});
      all[key] ??= { automationId: l.def.id, mailboxId: box.id, since: start, boundary: [], status: "idle", decisions: [], updatedAt: now().toISOString() };
    },
    { undoable: false, quiet: true },
  );
  const c0 = cursorsOf(on.getState())[key];
  if (c0.paused || c0.status === "waiting") return 0;
  // a count that ends at once (the usual pass: nothing new) leaves the state as it was; each
  // change draws the open view again and is saved
  const counting = setTimeout(() => setCursor(on, key, (c) => void (c.status = "counting")), COUNTING_SHOWN_MS);
  const boundary = new Set(c0.boundary);
  let pending: Pending[];
  try {
    pending = (await deps.source.pending(box, l.def.id, c0.since)).filter((m) => !(m.receivedAt === c0.since && boundary.has(m.id)));
  } finally {
    clearTimeout(counting);
  }
  if (!pending.length) {
    setCursor(on, key, (c) => void ((c.status = "idle"), delete c.progress, delete c.error));
    return 0;
  }
  const newest = pending[pending.length - 1].receivedAt;
  if (pending.length > WAIT_OVER && !(c0.allowedUntil && newest <= c0.allowedUntil)) {
    setCursor(on, key, (c) => {
      c.status = "waiting";
      c.preview = { count: pending.length, more: pending.length >= COUNT_MAX, oldest: pending[0].receivedAt, newest, subjects: pending.slice(0, 5).map((m) => m.subject) };
      c.updatedAt = now().toISOString();
    });
    toast(t("automations.waitingToast", { name: l.def.manifest.name, n: pending.length }));
    return 0;
  }
  setCursor(on, key, (c) => void ((c.status = "running"), (c.progress = { done: 0, total: pending.length, more: false })));
  let runs = 0;
  let done = 0;
  // mails the state holds and that need no run ask nothing of the source: the page gets its turn
  const pause = slicer();
  const mailAt = mailFinder(on, deps, box, pending);
  for (const [i, m] of pending.entries()) {
    await pause();
    if (cursorsOf(on.getState())[key]?.paused) break;
    const mail = await mailAt(i);
    // an unassigned mail is no event yet: left unmarked for when it gets its project
    const applies = !!mail && (trigger !== "mail.assigned" || !!on.getState().conversations[conversationKey(mail)]);
    const dkey = keyOf(l.def.id, trigger, mail?.id ?? m.id);
    const already = ((on.getState().automationDone as string[] | undefined) ?? []).includes(dkey);
    const claim = !applies || already ? "finished" : await deps.source.claim(box, m, l.def.id, deps.device, now());
    if (claim === "busy") break;
    if (claim === "claimed") {
      const run = await runMail(on, l, trigger, mail!, dkey);
      runs++;
      await deps.source.finish(box, m, l.def.id, `${run.status === "error" ? "failed" : "done"}:${run.id}:${now().toISOString()}`);
      if ((total() + runs) % BREATHE_EVERY === 0) await sleep(BREATHE_MS);
    }
    done++;
    setCursor(on, key, (c) => {
      c.boundary = c.since === m.receivedAt ? [...c.boundary, m.id] : [m.id];
      c.since = m.receivedAt;
      c.progress = { done, total: pending.length, more: false };
    });
  }
  setCursor(on, key, (c) => void ((c.status = "idle"), delete c.progress, delete c.preview, delete c.error, (c.updatedAt = now().toISOString())));
  return runs;
}

// Mails by id and by Graph id, kept with the list they index: the catch-up asks once per pending
// mail, and a search of the list each time made a catch-up of many mails quadratic.
const mailIndex = new WeakMap<readonly Mail[], Map<string, Mail>>();
const addToIndex = (ix: Map<string, Mail>, m: Mail) => {
  // the first mail of the list with the id wins, as a search from the start would find it
  if (!ix.has(m.id)) ix.set(m.id, m);
  const gid = m.graph?.id;
  if (gid && !ix.has(gid)) ix.set(gid, m);
};
function indexOfMails(mails: readonly Mail[]): Map<string, Mail> {
  let ix = mailIndex.get(mails);
  if (!ix) {
    ix = new Map();
    for (const m of mails) addToIndex(ix, m);
    mailIndex.set(mails, ix);
  }
  return ix;
}
// The index of a long list made a slice at a time with a pause between slices, so no one task
// reads all of the list's mails (30,000 in a large company: 40 to 80 ms); a short one at once.
const INDEX_SLICE = 4_000;
const building = new WeakMap<readonly Mail[], Promise<Map<string, Mail>>>();
function indexSoon(mails: readonly Mail[]): Promise<Map<string, Mail>> {
  const known = mailIndex.get(mails);
  if (known || mails.length <= INDEX_SLICE) return Promise.resolve(known ?? indexOfMails(mails));
  let p = building.get(mails);
  if (!p) {
    p = (async () => {
      const ix = new Map<string, Mail>();
      for (let i = 0; i < mails.length; i += INDEX_SLICE) {
        if (i) await new Promise((r) => setTimeout(r, 0));
        for (let j = i; j < Math.min(mails.length, i + INDEX_SLICE); j++) addToIndex(ix, mails[j]);
      }
      // one made at once meanwhile stays
      const made = mailIndex.get(mails) ?? ix;
      mailIndex.set(mails, made);
      building.delete(mails);
      return made;
    })();
    building.set(mails, p);
  }
  return p;
}
// The pending mails as the state holds them. Those it lacks are read from the source a few ahead
// and added together: each addition to the state's list costs a pass over it.
const AHEAD = 25;
function mailFinder(on: Pick<typeof store, "getState" | "mutate">, deps: CatchUpDeps, box: Mailbox, pending: readonly Pending[]) {
  const tried = new Set<string>();
  const read = new Map<string, string>();
  async function fetchAhead(from: number) {
    const have = await indexSoon(mailsOf(on.getState()));
    const recs: Rec[] = [];
    for (let i = from; i < pending.length && recs.length < AHEAD; i++) {
      const m = pending[i];
      if (have.has(m.id) || tried.has(m.id)) continue;
      tried.add(m.id);
      const rec = await deps.source.record(box, m, on.getState());
      if (rec) (recs.push(rec), read.set(m.id, String(rec.id)));
    }
    let before = mailsOf(on.getState());
    let ix = await indexSoon(before);
    // the list changed while it was indexed: the one to add to is the current one
    while (mailsOf(on.getState()) !== before) ix = await indexSoon((before = mailsOf(on.getState())));
    // one the pull brought meanwhile is not added twice
    const fresh = recs.filter((r, i) => !ix.has(String(r.id)) && !ix.has(String((r as unknown as Mail).graph?.id)) && recs.findIndex((x) => x.id === r.id) === i);
    if (!fresh.length) return;
    on.mutate("", (d) => void d.mails.push(...fresh), { undoable: false, quiet: true });
    const after = mailsOf(on.getState());
    // the list grew by these mails alone: its index moves on with it instead of being built again
    if (after.length === before.length + fresh.length) {
      mailIndex.delete(before);
      for (let i = before.length; i < after.length; i++) addToIndex(ix, after[i]);
      mailIndex.set(after, ix);
    }
  }
  return async (i: number): Promise<Mail | null> => {
    const m = pending[i];
    const find = async () => {
      const ix = await indexSoon(mailsOf(on.getState()));
      return ix.get(m.id) ?? (read.has(m.id) ? ix.get(read.get(m.id)!) : undefined) ?? null;
    };
    const have = await find();
    if (have || tried.has(m.id)) return have;
    await fetchAhead(i);
    return find();
  };
}

function runMail(on: Pick<typeof store, "getState" | "mutate">, l: Listed, trigger: string, mail: Mail, dkey: string): Promise<Run> {
  on.mutate("", (d) => void (d.automationDone = [dkey, ...((d.automationDone as string[] | undefined) ?? [])].slice(0, DONE_KEPT)), { undoable: false, quiet: true });
  return runAutomation(l, { target: { kind: "mail", id: mail.id }, trigger, on });
}

// Mails assigned after their arrival: claimed like the others before they run.
async function runAssigned(on: Pick<typeof store, "getState" | "mutate">, deps: CatchUpDeps, now: () => Date): Promise<number> {
  let runs = 0;
  while (assigned.length) {
    const { automationId, mailId } = assigned.shift()!;
    const s = on.getState();
    const l = listDefinitions(s).find((x) => x.def.id === automationId);
    const mail = (s.mails as unknown as Mail[]).find((x) => x.id === mailId);
    const box = mail && myMailboxes(s).find((b) => b.id === mail.mailboxId);
    if (!l || !mail || !box) continue;
    const dkey = keyOf(automationId, "mail.assigned", mailId);
    if (((s.automationDone as string[] | undefined) ?? []).includes(dkey)) continue;
    if (!s.conversations[conversationKey(mail)]) continue;
    const p: Pending = { id: mail.graph?.id ?? mail.id, receivedAt: mail.date, subject: mail.subject, ...(mail.graph?.etag ? { changeKey: mail.graph.etag } : {}) };
    const claim = await deps.source.claim(box, p, automationId, deps.device, now());
    if (claim !== "claimed") continue;
    const run = await runMail(on, l, "mail.assigned", mail, dkey);
    await deps.source.finish(box, p, automationId, `${run.status === "error" ? "failed" : "done"}:${run.id}:${now().toISOString()}`);
    runs++;
  }
  return runs;
}

// The engine's next pass, started at once when the user decided.
let nextPass: (() => void) | null = null;
export const onDecided = (run: (() => void) | null) => void (nextPass = run);

// The user's answer to a waiting catch-up: run all, run from a date on, or skip what waits.
export function decide(key: string, how: "all" | "from" | "skip", o: { from?: string; on?: Pick<typeof store, "getState" | "mutate">; now?: Date } = {}): boolean {
  const on = o.on ?? store;
  const s = on.getState();
  const c = cursorsOf(s)[key];
  if (!c?.preview) return false;
  const at = (o.now ?? new Date()).toISOString();
  const preview = c.preview;
  const l = listDefinitions(s).find((x) => x.def.id === c.automationId);
  setCursor(on, key, (x) => {
    x.decisions = [{ how, at, by: s.me, count: preview.count, ...(o.from ? { from: o.from } : {}) }, ...x.decisions].slice(0, 20);
    x.allowedUntil = preview.newest;
    if (how === "from" && o.from && o.from > x.since) ((x.since = o.from), (x.boundary = []));
    if (how === "skip") {
      // past the newest: a mail at exactly that time counts as handled only when it was listed
      x.since = new Date(Date.parse(preview.newest) + 1).toISOString();
      x.boundary = [];
    }
    x.status = "idle";
    delete x.preview;
  });
  if (how === "skip" && l) {
    const run: Run = { id: `run-skip-${Date.now().toString(36)}`, automationId: c.automationId, name: l.def.manifest.name, scope: l.scope, trigger: "skip", subject: t("automations.skippedRun", { n: preview.count }), at, ms: 0, status: "ok", calls: [], logs: [t("automations.skippedLog", { n: preview.count, from: preview.oldest, to: preview.newest })] };
    on.mutate("", (d) => void (d.automationRuns = [run, ...((d.automationRuns as Run[] | undefined) ?? [])].slice(0, RUNS_KEPT)), { undoable: false, quiet: true });
  }
  if (how !== "skip") nextPass?.();
  return true;
}

// Holds one automation's catch-up in one mailbox: a pass under way stops after its current mail,
// and what arrives meanwhile waits at the cursor.
export function pauseCatchUp(key: string, on: Pick<typeof store, "getState" | "mutate"> = store): boolean {
  if (!cursorsOf(on.getState())[key]) return false;
  setCursor(on, key, (c) => void (c.paused = true));
  return true;
}

// Goes on from the cursor where the pause left it, with a pass at once.
export function resumeCatchUp(key: string, on: Pick<typeof store, "getState" | "mutate"> = store): boolean {
  if (!cursorsOf(on.getState())[key]?.paused) return false;
  setCursor(on, key, (c) => void ((c.paused = false), (c.updatedAt = new Date().toISOString())));
  nextPass?.();
  return true;
}

// The catch-ups waiting for a decision.
export const waitingOf = (s: AppState): Cursor[] => Object.values(cursorsOf(s)).filter((c) => c.status === "waiting");
