// The pull: everything the workspace shows from Microsoft 365, read step by step into one
// snapshot. A 401 ends it; any other failing step only marks its part as limited, and a part
// that was not read is absent from the snapshot (never an empty list that would remove things).
import { appLog, heapMb } from "../../frame/log";
import type { Capabilities } from "./capabilities";
import { JOINED_DIR, joinedOf, parseDoc, pickTeam, pullProposals, readDoc, setupFolderPath, setupPath, type DocRead } from "./docs";
import type { GraphHttp } from "./http";
import { encodePath } from "./ids";
import { fromBase64, readSharedMail, type SharedMailFile } from "./mime";
import { expandProps, extProp, MAIL_WINDOW_DAYS, mailboxBase, readMailbox, registerDeltaKey, type Kv, type MailboxRead } from "./mailbox";
import { followPages, GraphError, graphBatch, graphGet, graphGetOrNull, graphList, graphListAll, graphRead, isGraphError } from "./requests";
import { projectFolders, resolveStorage, walkOnlineRoots, type OnlineRoot, type RootListing, type Storage } from "./storage";
import { append } from "../../frame/lists";
import { compareText } from "../../frame/dates/format";

export interface PullOptions {
  caps: Capabilities;
  mailWindowDays?: number;
  firstMailWindowDays?: number;
  // what the state already knows
  etags?: Record<string, string>; // document key → eTag
  pageModified?: Record<string, string>; // OneNote page id → lastModifiedDateTime
  knownMailFiles?: string[]; // shared mail file item ids already parsed
  plannerKnown?: Record<string, string>; // Planner task id → the task's eTag when its details were read
  teamId?: string | null;
  teamName?: string | null;
  joinedSetup?: string | null; // anchor
  steward?: { id?: string | null; address?: string | null } | null;
  sharedMailbox?: string | null;
  calendars?: string[]; // addresses of other people's calendars
  timeCalendarId?: string | null;
  calendarWindow?: { start: string; end: string };
  storage?: Storage | null;
  personalFolders?: (Storage & { id: string })[];
  onlineRoots?: OnlineRoot[];
  syncedLibraries?: { driveId: string; itemId?: string | null }[];
  searchSetup?: boolean;
  lookForRival?: boolean;
  lookForProposals?: boolean;
  personalTaskBases?: boolean;
  progress?: (area: string) => void;
  now?: () => number;
}

export interface Limited {
  step: string;
  text: string;
}

export interface SetupFound {
  anchor: string;
  setup: DocRead;
  signpost: any | null;
  roster: DocRead | null;
  joined: string[] | null;
  rival?: { anchor: string; setup: DocRead } | null;
  proposals?: DocRead | null;
}

export interface ProjectRead {
  folder: any;
  depth: number;
  groupPath: string[];
  storageId: string;
  project: DocRead | null;
  index: any | null;
  termine: any | null;
  mails: any | null;
  team: any | null;
  mailFiles: Record<string, SharedMailFile>;
  unread: boolean;
  sharedWith?: string[];
}

export interface Snapshot {
  at: number;
  caps: Capabilities;
  me: any | null;
  organization?: any | null;
  teams?: { id: string; displayName: string; libraryUrl?: string; driveId?: string; rootId?: string }[];
  team?: { id: string; displayName: string } | null;
  personal?: DocRead;
  setup?: SetupFound | null;
  time?: DocRead;
  prefs?: Record<string, DocRead>;
  stewardDeleted?: boolean;
  mailboxes: MailboxRead[];
  calendars?: { owner: string; events: any[]; calendar: any | null; masters: any[] }[];
  calendarsDenied?: string[];
  timeCalendar?: { events: any[] } | null;
  contacts?: { owner: string; contacts: any[] }[];
  channels?: { teamId: string; channels: any[]; primaryId: string | null; messages: Record<string, any[]> }[];
  members?: any[] | null;
  ownedGroups?: string[] | null;
  planner?: { read: "ok" | "denied" | "temporary" | "notMember" | "noTeam"; plans: { plan: any; buckets: any[]; tasks: any[]; details: Record<string, any> }[] };
  todo?: { lists: { list: any; tasks: any[]; linksRead: boolean }[] };
  chats?: { chats: any[]; messages: Record<string, any[]>; pinned: Record<string, any[]> };
  onenote?: { owner: string; notebooks: any[]; sections: any[]; pages: any[]; contents: Record<string, string>; pagesRead?: string[] }[];
  projects?: { storageId: string; place: { driveId: string; itemId: string } | null; complete: boolean; folders: ProjectRead[] }[];
  onlineRoots?: RootListing[];
  limited: Limited[];
}

const ME = "/me?$select=id,displayName,mail,userPrincipalName,jobTitle,mobilePhone,businessPhones";
const ORG = "/organization?$select=displayName,verifiedDomains,street,postalCode,city,state,countryLetterCode";
const EVENT_PROPS = expandProps([extProp("TolvenarId"), extProp("TolvenarProject"), extProp("TolvenarExtraAttendees"), extProp("TolvenarEventMeta")]);
const TIME_PROPS = expandProps([extProp("TolvenarId"), extProp("TolvenarProject"), extProp("TolvenarTask"), extProp("TolvenarKind")]);
const CONTACT_PROPS = expandProps([extProp("TolvenarId"), extProp("TolvenarProject")]);

const capList = (c: Capabilities) =>
  Object.entries(c)
    .filter(([k, v]) => k !== "kind" && v)
    .map(([k, v]) => (typeof v === "string" ? `${k}:${v}` : k))
    .join(",");

export async function pullAll(graph: GraphHttp, kv: Kv, o: PullOptions): Promise<Snapshot> {
  const now = o.now ?? Date.now;
  const started = now();
  const caps = o.caps;
  const work = caps.kind === "work";
  const snap: Snapshot = { at: started, caps, me: null, mailboxes: [], limited: [] };

  // Runs one step: progress, a timed log line; 401 ends the pull, other failures limit the step.
  async function step<T>(name: string, fn: () => Promise<T>, summary: (v: T) => string = () => "ok"): Promise<T | undefined> {
    o.progress?.(name);
    const t0 = now();
    try {
      const v = await fn();
      appLog("info", "abgleich", `${name}: ${summary(v)} in ${now() - t0} ms`);
      return v;
    } catch (e) {
      if (isGraphError(e) && e.status === 401) throw e;
      const status = isGraphError(e) ? e.status : 0;
      snap.limited.push({ step: name, text: status === 403 || status === 404 ? name : "sync.temporary" });
      appLog("warn", "abgleich", `${name}: ${status || "Fehler"} in ${now() - t0} ms`);
      return undefined;
    }
  }

  // 1
  snap.me = (await step("me", () => graphGet(graph, ME), (m) => m?.id ?? "?")) ?? null;
  if (!snap.me) throw new GraphError({ status: 0, headers: {}, body: { error: { code: "network", message: "me" } } }, { method: "GET", path: "/me" });
  appLog("info", "abgleich", `Start: Konto ${caps.kind}, Fähigkeiten ${capList(caps)}`);
  const myMail = String(snap.me.mail ?? snap.me.userPrincipalName ?? "").toLowerCase();

  // 2
  if (work) snap.organization = (await step("organization", async () => (await graphGet(graph, ORG))?.value?.[0] ?? null)) ?? undefined;

  // 3
  if (caps.teams) {
    const teams = await step("teams", async () => {
      const list = (await graphList<any>(graph, "/me/joinedTeams", undefined, Infinity)).map((t) => ({ id: t.id, displayName: t.displayName }));
      const roots = await graphBatch<any>(graph, list.slice(0, 20).map((t) => `/groups/${encodePath(t.id)}/drive/root?$select=id,webUrl,parentReference`));
      return list.map((t, i) => (roots[i] ? { ...t, libraryUrl: roots[i].webUrl, driveId: roots[i].parentReference?.driveId, rootId: roots[i].id } : t));
    }, (l) => `${l.length}`);
    if (teams) {
      snap.teams = teams;
      snap.team = pickTeam(teams, { teamId: o.teamId, teamName: o.teamName });
    }
  }
  const teamId = snap.team?.id ?? o.teamId ?? null;

  // 4
  if (caps.onedrive) {
    const personal = await step("personal", () => appDoc(graph, "einstellungen.json", o.etags?.personal));
    if (personal) snap.personal = personal;
  }

  // 5
  const setup = await step("setup", () => findSetup(graph, o, snap), (s) => s?.anchor ?? "keine");
  if (setup !== undefined) snap.setup = setup;

  // 6
  if (caps.onedrive) {
    const time = await step("time", () => appDoc(graph, "zeiten.json", o.etags?.time));
    if (time) snap.time = time;
    const prefs: Record<string, DocRead> = {};
    for (const name of ["ansichten", "chat"]) {
      const d = await step(`prefs.${name}`, () => appDoc(graph, `${name}.json`, o.etags?.[`prefs.${name}`]));
      if (d) prefs[name] = d;
    }
    snap.prefs = prefs;
  }

  // 7
  const steward = o.steward;
  const stewardKey = steward?.id || steward?.address;
  if (work && caps.sharedMailbox && stewardKey && steward?.id !== snap.me.id && steward?.address?.toLowerCase() !== myMail) {
    await step("steward", async () => {
      const res = await graphRead(graph, { path: `/users/${encodePath(stewardKey)}/mailFolders/inbox?$select=id` });
      const code = String(res.body?.error?.code ?? "");
      snap.stewardDeleted = res.status === 404 && (code === "ErrorInvalidUser" || code === "Request_ResourceNotFound");
      if (res.status === 401) throw new GraphError(res, { method: "GET", path: "/users/…/mailFolders/inbox" });
    });
  }

  // 8
  if (caps.mail) {
    const win = { mailWindowDays: o.mailWindowDays ?? MAIL_WINDOW_DAYS, firstMailWindowDays: o.firstMailWindowDays };
    const own = await step("mail", () => readMailbox(graph, kv, { base: "/me", kind: "personal", address: myMail, userId: snap.me.id, displayName: snap.me.displayName }, win, now()), (m) => `${m.folders.length} Ordner`);
    if (own) snap.mailboxes.push(own);
    const shared = o.sharedMailbox?.toLowerCase();
    if (caps.sharedMailbox && shared && shared !== myMail) {
      const box = await step("mail.shared", () => readMailbox(graph, kv, { base: mailboxBase(shared), kind: "shared", address: shared }, win, now()));
      if (box) snap.mailboxes.push(box);
    }
  }

  // 9
  if (caps.calendar) {
    const w = o.calendarWindow ?? { start: iso(now() - 30 * 86400_000), end: iso(now() + 365 * 86400_000) };
    const cals: NonNullable<Snapshot["calendars"]> = [];
    const denied: string[] = [];
    const own = await step("calendar", () => readCalendar(graph, "/me", w));
    if (own) cals.push({ owner: "me", ...own });
    if (work)
      for (const address of o.calendars ?? []) {
        try {
          cals.push({ owner: address.toLowerCase(), ...(await readCalendar(graph, mailboxBase(address), w)) });
        } catch (e) {
          if (isGraphError(e) && e.status === 401) throw e;
          if (isGraphError(e) && (e.status === 403 || e.status === 404)) denied.push(address.toLowerCase());
          else snap.limited.push({ step: "calendars", text: "sync.temporary" });
        }
      }
    if (own) snap.calendars = cals;
    snap.calendarsDenied = denied;
    if (o.timeCalendarId) {
      const tc = await step("timeCalendar", async () => ({
        events: await graphList(graph, `/me/calendars/${encodePath(o.timeCalendarId!)}/calendarView?startDateTime=${w.start}&endDateTime=${w.end}&$top=250&$expand=${TIME_PROPS}`, { prefer: 'outlook.timezone="UTC"' }, Infinity),
      }));
      if (tc) snap.timeCalendar = tc;
    }
  }

  // 10
  if (caps.contacts) {
    const lists: NonNullable<Snapshot["contacts"]> = [];
    const own = await step("contacts", () => readContacts(graph, "/me"));
    if (own) lists.push({ owner: "me", contacts: own });
    const shared = o.sharedMailbox?.toLowerCase();
    if (caps.sharedMailbox && shared && shared !== myMail) {
      const sc = await step("contacts.shared", () => readContacts(graph, mailboxBase(shared)));
      if (sc) lists.push({ owner: shared, contacts: sc });
    }
    if (own) snap.contacts = lists;
  }

  // 11
  if (snap.teams) {
    const ch = await step("channels", () => readChannels(graph, snap), (l) => `${l.length}`);
    if (ch) snap.channels = ch;
  }

  // 12
  if (caps.teamMembers && teamId) {
    const m = await step("members", () => graphList(graph, `/teams/${encodePath(teamId)}/members`, undefined, Infinity));
    if (m) snap.members = m;
  } else if (work) {
    const owned = await step("ownedGroups", async () => (await graphList<any>(graph, "/me/ownedObjects?$select=id", undefined, Infinity)).map((g) => g.id));
    if (owned) snap.ownedGroups = owned;
  }

  // 13
  if (caps.tasks === "planner") {
    if (!teamId) snap.planner = { read: snap.teams ? "notMember" : "noTeam", plans: [] };
    else {
      const p = await step("planner", () => readPlanner(graph, kv, teamId, o.plannerKnown ?? {}, now()), (r) => `${r.plans.length} Pläne, ${r.plans.reduce((n, x) => n + Object.keys(x.details).length, 0)} Details`);
      snap.planner = p ?? { read: snap.limited.some((l) => l.step === "planner" && l.text === "planner") ? "denied" : "temporary", plans: [] };
    }
  }

  // 14
  if (caps.tasks === "todo" || (caps.tasks === "planner" && !teamId) || o.personalTaskBases) {
    const t = await step("todo", () => readTodo(graph), (r) => `${r.lists.length} Listen`);
    if (t) snap.todo = t;
  }

  // 15
  if (caps.chats) {
    const c = await step("chats", () => readChats(graph), (r) => `${r.chats.length} Chats`);
    if (c) snap.chats = c;
  }

  // 16
  if (caps.onenote) {
    const owners = ["/me", ...(teamId ? [`/groups/${encodePath(teamId)}`] : [])];
    const books: NonNullable<Snapshot["onenote"]> = [];
    let budget = 60;
    for (const owner of owners) {
      const r = await step(`onenote${owner === "/me" ? "" : ".team"}`, () => readOneNote(graph, owner, o.pageModified ?? {}, () => budget, (n) => (budget -= n)));
      if (r) books.push(r);
    }
    snap.onenote = books;
  }

  // 17
  if (caps.onedrive) {
    const places: NonNullable<Snapshot["projects"]> = [];
    let mailBudget = 60;
    const known = new Set(o.knownMailFiles ?? []);
    const storages = [...(o.storage ? [{ ...o.storage, id: "main" }] : []), ...(o.personalFolders ?? [])];
    for (const s of storages) {
      if (s.kind === "network" || (s.kind === "sharepoint" && !caps.sharepoint)) continue;
      const r = await step(`projects.${s.id}`, () => readProjects(graph, s, s.id !== "main", known, () => mailBudget, (n) => (mailBudget -= n), myMail));
      // a main storage that could not be read is told as such (and nothing is taken from it)
      if (r) places.push(r);
      else if (s.id === "main") places.push({ storageId: "main", place: null, complete: false, folders: [] });
    }
    snap.projects = places;
  }

  // 18
  if (o.onlineRoots?.length) {
    const roots = await step("onlineRoots", () => walkOnlineRoots(graph, o.onlineRoots!), (l) => `${l.length}`);
    if (roots) snap.onlineRoots = roots;
  }

  // 19
  const heap = heapMb();
  appLog(
    "info",
    "abgleich",
    `gelesen in ${now() - started} ms${heap ? `, JS-Heap ${heap.used} MB` : ""}${snap.limited.length ? `, eingeschränkt: ${snap.limited.map((l) => l.step).join(", ")}` : ""}`,
  );
  return snap;
}

const iso = (t: number) => new Date(t).toISOString().replace(/\.\d{3}Z$/, "Z");

// A document in the app folder; when the app folder answers 400, the same name below the root.
async function appDoc(graph: GraphHttp, name: string, etag?: string): Promise<DocRead> {
  try {
    return await readDoc(graph, `/me/drive/special/approot:/${encodePath(name)}`, etag);
  } catch (e) {
    if (!isGraphError(e) || e.status !== 400) throw e;
    return readDoc(graph, `/me/drive/root:/${encodePath(`Apps/tolvenar Doraduza/${name}`)}`, etag);
  }
}

// The company setup: the first readable place in the fixed order, following signposts and moves.
async function findSetup(graph: GraphHttp, o: PullOptions, snap: Snapshot): Promise<SetupFound | null> {
  const anchors: string[] = [];
  const add = (a: string | null | undefined) => a && !anchors.includes(a) && anchors.push(a);
  add(o.joinedSetup);
  if (o.storage?.driveId && o.storage.itemId) add(`${o.storage.driveId}/${o.storage.itemId}`);
  if (snap.team) add(`team:${snap.team.id}`);
  for (const t of (snap.teams ?? []).slice(0, 25)) add(`team:${t.id}`);
  if (o.caps.kind === "work") for (const l of (o.syncedLibraries ?? []).slice(0, 10)) add(l.itemId ? `${l.driveId}/${l.itemId}` : `root:${l.driveId}`);
  if (o.caps.onedrive) add("approot");
  let searched = !(o.searchSetup && o.caps.kind === "work" && o.caps.sharepoint);
  for (let i = 0; i < anchors.length || !searched; i++) {
    if (i === anchors.length) {
      // followed sites and the search come last, only when nothing nearer was readable
      searched = true;
      for (const a of await searchAnchors(graph)) add(a);
      if (i === anchors.length) break;
    }
    const found = await setupAt(graph, anchors[i], 0);
    if (!found) continue;
    const done = await complete(graph, found, o);
    if (o.lookForRival) done.rival = await rivalOf(graph, found, anchors.slice(i + 1));
    return done;
  }
  return null;
}

// Another readable setup, made by someone else, at one of the remaining places.
async function rivalOf(graph: GraphHttp, found: { anchor: string; setup: DocRead }, rest: string[]): Promise<{ anchor: string; setup: DocRead } | null> {
  const maker = (d: DocRead) => d.doc?.setup?.steward ?? d.doc?.createdBy ?? null;
  for (const a of rest) {
    const other = await setupAt(graph, a, 0);
    if (other && other.anchor !== found.anchor && maker(other.setup) !== maker(found.setup)) return { anchor: other.anchor, setup: other.setup };
  }
  return null;
}

async function setupAt(graph: GraphHttp, anchor: string, hops: number): Promise<{ anchor: string; setup: DocRead; signpost: any | null } | null> {
  let setup: DocRead;
  try {
    setup = await readDoc(graph, setupPath(anchor));
  } catch (e) {
    if (isGraphError(e) && e.status === 401) throw e;
    return null;
  }
  let signpost: any = null;
  if (setup.state === "absent") {
    const sp = await readDoc(graph, setupPath(anchor, "wegweiser.json")).catch((e) => {
      if (isGraphError(e) && e.status === 401) throw e;
      return null;
    });
    signpost = sp?.doc ?? null;
    const to = signpost?.einrichtung;
    if (to?.driveId && to?.itemId && hops < 3) {
      const target = await anchorOfFolder(graph, to.driveId, to.itemId);
      const there = target ? await setupAt(graph, target, hops + 1) : null;
      return there ? { ...there, signpost } : null;
    }
    return null;
  }
  if (setup.state !== "read" && setup.state !== "damaged") return null;
  const moved = setup.doc?.movedTo;
  if (typeof moved === "string" && moved && moved !== anchor && hops < 3) return setupAt(graph, moved, hops + 1);
  return { anchor, setup, signpost };
}

// A folder named ".tolvenar" stands for the folder that holds it.
async function anchorOfFolder(graph: GraphHttp, driveId: string, itemId: string): Promise<string | null> {
  const item = await graphGetOrNull(graph, `/drives/${encodePath(driveId)}/items/${encodePath(itemId)}?$select=id,name,parentReference`);
  if (!item) return null;
  if (item.name === ".tolvenar" && item.parentReference?.id) return `${driveId}/${item.parentReference.id}`;
  return `${driveId}/${item.id}`;
}

async function searchAnchors(graph: GraphHttp): Promise<string[]> {
  const out: string[] = [];
  const sites = await graphList<any>(graph, "/me/followedSites", undefined, 50).catch(() => []);
  let libraries = 0;
  for (const site of sites.slice(0, 10)) {
    const drives = await graphList<any>(graph, `/sites/${encodePath(site.id)}/drives`).catch(() => []);
    for (const d of drives) {
      if (d.driveType !== "documentLibrary" || libraries >= 30) continue;
      libraries += 1;
      out.push(`root:${d.id}`);
    }
  }
  const res = await graph.request({
    method: "POST",
    path: "/search/query",
    body: { requests: [{ entityTypes: ["driveItem"], query: { queryString: 'filename:"wegweiser.json" OR filename:"einrichtung.json"' }, size: 25 }] },
  });
  const hits: any[] = res.body?.value?.[0]?.hitsContainers?.[0]?.hits ?? [];
  for (const h of hits) {
    const p = h.resource?.parentReference;
    if (!p?.driveId || !String(p.path ?? "").endsWith("/.tolvenar")) continue;
    const a = await anchorOfFolder(graph, p.driveId, p.id);
    if (a && !out.includes(a)) out.push(a);
  }
  return out;
}

async function complete(graph: GraphHttp, f: { anchor: string; setup: DocRead; signpost: any | null }, o: PullOptions): Promise<SetupFound> {
  const roster = await readDoc(graph, setupPath(f.anchor, "mitarbeiter.json")).catch(() => null);
  let joined: string[] | null = null;
  try {
    const list = await graphListAll<any>(graph, `${setupFolderPath(f.anchor, JOINED_DIR)}:/children?$top=999&$select=id,name,folder`);
    joined = list.complete ? joinedOf(list.items) : null;
  } catch (e) {
    if (isGraphError(e) && e.status === 404) joined = [];
    else if (isGraphError(e) && e.status === 401) throw e;
  }
  const out: SetupFound = { ...f, roster, joined };
  if (o.lookForProposals) out.proposals = await pullProposals(graph, f.anchor, o.etags?.proposals).catch(() => null);
  return out;
}

async function readCalendar(graph: GraphHttp, base: string, w: { start: string; end: string }) {
  const headers = { prefer: 'outlook.timezone="UTC"' };
  const raw = await graphList<any>(graph, `${base}/calendarView?startDateTime=${w.start}&endDateTime=${w.end}&$top=250&$expand=${EVENT_PROPS}`, headers, Infinity);
  const events = raw.filter((e) => !e.isCancelled || e.type === "seriesMaster");
  const masterIds = [...new Set(events.map((e) => e.seriesMasterId).filter(Boolean))] as string[];
  const masters = (await graphBatch<any>(graph, masterIds.map((id) => `${base}/events/${encodePath(id)}?$expand=${EVENT_PROPS}`), headers)).filter(Boolean);
  const calendar = await graphGetOrNull(graph, `${base}/calendar?$select=canEdit,color,hexColor`);
  return { events, calendar, masters };
}

async function readContacts(graph: GraphHttp, base: string): Promise<any[]> {
  const seen = new Set<string>();
  const out: any[] = [];
  const take = (list: any[]) => list.forEach((c) => !seen.has(c.id) && (seen.add(c.id), out.push(c)));
  take(await graphList(graph, `${base}/contacts?$top=500&$expand=${CONTACT_PROPS}`, undefined, Infinity));
  try {
    let level = await graphList<any>(graph, `${base}/contactFolders?$top=100`, undefined, Infinity);
    for (let depth = 0; depth < 3 && level.length; depth++) {
      const next: any[] = [];
      for (const f of level) {
        take(await graphList(graph, `${base}/contactFolders/${encodePath(f.id)}/contacts?$top=500&$expand=${CONTACT_PROPS}`, undefined, Infinity));
        if (depth < 2) append(next, (await graphList<any>(graph, `${base}/contactFolders/${encodePath(f.id)}/childFolders?$top=100`, undefined, Infinity)));
      }
      level = next;
    }
  } catch (e) {
    if (isGraphError(e) && e.status === 401) throw e;
    appLog("warn", "abgleich", `Kontaktordner nicht gelesen: ${e instanceof Error ? e.message : String(e)}`);
  }
  return out;
}

async function readChannels(graph: GraphHttp, snap: Snapshot): Promise<NonNullable<Snapshot["channels"]>> {
  const teams = (snap.teams ?? []).slice(0, 20);
  const paths = teams.flatMap((t) => [`/teams/${encodePath(t.id)}/channels`, `/teams/${encodePath(t.id)}/primaryChannel?$select=id`]);
  const answers = await graphBatch<any>(graph, paths);
  const out: NonNullable<Snapshot["channels"]> = [];
  teams.forEach((t, i) => {
    const list = answers[2 * i];
    if (list) out.push({ teamId: t.id, channels: list.value ?? [], primaryId: answers[2 * i + 1]?.id ?? null, messages: {} });
  });
  const count = out.reduce((n, t) => n + t.channels.length, 0);
  appLog("info", "abgleich", `Teams: ${snap.teams?.length ?? 0} des Kontos, ${out.length} gelesen, ${count} Kanäle`);
  if (!snap.caps.channelMessages) {
    snap.limited.push({ step: "channelMessages", text: "channelMessages" });
    return out;
  }
  const all = out.flatMap((t) => t.channels.map((c) => ({ t, c })));
  if (!all.length) return out;
  const path = (x: { t: { teamId: string }; c: any }) => `/teams/${encodePath(x.t.teamId)}/channels/${encodePath(x.c.id)}/messages?$top=50&$expand=replies`;
  const first = await graphRead(graph, { path: path(all[0]) });
  if (first.status === 401 || first.status === 403) {
    snap.limited.push({ step: "channelMessages", text: "channelMessages" });
    appLog("warn", "abgleich", `Kanalnachrichten: HTTP ${first.status} – Freigabe ChannelMessage.Read.All fehlt?`);
    return out;
  }
  if (first.status >= 200 && first.status <= 299) all[0].t.messages[all[0].c.id] = first.body?.value ?? [];
  const rest = all.slice(1);
  const bodies = await graphBatch<any>(graph, rest.map(path));
  rest.forEach((x, i) => {
    if (bodies[i]) x.t.messages[x.c.id] = bodies[i].value ?? [];
  });
  return out;
}

// A colleague's edit of a description alone leaves the task's eTag as it was: every detail of a
// plan is read again once in this time, in between only those of new and changed tasks.
export const DETAILS_FULL_MS = 15 * 60_000;

async function readPlanner(graph: GraphHttp, kv: Kv, teamId: string, known: Record<string, string>, at: number): Promise<NonNullable<Snapshot["planner"]>> {
  let plans: any[];
  try {
    plans = await graphList(graph, `/groups/${encodePath(teamId)}/planner/plans`, undefined, Infinity);
  } catch (e) {
    if (isGraphError(e) && (e.status === 403 || e.status === 404)) return { read: "denied", plans: [] };
    throw e;
  }
  // the buckets and tasks of every plan in one run of batches, then the details of every plan the
  // same way: parts the service throttles go again with the next batches instead of one by one
  const lists = await graphBatch<any>(graph, plans.flatMap((plan) => [`/planner/plans/${encodePath(plan.id)}/buckets`, `/planner/plans/${encodePath(plan.id)}/tasks`]));
  const read: { plan: any; buckets: any[]; tasks: any[]; full: boolean; wanted: any[] }[] = [];
  for (const [i, plan] of plans.entries()) {
    const [buckets, tasks] = [lists[2 * i], lists[2 * i + 1]];
    if (!buckets || !tasks) {
      appLog("warn", "abgleich", `Planner: Plan ${plan.id.slice(0, 8)}… nicht vollständig gelesen – bleibt unverändert`);
      continue;
    }
    const all = await followPages<any>(graph, tasks);
    const allBuckets = await followPages<any>(graph, buckets);
    const last = Number(await kv.get(`plannerDetails:${plan.id}`)) || 0;
    const full = !(at - last < DETAILS_FULL_MS && at >= last);
    const wanted = full ? all : all.filter((t) => !known[t.id] || known[t.id] !== t["@odata.etag"]);
    read.push({ plan, buckets: allBuckets, tasks: all, full, wanted });
  }
  const detailList = await graphBatch<any>(graph, read.flatMap((r) => r.wanted.map((t) => `/planner/tasks/${encodePath(t.id)}/details`)));
  const out: NonNullable<Snapshot["planner"]>["plans"] = [];
  let at0 = 0;
  for (const r of read) {
    const details: Record<string, any> = {};
    r.wanted.forEach((t, i) => detailList[at0 + i] && (details[t.id] = detailList[at0 + i]));
    at0 += r.wanted.length;
    // a full read counts only when every detail came
    if (r.full && r.wanted.every((t) => details[t.id])) {
      const fullKey = `plannerDetails:${r.plan.id}`;
      await kv.set(fullKey, at);
      await registerDeltaKey(kv, fullKey);
    }
    out.push({ plan: r.plan, buckets: r.buckets, tasks: r.tasks, details });
  }
  return { read: "ok", plans: out };
}

async function readTodo(graph: GraphHttp): Promise<NonNullable<Snapshot["todo"]>> {
  const lists = (await graphList<any>(graph, "/me/todo/lists", undefined, Infinity)).filter((l) => l.wellknownListName !== "flaggedEmails");
  const headers = { prefer: 'outlook.timezone="UTC"' };
  const out: NonNullable<Snapshot["todo"]>["lists"] = [];
  for (const list of lists) {
    const base = `/me/todo/lists/${encodePath(list.id)}/tasks`;
    let tasks: any[];
    let linksRead = true;
    try {
      tasks = await graphList(graph, `${base}?$expand=checklistItems,linkedResources&$top=100`, headers, Infinity);
    } catch (e) {
      if (!isGraphError(e) || e.status !== 400) throw e;
      appLog("warn", "abgleich", "To Do: Links an Aufgaben nicht lesbar (400) – Anhänge bleiben unverändert");
      linksRead = false;
      tasks = await graphList(graph, `${base}?$expand=checklistItems&$top=100`, headers, Infinity);
    }
    const withAtt = tasks.filter((t) => t.hasAttachments);
    const atts = await graphBatch<any>(graph, withAtt.map((t) => `${base}/${encodePath(t.id)}/attachments?$select=id,name,size,contentType`));
    withAtt.forEach((t, i) => atts[i] && (t.attachments = atts[i].value ?? []));
    out.push({ list, tasks, linksRead });
  }
  return { lists: out };
}

async function readChats(graph: GraphHttp): Promise<NonNullable<Snapshot["chats"]>> {
  const chats = await graphList<any>(graph, "/me/chats?$expand=members&$top=50", undefined, 300);
  const recent = [...chats].sort((a, b) => compareText(String(b.lastUpdatedDateTime ?? ""), String(a.lastUpdatedDateTime ?? ""))).slice(0, 50);
  const paths = recent.flatMap((c) => [`/chats/${encodePath(c.id)}/messages?$top=50`, `/chats/${encodePath(c.id)}/pinnedMessages?$expand=message`]);
  const answers = await graphBatch<any>(graph, paths);
  const messages: Record<string, any[]> = {};
  const pinned: Record<string, any[]> = {};
  recent.forEach((c, i) => {
    if (answers[2 * i]) messages[c.id] = answers[2 * i].value ?? [];
    if (answers[2 * i + 1]) pinned[c.id] = answers[2 * i + 1].value ?? [];
  });
  return { chats: chats.slice(0, 300), messages, pinned };
}

// Sections of notebooks with those of their (nested) section groups, named "Group › Section".
export function notebookSections(notebook: any): any[] {
  const out: any[] = [];
  const walk = (holder: any, prefix: string) => {
    for (const s of holder.sections ?? []) out.push({ ...s, notebookId: notebook.id, displayName: prefix ? `${prefix} › ${s.displayName}` : s.displayName });
    for (const g of holder.sectionGroups ?? []) walk(g, prefix ? `${prefix} › ${g.displayName}` : g.displayName);
  };
  walk(notebook, "");
  return out;
}

async function readOneNote(graph: GraphHttp, owner: string, known: Record<string, string>, budget: () => number, spend: (n: number) => void) {
  let notebooks: any[];
  try {
    notebooks = await graphList(graph, `${owner}/onenote/notebooks?$expand=sections,sectionGroups($expand=sections,sectionGroups($levels=max;$expand=sections))`, undefined, Infinity);
  } catch (e) {
    if (!isGraphError(e) || e.status !== 400) throw e;
    notebooks = await graphList(graph, `${owner}/onenote/notebooks?$expand=sections`, undefined, Infinity);
  }
  const sections = notebooks.flatMap(notebookSections);
  const first = await graphBatch<any>(graph, sections.map((s) => `${owner}/onenote/sections/${encodePath(s.id)}/pages?$select=id,title,createdDateTime,lastModifiedDateTime,order,links&$top=100`));
  const pages: any[] = [];
  const pagesRead: string[] = [];
  for (let i = 0; i < sections.length; i++) {
    const page = first[i];
    if (!page) continue;
    pagesRead.push(sections[i].id);
    for (const p of await followPages<any>(graph, page)) pages.push({ ...p, sectionId: sections[i].id });
  }
  const contents: Record<string, string> = {};
  const changed = pages.filter((p) => known[p.id] !== p.lastModifiedDateTime).slice(0, Math.max(0, budget()));
  spend(changed.length);
  for (const p of changed) {
    const res = await graphRead(graph, { path: `${owner}/onenote/pages/${encodePath(p.id)}/content`, responseType: "text" });
    if (res.status === 401) throw new GraphError(res, { method: "GET", path: "/onenote/pages/…/content" });
    if (res.status >= 200 && res.status <= 299) contents[p.id] = String(res.body ?? "");
  }
  return { owner: owner === "/me" ? "me" : "team", notebooks, sections, pages, contents, pagesRead };
}

const DOCS = [".tolvenar/mails/index.json", ".tolvenar/termine.json", ".tolvenar/mails.json", ".tolvenar/projekt-team.json"];

async function readProjects(graph: GraphHttp, s: Storage & { id: string }, personal: boolean, knownMails: Set<string>, budget: () => number, spend: (n: number) => void, myMail: string) {
  const place = await resolveStorage(graph, s);
  if (!place) return { storageId: s.id, place: null, complete: false, folders: [] };
  const { folders, complete } = await projectFolders(graph, place, s.projectDepth ?? 1);
  const item = (f: any, rel: string) => `/drives/${encodePath(place.driveId)}/items/${encodePath(f.item.id)}:/${encodePath(rel)}:/content`;
  const docStatus: number[] = [];
  const docs = await graphBatch<any>(graph, folders.map((f) => item(f, ".tolvenar/projekt.json")), undefined, undefined, docStatus);
  const metaStatus: number[] = [];
  const metas = await graphBatch<any>(graph, folders.map((f) => `/drives/${encodePath(place.driveId)}/items/${encodePath(f.item.id)}:/${encodePath(".tolvenar/projekt.json")}?$select=id,eTag`), undefined, undefined, metaStatus);
  const out: ProjectRead[] = folders.map((f, i) => ({
    folder: f.item,
    depth: f.depth,
    groupPath: f.groupPath,
    storageId: s.id,
    // a document that answered but does not parse is damaged: kept, neither applied nor overwritten
    project: metas[i] && docStatus[i] === 200 ? { state: parseDoc(docs[i]) ? "read" : "damaged", doc: parseDoc(docs[i]), etag: metas[i].eTag ?? null, itemId: metas[i].id } : null,
    index: null,
    termine: null,
    mails: null,
    team: null,
    mailFiles: {},
    // neither there nor known to be absent: the state keeps what it has
    unread: !(metaStatus[i] === 404 || (metaStatus[i] === 200 && (docStatus[i] === 200 || docStatus[i] === 404))),
  }));
  const withDoc = out.filter((p) => p.project);
  const extra = await graphBatch<any>(graph, withDoc.flatMap((p) => DOCS.map((d) => `/drives/${encodePath(place.driveId)}/items/${encodePath(p.folder.id)}:/${encodePath(d)}:/content`)));
  withDoc.forEach((p, i) => {
    const [index, termine, mails, team] = extra.slice(i * 4, i * 4 + 4).map(parseDoc);
    Object.assign(p, { index, termine, mails, team });
  });
  // shared mail files named by the index, not yet known
  for (const p of withDoc) {
    const files: any[] = Array.isArray(p.index?.files) ? p.index.files : Array.isArray(p.index?.mails) ? p.index.mails : [];
    for (const f of files) {
      const id = f?.itemId ?? f?.id;
      const name = f?.file ?? f?.name;
      if (!name || (id && knownMails.has(id)) || budget() <= 0) continue;
      spend(1);
      // as bytes: a part in another charset than UTF-8 would not survive a text read
      const res = await graphRead(graph, { path: `/drives/${encodePath(place.driveId)}/items/${encodePath(p.folder.id)}:/${encodePath(`.tolvenar/mails/${name}`)}:/content`, responseType: "base64" });
      if (res.status < 200 || res.status > 299) continue;
      try {
        p.mailFiles[id ?? name] = await readSharedMail(fromBase64(String(res.body ?? "")), id ?? name);
      } catch (e) {
        appLog("warn", "abgleich", `Geteilte Mail ${String(name).slice(0, 40)} nicht lesbar: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  }
  if (personal) {
    const perms = await graphBatch<any>(graph, out.map((p) => `/drives/${encodePath(place.driveId)}/items/${encodePath(p.folder.id)}/permissions`));
    out.forEach((p, i) => {
      if (!perms[i]) return;
      const names: string[] = [];
      for (const perm of perms[i].value ?? []) {
        if ((perm.roles ?? []).includes("owner")) continue;
        const scope = perm.link?.scope;
        if (scope === "anonymous" || scope === "organization") names.push(`link:${scope}`);
        for (const g of [perm.grantedToV2, ...(perm.grantedToIdentitiesV2 ?? [])]) {
          const u = g?.user;
          if (u && String(u.email ?? "").toLowerCase() !== myMail && u.displayName) names.push(u.displayName);
        }
      }
      p.sharedWith = [...new Set(names)];
    });
  }
  return { storageId: s.id, place, complete, folders: out };
}
