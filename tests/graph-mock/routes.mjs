// Graph's resources over the store: path resolution (/me, users by address, well-known folders,
// views of flat collections), collections and entities with eTags and if-match, delta reads,
// actions, drive items by id and by path, upload sessions, search and $batch.
import { fault, nowIso, WELL_KNOWN_MAIL } from "./store.mjs";
import { inUtc, instantText } from "./zones.mjs";
import { occurrenceDay, occurrenceId, occurrences } from "./recurrence.mjs";
import { decodeToken, encodeToken, orderBy, parseExpand, parseFilter, queryWithout, search, visible } from "./odata.mjs";

// A minimal valid one-page PDF with one line of text.
function pdfOf(text) {
  const safe = text.replace(/[()\\]/g, " ");
  const stream = `BT /F1 12 Tf 72 720 Td (${safe}) Tj ET`;
  const objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>", `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  let out = "%PDF-1.4\n";
  const at = [];
  objs.forEach((o, i) => {
    at.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${at.map((n) => `${String(n).padStart(10, "0")} 00000 n \n`).join("")}trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const INLINE_EXPAND = new Set(["singleValueExtendedProperties", "multiValueExtendedProperties"]);
// Arrays given in a create body that Graph keeps as navigation collections.
const NESTED = new Set(["checklistItems", "linkedResources", "members", "attachments", "replies"]);
const json = (status, body, headers = {}) => ({ status, json: body, headers });
const LISTS = new Set(["notebooks", "sections", "sectionGroups", "pages", "messages", "events", "contacts", "channels", "attachments", "replies", "checklistItems", "linkedResources", "tasks", "lists", "pinnedMessages", "masterCategories", "calendars", "contactFolders", "childFolders", "followedSites", "drives", "instances"]);
const none = (status = 204) => ({ status });
// a deletion among the items of a delta round, presented as it is
const TOMB = Symbol("tomb");
const user = "/users/[^/]+";
const owner = "(?:/users|/groups)/[^/]+";

export function createRouter(store) {
  const S = store;

  // ----- path resolution -----

  function canonical(rawPath, me) {
    let p = rawPath.replace(/\/+$/, "") || "/";
    if (p === "/me" || p.startsWith("/me/") || p.startsWith("/me:")) {
      if (!me) throw fault(401, "InvalidAuthenticationToken", "No user for /me");
      p = `/users/${encodeURIComponent(me)}${p.slice(3)}`;
    }
    const m = /^\/users\/([^/:]+)(.*)$/.exec(p);
    if (m) {
      const key = decodeURIComponent(m[1]);
      const u = S.userOf(key);
      if (!u) {
        if (/^\/(mailFolders|messages|calendar|contacts|events|mailboxSettings)/.test(m[2]))
          throw fault(404, "ErrorInvalidUser", `The requested user '${key}' is invalid.`);
        throw fault(404, "Request_ResourceNotFound", `Resource '${key}' does not exist.`);
      }
      p = `/users/${u.id}${m[2]}`;
    }
    if (p.startsWith("/teams/")) p = `/groups/${p.slice(7)}`;
    return p;
  }

  const folderId = (base, seg) => S.wellKnownFolder(base, seg) ?? seg;

  // Views of flat collections: the path's collection, the parent field it filters on and the rest.
  const VIEWS = [
    [new RegExp(`^(${user})/mailFolders/([^/]+)/messages(/.*)?$`), (m) => ({ coll: `${m[1]}/messages`, field: "parentFolderId", value: folderId(m[1], m[2]), rest: m[3] })],
    [new RegExp(`^(${user})/mailFolders/([^/]+)/childFolders(/.*)?$`), (m) => ({ coll: `${m[1]}/mailFolders`, field: "parentFolderId", value: folderId(m[1], m[2]), rest: m[3] })],
    [new RegExp(`^(${user})/mailFolders(/.*)?$`), (m) => {
      const rest = m[2] ?? "";
      const seg = rest.split("/")[1];
      if (seg && seg !== "delta") return { coll: `${m[1]}/mailFolders`, rest: `/${folderId(m[1], seg)}${rest.slice(seg.length + 1)}` };
      return { coll: `${m[1]}/mailFolders`, field: "parentFolderId", value: S.wellKnownFolder(m[1], "msgfolderroot"), rest };
    }],
    [new RegExp(`^(${user})/contactFolders/([^/]+)/contacts(/.*)?$`), (m) => ({ coll: `${m[1]}/contacts`, field: "parentFolderId", value: m[2], rest: m[3] })],
    [new RegExp(`^(${user})/contactFolders/([^/]+)/childFolders(/.*)?$`), (m) => ({ coll: `${m[1]}/contactFolders`, field: "parentFolderId", value: m[2], rest: m[3] })],
    [new RegExp(`^(${user})/contactFolders$`), (m) => ({ coll: `${m[1]}/contactFolders`, field: "parentFolderId", value: null, test: (e) => !e._default, rest: "" })],
    [new RegExp(`^(${user})/contacts$`), (m) => ({ coll: `${m[1]}/contacts`, field: "parentFolderId", value: S.defaultOf(`${m[1]}/contactFolders`, "_default"), rest: "" })],
    [new RegExp(`^(${user})/contacts/delta$`), (m) => ({ coll: `${m[1]}/contacts`, rest: "/delta" })],
    [new RegExp(`^(${user})/calendars/([^/]+)/(events|calendarView)(/.*)?$`), (m) => ({ coll: `${m[1]}/events`, field: "calendarId", value: m[2], container: `${m[1]}/calendars`, view: m[3] === "calendarView", rest: m[4] })],
    [new RegExp(`^(${user})/calendar/(events|calendarView)(/.*)?$`), (m) => ({ coll: `${m[1]}/events`, field: "calendarId", value: S.defaultOf(`${m[1]}/calendars`, "isDefaultCalendar"), view: m[2] === "calendarView", rest: m[3] })],
    [new RegExp(`^(${user})/calendarView(/.*)?$`), (m) => ({ coll: `${m[1]}/events`, view: true, rest: m[2] })],
    [new RegExp(`^(${user})/events$`), (m) => ({ coll: `${m[1]}/events`, assign: { calendarId: S.defaultOf(`${m[1]}/calendars`, "isDefaultCalendar") }, rest: "" })],
    [new RegExp(`^(${user})/calendar(/.*)?$`), (m) => ({ coll: `${m[1]}/calendars`, rest: `/${S.defaultOf(`${m[1]}/calendars`, "isDefaultCalendar")}${m[2] ?? ""}` })],
    [/^\/planner\/plans\/([^/]+)\/(tasks|buckets)$/, (m) => ({ coll: `/planner/${m[2]}`, field: "planId", value: m[1], rest: "" })],
    [/^\/planner\/buckets\/([^/]+)\/tasks$/, (m) => ({ coll: "/planner/tasks", field: "bucketId", value: m[1], rest: "" })],
    [/^\/groups\/([^/]+)\/planner\/plans$/, (m) => ({ coll: "/planner/plans", field: "owner", value: m[1], rest: "" })],
    [/^\/planner\/(tasks|plans)\/([^/]+)\/details$/, (m) => ({ coll: `/planner/${m[1] === "tasks" ? "taskDetails" : "planDetails"}`, rest: `/${m[2]}` })],
    [new RegExp(`^(${owner})/onenote/notebooks/([^/]+)/sections(/.*)?$`), (m) => ({ coll: `${m[1]}/onenote/sections`, field: "_notebook", value: m[2], test: (e) => !e._group, rest: m[3] })],
    [new RegExp(`^(${owner})/onenote/notebooks/([^/]+)/sectionGroups(/.*)?$`), (m) => ({ coll: `${m[1]}/onenote/sectionGroups`, field: "_notebook", value: m[2], test: (e) => !e._parentGroup, rest: m[3] })],
    [new RegExp(`^(${owner})/onenote/sectionGroups/([^/]+)/sections(/.*)?$`), (m) => ({ coll: `${m[1]}/onenote/sections`, field: "_group", value: m[2], rest: m[3] })],
    [new RegExp(`^(${owner})/onenote/sectionGroups/([^/]+)/sectionGroups(/.*)?$`), (m) => ({ coll: `${m[1]}/onenote/sectionGroups`, field: "_parentGroup", value: m[2], rest: m[3] })],
    [new RegExp(`^(${owner})/onenote/sections/([^/]+)/pages(/.*)?$`), (m) => ({ coll: `${m[1]}/onenote/pages`, field: "_section", value: m[2], rest: m[3] })],
    [new RegExp(`^(${user})/chats(/.*)?$`), (m) => {
      const uid = m[1].split("/")[2];
      if (m[2] && m[2] !== "/delta") return { coll: "/chats", rest: m[2] };
      return { coll: "/chats", test: (e) => memberIds(e).includes(uid), rest: m[2] ?? "" };
    }],
  ];

  function view(path) {
    for (const [re, to] of VIEWS) {
      const m = re.exec(path);
      if (m) {
        const v = to(m);
        v.rest = v.rest ?? "";
        return v;
      }
    }
    return null;
  }

  const memberIds = (chat) => [...(S.coll(`/chats/${chat.id}/members`)?.values() ?? [])].map((mm) => mm.userId);

  function matches(v, e) {
    if (v.field && (e[v.field] ?? null) !== (v.value ?? null)) return false;
    return v.test ? v.test(e) : true;
  }

  // ----- presentation -----

  function present(path, e, query, depth = 0) {
    const out = visible(e, query.get?.("$select") ?? query.$select);
    if (path.endsWith("/mailFolders")) {
      const kids = [...S.coll(path).values()].filter((f) => f.parentFolderId === e.id);
      const msgs = [...(S.coll(path.replace(/mailFolders$/, "messages"))?.values() ?? [])].filter((x) => x.parentFolderId === e.id);
      if (!query.get?.("$select") || query.get("$select").includes("childFolderCount")) out.childFolderCount = kids.length;
      out.totalItemCount = msgs.length;
      out.unreadItemCount = msgs.filter((x) => !x.isRead).length;
    }
    // the caller's own view of a chat: when it last read it (set by the mark-read actions)
    if (path === "/chats" && !out.viewpoint) out.viewpoint = e._viewpoint ?? { isHidden: false, lastMessageReadDateTime: null };
    if (path.endsWith("/onenote/sections") && e._notebook) out.parentNotebook = { id: e._notebook };
    if (path.endsWith("/onenote/pages") && e._section) out.parentSection = { id: e._section };
    const expand = parseExpand(query.get?.("$expand") ?? query.$expand);
    for (const { name, options } of expand) {
      if (INLINE_EXPAND.has(name)) {
        const list = e[`_${name}`] ?? [];
        const want = options.$filter ? [...options.$filter.matchAll(/'([^']+)'/g)].map((x) => x[1].toLowerCase()) : null;
        out[name] = want ? list.filter((p) => want.includes(String(p.id).toLowerCase())) : list;
        continue;
      }
      if (e._refs?.[name]) {
        const r = locate(e._refs[name]);
        out[name] = r?.entity ? present(r.coll, r.entity, new URLSearchParams()) : null;
        continue;
      }
      if (depth > 8) continue;
      const nested = new URLSearchParams();
      const sub = options.$levels === "max" ? [options.$expand, `${name}($levels=max${options.$expand ? `;$expand=${options.$expand}` : ""})`].filter(Boolean).join(",") : options.$expand;
      if (sub) nested.set("$expand", sub);
      if (options.$select) nested.set("$select", options.$select);
      out[name] = listAll(`${path}/${e.id}/${name}`).map(([p, x]) => present(p, x, nested, depth + 1));
    }
    return out;
  }

  // Every entity of a collection path (view or nested), with its collection path.
  function listAll(path) {
    const v = view(path);
    if (v && !v.rest) {
      const c = S.coll(v.coll);
      return c ? [...c.values()].filter((e) => matches(v, e)).map((e) => [v.coll, e]) : [];
    }
    const c = S.coll(path);
    return c ? [...c.values()].map((e) => [path, e]) : [];
  }

  // The entity at a canonical path: {coll, entity} or null.
  function locate(path) {
    const v = view(path);
    const p = v && v.rest && v.rest !== "/delta" ? v.coll + v.rest : path;
    const cut = p.lastIndexOf("/");
    const coll = p.slice(0, cut);
    const e = S.coll(coll)?.get(p.slice(cut + 1));
    return e ? { coll, entity: e } : null;
  }

  // ----- writes -----

  function checkIfMatch(req, e, required) {
    const want = req.headers["if-match"];
    if (!want) {
      if (required) throw fault(400, "BadRequest", "The If-Match header must be specified for this kind of request.");
      return;
    }
    if (want !== "*" && want !== e["@odata.etag"])
      throw fault(412, "PreconditionFailed", "The If-Match header value doesn't match the current version.");
  }

  function mergeDeep(target, patch) {
    for (const [k, v] of Object.entries(patch)) {
      if (v === null) delete target[k];
      else if (v && typeof v === "object" && !Array.isArray(v) && target[k] && typeof target[k] === "object" && !Array.isArray(target[k]))
        mergeDeep(target[k], v);
      else target[k] = v;
    }
  }

  function ownerOf(coll) {
    const m = /^\/users\/([^/]+)/.exec(coll);
    return m ? S.users.get(m[1]) : null;
  }

  const address = (u) => ({ emailAddress: { name: u?.displayName ?? "", address: u?.mail ?? "" } });

  function bodyOf(req) {
    if (!req.body?.length) return {};
    try {
      return JSON.parse(req.body.toString("utf8"));
    } catch {
      throw fault(400, "BadRequest", "Unable to read JSON request payload.");
    }
  }

  // Due dates as the services keep them: Planner's instant in UTC ("2026-12-30T23:00:00Z" for local
  // midnight in Berlin), To Do's and a mail flag's time of day in its zone turned into UTC.
  function zonedTimes(coll, e) {
    if (coll === "/planner/tasks") {
      for (const k of ["dueDateTime", "startDateTime"]) if (typeof e[k] === "string" && e[k]) e[k] = instantText(e[k]);
    } else if (/\/todo\/lists\/[^/]+\/tasks$/.test(coll)) {
      for (const k of ["dueDateTime", "startDateTime", "reminderDateTime"]) if (e[k]?.dateTime) e[k] = inUtc(e[k]);
    } else if (coll.endsWith("/messages") && e.flag) {
      for (const k of ["dueDateTime", "startDateTime"]) if (e.flag[k]?.dateTime) e.flag[k] = inUtc(e.flag[k]);
    } else if (coll.endsWith("/events")) {
      // an event's times answered in UTC; the zone they were written in stays as the event's own
      // (a series repeats at its wall-clock time there)
      for (const [k, orig] of [["start", "originalStartTimeZone"], ["end", "originalEndTimeZone"]]) {
        const v = e[k];
        if (!v?.dateTime || !v.timeZone) continue;
        const utc = inUtc(v);
        e[orig] = v.timeZone;
        if (utc.timeZone !== v.timeZone) e[k] = utc;
      }
    }
  }

  // Defaults Graph fills in on create, by the kind of collection.
  function prepare(coll, e, req, seeding) {
    const now = nowIso();
    const u = ownerOf(coll) ?? S.users.get(req.user);
    e.createdDateTime ??= now;
    if (coll.endsWith("/messages") && coll.startsWith("/users/")) {
      e.isDraft ??= !seeding;
      e.conversationId ??= S.newId("AAQk");
      e.receivedDateTime ??= now;
      e.sentDateTime ??= e.receivedDateTime;
      e.lastModifiedDateTime = now;
      e.from ??= address(u);
      e.toRecipients ??= [];
      e.ccRecipients ??= [];
      e.bccRecipients ??= [];
      e.isRead ??= true;
      e.hasAttachments ??= false;
      e.categories ??= [];
      e.body ??= { contentType: "text", content: "" };
      e.subject ??= "";
      e.internetMessageId ??= `<${S.newId("m")}@mock.test>`;
      e.changeKey ??= "";
      e.parentFolderId ??= S.wellKnownFolder(coll.replace(/\/messages$/, ""), "drafts");
      e.webLink ??= `${req.base}/_web/mail/${e.parentFolderId}`;
    } else if (coll.endsWith("/events")) {
      e.iCalUId ??= S.newId("040000");
      e.isOrganizer ??= true;
      e.organizer ??= address(u);
      e.responseStatus ??= { response: "organizer", time: now };
      e.type ??= e.recurrence ? "seriesMaster" : "singleInstance";
      e.isCancelled ??= false;
      e.webLink ??= `${req.base}/_web/event`;
      e.attendees ??= [];
      e.lastModifiedDateTime = now;
    } else if (coll.endsWith("/contacts")) {
      e.emailAddresses ??= [];
      e.businessPhones ??= [];
      e.lastModifiedDateTime = now;
    } else if (coll === "/planner/tasks") {
      if (!e.planId) throw fault(400, "BadRequest", "planId is required");
      if (!S.coll("/planner/plans")?.has(e.planId)) throw fault(404, "NotFound", "The plan was not found");
      e.percentComplete ??= 0;
      e.priority ??= 5;
      e.assignments ??= {};
      e.appliedCategories ??= {};
      e.orderHint ??= ` ${S.seq}!`;
      e.createdBy ??= { user: { id: req.user } };
      e.checklistItemCount ??= 0;
    } else if (coll === "/planner/buckets") {
      if (!e.planId) throw fault(400, "BadRequest", "planId is required");
      e.orderHint ??= ` ${S.seq}!`;
    } else if (coll === "/planner/plans") {
      const c = e.container;
      const gid = e.owner ?? c?.containerId ?? /groups\/([^/]+)/.exec(c?.url ?? "")?.[1];
      if (!gid || !S.groups.has(gid)) throw fault(404, "NotFound", "The group was not found");
      e.owner = gid;
      e.container = { containerId: gid, type: "group", url: `https://graph.microsoft.com/v1.0/groups/${gid}` };
    } else if (/\/todo\/lists\/[^/]+\/tasks$/.test(coll)) {
      e.status ??= "notStarted";
      e.importance ??= "normal";
      e.body ??= { content: "", contentType: "text" };
      e.lastModifiedDateTime = now;
    } else if (coll === "/chats") {
      e.chatType ??= "group";
      e.lastUpdatedDateTime = now;
      e.webUrl ??= `${req.base}/_web/chat`;
    } else if (/^\/chats\/[^/]+\/messages$/.test(coll) || /\/channels\/[^/]+\/messages(\/[^/]+\/replies)?$/.test(coll)) {
      e.messageType ??= "message";
      e.from ??= { user: { id: req.user, displayName: S.users.get(req.user)?.displayName ?? "" } };
      e.reactions ??= [];
      e.attachments ??= [];
      e.mentions ??= [];
      e.lastModifiedDateTime = now;
      e.deletedDateTime ??= null;
      const chat = /^\/chats\/([^/]+)\/messages$/.exec(coll);
      if (chat) {
        e.chatId = chat[1];
        const c = S.coll("/chats")?.get(chat[1]);
        if (c) c.lastUpdatedDateTime = now;
      }
    } else if (/\/channels$/.test(coll)) {
      e.membershipType ??= "standard";
      e.webUrl ??= `${req.base}/_web/channel/${encodeURIComponent(e.displayName ?? "")}`;
    } else if (/\/onenote\/(notebooks|sections|sectionGroups)$/.test(coll)) {
      e.lastModifiedDateTime = now;
      e.isDefault ??= false;
      e.links ??= { oneNoteClientUrl: { href: `onenote:${req.base}/${encodeURIComponent(e.displayName ?? "")}` }, oneNoteWebUrl: { href: `${req.base}/_web/onenote/${encodeURIComponent(e.displayName ?? "")}` } };
    }
  }

  function uniqueName(coll, v, e, field, code) {
    const name = String(e[field] ?? "").toLowerCase();
    if (!name) return;
    for (const x of S.coll(coll)?.values() ?? [])
      if (matches(v, x) && String(x[field] ?? "").toLowerCase() === name)
        throw fault(409, code, `An object with the name '${e[field]}' already exists.`);
  }

  const isMessageList = (coll) => /^\/chats\/[^/]+\/messages$/.test(coll) || /\/channels\/[^/]+\/messages(\/[^/]+\/replies)?$/.test(coll);

  // As Teams does: a file sent by reference is a drive item the tenant has, and the HTML body
  // names each attachment by its id.
  function checkReferences(e, req) {
    const refs = (Array.isArray(e.attachments) ? e.attachments : []).filter((a) => a?.contentType === "reference");
    if (!refs.length) return;
    if (e.body?.contentType !== "html") throw fault(400, "BadRequest", "Attachments need an HTML body that names them");
    for (const a of refs) {
      if (!String(e.body.content ?? "").includes(`<attachment id="${a.id}"></attachment>`)) throw fault(400, "BadRequest", `Attachment ${a.id} is not referenced in the body`);
      if (!driveItemAt(String(a.contentUrl ?? ""), req.base)) throw fault(400, "BadRequest", `No file at ${a.contentUrl}`);
    }
  }

  function driveItemAt(url, base) {
    for (const d of S.drives.values()) for (const item of d.items.values()) if (!item.folder && d.present(item, base).webUrl === url) return item;
    return null;
  }

  function create(v, body, req, seeding = false) {
    const coll = v.coll;
    checkFlag(coll, body);
    const e = { ...body };
    if (v.field) e[v.field] = v.value ?? null;
    Object.assign(e, v.assign ?? {});
    if (coll.endsWith("/mailFolders") || coll.endsWith("/contactFolders")) uniqueName(coll, v, e, "displayName", "ErrorFolderExists");
    if (/^\/groups\/[^/]+\/channels$/.test(coll)) uniqueName(coll, v, e, "displayName", "NameAlreadyExists");
    if (/\/onenote\/(notebooks|sections)$/.test(coll)) uniqueName(coll, v, e, "displayName", "20117");
    if (coll.endsWith("/pages") && req.contentType?.startsWith("text/html")) {
      const html = req.body.toString("utf8");
      e.title = /<title>([^<]*)<\/title>/i.exec(html)?.[1] ?? "";
      // the page's creation time as the request names it
      const created = /<meta\s+name="created"\s+content="([^"]+)"/i.exec(html)?.[1];
      if (created && !Number.isNaN(Date.parse(created))) e.createdDateTime = new Date(Date.parse(created)).toISOString().replace(/\.\d{3}Z$/, "Z");
      e._content = html;
      e.lastModifiedDateTime = nowIso();
      e.links = { oneNoteClientUrl: { href: `onenote:${req.base}/page` }, oneNoteWebUrl: { href: `${req.base}/_web/page` } };
    }
    if (e.singleValueExtendedProperties) {
      e._singleValueExtendedProperties = e.singleValueExtendedProperties;
      delete e.singleValueExtendedProperties;
    }
    if (coll === "/chats" && Array.isArray(e.members)) {
      e.members = e.members.map((m) => {
        const bind = m["user@odata.bind"] ?? "";
        const key = /users\('([^']+)'\)/.exec(bind)?.[1] ?? /users\/([^/]+)$/.exec(bind)?.[1] ?? m.userId;
        const u = S.userOf(key);
        if (!u) throw fault(404, "NotFound", `Unknown chat member ${key}`);
        return { userId: u.id, displayName: u.displayName, email: u.mail, roles: m.roles ?? ["owner"] };
      });
    }
    if (/\/pinnedMessages$/.test(coll) && e["message@odata.bind"]) {
      const ref = new URL(e["message@odata.bind"], "http://x").pathname.replace(/^\/v1\.0/, "");
      e._refs = { message: canonical(ref, req.user) };
      delete e["message@odata.bind"];
    }
    if (!seeding && isMessageList(coll)) checkReferences(e, req);
    const nested = {};
    for (const k of Object.keys(e)) if (NESTED.has(k) && Array.isArray(e[k])) (nested[k] = e[k]), delete e[k];
    // only one one-on-one chat exists between two people: asking again answers that one
    if (coll === "/chats" && e.chatType === "oneOnOne" && Array.isArray(nested.members)) {
      const want = nested.members.map((m) => m.userId).sort().join();
      const there = [...(S.coll("/chats")?.values() ?? [])].find((c) => c.chatType === "oneOnOne" && memberIds(c).sort().join() === want);
      if (there) return there;
    }
    // an event whose transactionId names one already made is that one, not a second
    if (coll.endsWith("/events") && typeof e.transactionId === "string" && e.transactionId) {
      const there = [...(S.coll(coll)?.values() ?? [])].find((x) => x.transactionId === e.transactionId);
      if (there) return there;
    }
    prepare(coll, e, req, seeding);
    zonedTimes(coll, e);
    delete e.id;
    if (body.id && seeding) e.id = body.id;
    S.insert(coll, e);
    for (const [k, list] of Object.entries(nested)) for (const item of list) S.insert(`${coll}/${e.id}/${k}`, { ...item });
    if (coll === "/planner/tasks") S.insert("/planner/taskDetails", { id: e.id, description: "", checklist: {}, references: {}, previewType: "automatic" });
    if (coll === "/planner/plans") S.insert("/planner/planDetails", { id: e.id, categoryDescriptions: {}, sharedWith: {} });
    if (coll.endsWith("/messages") && nested.attachments?.length) e.hasAttachments = true;
    return e;
  }

  // A message flag's due date needs its start date: the service answers 400 without it.
  function checkFlag(coll, body) {
    const f = body?.flag;
    if (coll.endsWith("/messages") && f?.dueDateTime && !f.startDateTime) throw fault(400, "ErrorInvalidArgument", "The startDateTime is required when dueDateTime is set.");
  }

  function patch(coll, e, body, req) {
    const planner = coll.startsWith("/planner/");
    checkIfMatch(req, e, planner);
    // as Teams does: a deleted message is not edited
    if (isMessageList(coll) && e.deletedDateTime) throw fault(400, "BadRequest", "The message was deleted and can't be updated.");
    checkFlag(coll, body);
    if (planner) mergeDeep(e, body);
    else
      for (const [k, v] of Object.entries(body)) {
        if (k === "id" || k.startsWith("@odata")) continue;
        if (k === "singleValueExtendedProperties") {
          const list = (e._singleValueExtendedProperties ??= []);
          for (const p of v) {
            const at = list.findIndex((x) => x.id.toLowerCase() === p.id.toLowerCase());
            if (at >= 0) list[at] = p;
            else list.push(p);
          }
        } else if (k === "parentFolderId" && coll.endsWith("/mailFolders")) moveEntity(coll, e, k, v);
        else e[k] = v;
      }
    zonedTimes(coll, e);
    if (coll.endsWith("/events")) {
      if (e.type === "occurrence") e.type = "exception";
      else if ("recurrence" in body && (e.type === "singleInstance" || e.type === "seriesMaster")) e.type = body.recurrence ? "seriesMaster" : "singleInstance";
    }
    if ("lastModifiedDateTime" in e) e.lastModifiedDateTime = nowIso();
    S.stamp(e);
    if (coll === "/planner/taskDetails") {
      const t = S.coll("/planner/tasks")?.get(e.id);
      if (t) t.checklistItemCount = Object.keys(e.checklist ?? {}).length;
    }
    if (planner && !/return=representation/.test(req.headers.prefer ?? "")) return none(204);
    return json(200, present(coll, e, req.query), { etag: e["@odata.etag"] });
  }

  // The body is the only target known here; the page's change time moves with it.
  function patchPage(page, req) {
    const commands = bodyOf(req);
    if (!Array.isArray(commands) || !commands.length) throw fault(400, "20100", "The request body is not a list of commands.");
    let html = page._content ?? "<html><body></body></html>";
    for (const c of commands) {
      if (c?.target !== "body" || !["append", "prepend"].includes(c.action) || typeof c.content !== "string") throw fault(400, "20135", `Unsupported command ${JSON.stringify(c)}.`);
      if (c.action === "append") html = /<\/body>/i.test(html) ? html.replace(/<\/body>/i, `${c.content}</body>`) : html + c.content;
      else html = /<body[^>]*>/i.test(html) ? html.replace(/<body([^>]*)>/i, `<body$1>${c.content}`) : c.content + html;
    }
    page._content = html;
    page.lastModifiedDateTime = nowIso();
    S.stamp(page);
    return none(204);
  }

  // Changes the parent field, leaving a tombstone in the old parent's view for delta reads.
  function moveEntity(coll, e, field, value) {
    if (e[field] === value) return;
    S.tomb(coll, e);
    e[field] = value;
  }

  function deliver(sender, msg) {
    const rcpts = [...(msg.toRecipients ?? []), ...(msg.ccRecipients ?? []), ...(msg.bccRecipients ?? [])];
    for (const r of rcpts) {
      const u = S.userOf(r.emailAddress?.address);
      if (!u || u.id === sender.id) continue;
      const base = `/users/${u.id}`;
      const copy = { ...msg, isDraft: false, isRead: false, from: address(sender), parentFolderId: S.wellKnownFolder(base, "inbox"), receivedDateTime: nowIso() };
      delete copy.id;
      const made = S.insert(`${base}/messages`, copy);
      for (const a of S.coll(`/users/${sender.id}/messages/${msg.id}/attachments`)?.values() ?? []) {
        const c = { ...a };
        delete c.id;
        S.coll(`${base}/messages/${made.id}/attachments`, true);
        S.insert(`${base}/messages/${made.id}/attachments`, c);
      }
    }
  }

  // A reply or forward draft as Outlook makes it: in the original's conversation, with its
  // In-Reply-To and References, a forward with the original's attachments.
  function replyDraft(coll, e, name, req) {
    const me = ownerOf(coll);
    const mine = (r) => r.emailAddress?.address?.toLowerCase() === me?.mail?.toLowerCase();
    const forward = name === "createForward";
    const to = forward ? [] : name === "createReplyAll" ? [e.from, ...(e.toRecipients ?? [])].filter((r) => r && !mine(r)) : [e.from];
    const refs = [...String((e._singleValueExtendedProperties ?? []).find((p) => p.id === "String 0x1039")?.value ?? "").split(/\s+/).filter(Boolean), e.internetMessageId].join(" ");
    const draft = {
      subject: `${forward ? "FW" : "RE"}: ${e.subject ?? ""}`,
      conversationId: e.conversationId,
      toRecipients: to,
      ccRecipients: name === "createReplyAll" ? (e.ccRecipients ?? []).filter((r) => !mine(r)) : [],
      _singleValueExtendedProperties: [{ id: "String 0x1042", value: e.internetMessageId }, { id: "String 0x1039", value: refs }],
    };
    const made = create({ coll }, draft, req);
    if (forward)
      for (const a of S.coll(`${coll}/${e.id}/attachments`)?.values() ?? []) {
        const copy = { ...a };
        delete copy.id;
        S.insert(`${coll}/${made.id}/attachments`, copy);
        made.hasAttachments = true;
      }
    return made;
  }

  // File attachments of a message or a To Do task: up to 3 MB inline, larger ones only by an
  // upload session (a To Do task's up to 25 MB).
  const ATTACHMENT_INLINE_MAX = 3 * 1024 * 1024;
  const TASK_ATTACHMENT_MAX = 25 * 1024 * 1024;
  // The size the service reports for a message's attachment counts its stored properties too, so
  // it is larger than the content's bytes (by more for a longer name).
  const reportedSize = (bytes, name) => bytes + 180 + 2 * String(name ?? "").length;
  const ATTACHMENTS_AT = /^(\/users\/[^/]+\/(?:messages|todo\/lists\/[^/]+\/tasks))\/([^/]+)\/attachments$/;
  function addAttachment(target, body) {
    const m = ATTACHMENTS_AT.exec(target);
    if (!m) return;
    const msg = S.coll(m[1])?.get(m[2]);
    if (!msg) throw fault(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    const size = Buffer.from(String(body.contentBytes ?? ""), "base64").length;
    if (size > ATTACHMENT_INLINE_MAX) throw fault(413, "ErrorRequestEntityTooLarge", "The attachment is too large; use an upload session.");
    body.size = m[1].includes("/todo/") ? size : reportedSize(size, body.name);
    msg.hasAttachments = true;
    S.stamp(msg);
  }

  function action(coll, e, name, req) {
    const body = bodyOf(req);
    const base = coll.replace(/\/(messages|mailFolders|events)$/, "");
    if (coll.endsWith("/messages") && coll.startsWith("/users/")) {
      if (name === "send") {
        if (!e.isDraft) throw fault(400, "ErrorInvalidOperation", "The message has already been sent.");
        // the sent copy in Sent Items is a message of its own: a new id, the draft's gone
        const attachments = [...(S.coll(`${coll}/${e.id}/attachments`)?.values() ?? [])];
        S.remove(coll, e.id);
        const sent = { ...e, isDraft: false, sentDateTime: nowIso(), parentFolderId: S.wellKnownFolder(base, "sentitems") };
        delete sent.id;
        S.insert(coll, sent);
        if (attachments.length) S.coll(`${coll}/${sent.id}/attachments`, true);
        // its attachments' ids name their message, so they are new as well
        for (const { id: _was, ...a } of attachments) S.insert(`${coll}/${sent.id}/attachments`, a);
        deliver(ownerOf(coll), sent);
        return none(202);
      }
      if (name === "move" || name === "copy") {
        const dest = folderId(base, body.destinationId);
        if (!S.coll(`${base}/mailFolders`)?.has(dest)) throw fault(404, "ErrorItemNotFound", "The destination folder was not found");
        if (name === "copy") {
          const c = { ...e, parentFolderId: dest };
          delete c.id;
          return json(201, present(coll, S.insert(coll, c), req.query));
        }
        moveEntity(coll, e, "parentFolderId", dest);
        S.stamp(e);
        return json(201, present(coll, e, req.query));
      }
      if (name === "permanentDelete") {
        S.remove(coll, e.id);
        return none(204);
      }
      if (["createReply", "createReplyAll", "createForward"].includes(name)) return json(201, present(coll, replyDraft(coll, e, name, req), req.query));
      if (["reply", "replyAll", "forward"].includes(name)) return none(202);
    }
    if (coll.endsWith("/mailFolders") && name === "move") {
      const dest = folderId(base, body.destinationId);
      moveEntity(coll, e, "parentFolderId", dest);
      S.stamp(e);
      return json(201, present(coll, e, req.query));
    }
    if (coll.endsWith("/events")) {
      const answers = { accept: "accepted", decline: "declined", tentativelyAccept: "tentativelyAccepted" };
      if (answers[name]) {
        e.responseStatus = { response: answers[name], time: nowIso() };
        S.stamp(e);
        return none(202);
      }
      if (name === "cancel") {
        S.remove(coll, e.id);
        return none(202);
      }
      if (name === "dismissReminder" || name === "snoozeReminder") return none(200);
    }
    if (/\/messages$/.test(coll)) {
      if (name === "softDelete" || name === "undoSoftDelete") {
        e.deletedDateTime = name === "softDelete" ? nowIso() : null;
        S.stamp(e);
        return none(204);
      }
      if (name === "setReaction" || name === "unsetReaction") {
        e.reactions = (e.reactions ?? []).filter((r) => !(r.reactionType === body.reactionType && r.user?.user?.id === req.user));
        if (name === "setReaction") e.reactions.push({ reactionType: body.reactionType, createdDateTime: nowIso(), user: { user: { id: req.user } } });
        S.stamp(e);
        return none(204);
      }
    }
    if (coll === "/chats" && (name === "markChatReadForUser" || name === "markChatUnreadForUser")) {
      e._viewpoint = { isHidden: false, lastMessageReadDateTime: name === "markChatReadForUser" ? nowIso() : null };
      return none(204);
    }
    return null;
  }

  // ----- collections -----

  function pageSize(req, fallback) {
    const top = Number(req.query.get("$top"));
    const pref = /odata\.maxpagesize=(\d+)/.exec(req.headers.prefer ?? "")?.[1];
    const n = top > 0 ? top : pref ? Number(pref) : fallback;
    return Math.min(n, 999);
  }

  function linkTo(req, path, query) {
    const q = query.toString().replace(/%24/g, "$");
    return `${req.base}/v1.0${path}${q ? `?${q}` : ""}`;
  }

  function page(req, path, list, fallback = 100, show = (e) => e) {
    const size = pageSize(req, fallback);
    const skip = Number(req.query.get("$skiptoken") ? decodeToken(req.query.get("$skiptoken")).o : 0);
    const out = { "@odata.context": `${req.base}/v1.0/$metadata`, value: list.slice(skip, skip + size).map(show) };
    if (skip + size < list.length) {
      const q = queryWithout(req.query, "$skiptoken");
      q.set("$skiptoken", encodeToken({ o: skip + size }));
      out["@odata.nextLink"] = linkTo(req, path, q);
    }
    return json(200, out);
  }

  // A series' plain occurrences in a window: the days its pattern yields, but those cancelled and
  // those held by an entity of their own (an exception, or an occurrence asked for by its id).
  function expanded(coll, master, from, to) {
    const own = new Set([...(S.coll(coll)?.values() ?? [])].filter((x) => x.seriesMasterId === master.id && x._day).map((x) => x._day));
    const skip = new Set([...(master._cancelled ?? []), ...own]);
    return occurrences(master, from, to, skip).map((o) => occurrenceOf(master, o));
  }
  function occurrenceOf(master, o) {
    const { recurrence: _r, _cancelled: _c, _seq: _s, ...rest } = master;
    const at = (ms) => ({ dateTime: `${new Date(ms).toISOString().slice(0, 19)}.0000000`, timeZone: "UTC" });
    return { ...rest, id: occurrenceId(master.id, o.day), type: "occurrence", seriesMasterId: master.id, recurrence: null, start: at(o.start), end: at(o.end), originalStart: new Date(o.start).toISOString(), _day: o.day };
  }
  // An occurrence asked for by its id becomes an entity of its own, which a patch makes an exception.
  function materialised(coll, id) {
    const at = occurrenceDay(id);
    const master = at && S.coll(coll)?.get(at.masterId);
    if (!master || master.type !== "seriesMaster" || master._cancelled?.includes(at.day)) return null;
    const [o] = occurrences(master, Date.parse(`${at.day}T00:00:00Z`) - 86400_000, Date.parse(`${at.day}T00:00:00Z`) + 2 * 86400_000).filter((x) => x.day === at.day);
    return o ? S.insert(coll, occurrenceOf(master, o)) : null;
  }

  function instancesOf(req, path, coll, master) {
    const from = req.query.get("startDateTime");
    const to = req.query.get("endDateTime");
    if (!from || !to) throw fault(400, "ErrorInvalidParameter", "startDateTime and endDateTime are required");
    const t = (x) => Date.parse(/Z$|[+-]\d\d:\d\d$/.test(x) ? x : x + "Z");
    const own = [...(S.coll(coll)?.values() ?? [])].filter((x) => x.seriesMasterId === master.id && t(x.start?.dateTime) < t(to) && t(x.end?.dateTime) > t(from));
    const list = [...own, ...expanded(coll, master, t(from), t(to))].sort((a, b) => t(a.start.dateTime) - t(b.start.dateTime));
    return page(req, path, list, 100, (e) => present(coll, e, req.query));
  }

  function listView(req, path, v) {
    let list = [...(S.coll(v.coll)?.values() ?? [])].filter((e) => matches(v, e));
    if (v.view) {
      const from = req.query.get("startDateTime");
      const to = req.query.get("endDateTime");
      if (!from || !to) throw fault(400, "ErrorInvalidParameter", "startDateTime and endDateTime are required");
      const t = (x) => Date.parse(/Z$|[+-]\d\d:\d\d$/.test(x) ? x : x + "Z");
      const masters = list.filter((e) => e.type === "seriesMaster");
      list = list.filter((e) => e.type !== "seriesMaster" && t(e.start?.dateTime ?? from) < t(to) && t(e.end?.dateTime ?? to) > t(from));
      for (const m of masters) list.push(...expanded(v.coll, m, t(from), t(to)));
      list.sort((a, b) => t(a.start?.dateTime ?? from) - t(b.start?.dateTime ?? from));
    }
    list = list.filter(parseFilter(req.query.get("$filter")));
    list = search(list, req.query.get("$search"));
    list = orderBy(list, req.query.get("$orderby"));
    if (path === "/chats" || v.coll === "/chats") list = orderBy(list, "lastUpdatedDateTime desc");
    return page(req, path, list, 100, (e) => present(v.coll, e, req.query));
  }

  function delta(req, path, v) {
    const tok = req.query.get("$deltatoken") ?? req.query.get("$skiptoken");
    let st;
    if (tok) {
      st = decodeToken(tok);
      if (st.epoch !== S.deltaEpoch) throw fault(410, "SyncStateNotFound", "The sync state generation is not found. resyncRequired");
    } else {
      st = { since: 0, f: req.query.get("$filter") ?? "", s: req.query.get("$select") ?? "", x: req.query.get("$expand") ?? "", at: S.seq, o: 0, epoch: S.deltaEpoch };
      // a calendar view's delta takes its window once and no query options at all
      if (v.view) {
        for (const k of ["$expand", "$select", "$filter", "$orderby", "$search"])
          if (req.query.has(k)) throw fault(400, "ErrorInvalidUrlQuery", `The query parameter '${k}' is not supported with delta for calendarView.`);
        const from = req.query.get("startDateTime");
        const to = req.query.get("endDateTime");
        if (!from || !to) throw fault(400, "ErrorInvalidParameter", "startDateTime and endDateTime are required");
        Object.assign(st, { w0: from, w1: to });
      }
    }
    const inWindow = (e) => {
      if (!st.w0) return true;
      const t = (x) => Date.parse(/Z$|[+-]\d\d:\d\d$/.test(x) ? x : x + "Z");
      return e.type !== "seriesMaster" && t(e.start?.dateTime ?? st.w0) < t(st.w1) && t(e.end?.dateTime ?? st.w1) > t(st.w0);
    };
    const q = new URLSearchParams();
    if (st.s) q.set("$select", st.s);
    if (st.x) q.set("$expand", st.x);
    const filter = parseFilter(st.f);
    // only the page's own items are presented: presenting the whole round per page made large
    // mailboxes quadratic
    const changed = [...(S.coll(v.coll)?.values() ?? [])].filter((e) => matches(v, e) && filter(e) && e._seq > st.since && e._seq <= st.at).sort((a, b) => a._seq - b._seq);
    // an event moved out of the window leaves it as a removal; one that was never seen is not named
    const items = changed.filter(inWindow);
    if (st.since > 0) for (const e of changed) if (!inWindow(e)) items.push({ [TOMB]: { id: e.id, "@removed": { reason: "deleted" } } });
    if (st.since > 0)
      for (const t of S.tombs.get(v.coll) ?? []) {
        if (t.seq <= st.since || t.seq > st.at || !matches(v, t.was) || !inWindow(t.was)) continue;
        const now = S.coll(v.coll)?.get(t.id);
        if (now && matches(v, now)) continue;
        items.push({ [TOMB]: { id: t.id, "@removed": { reason: now ? "changed" : "deleted" } } });
      }
    const size = pageSize(req, 100);
    const value = items.slice(st.o, st.o + size).map((e) => e[TOMB] ?? present(v.coll, e, q));
    const out = { "@odata.context": `${req.base}/v1.0/$metadata`, value };
    const link = new URLSearchParams();
    if (st.o + size < items.length) {
      link.set("$skiptoken", encodeToken({ ...st, o: st.o + size }));
      out["@odata.nextLink"] = linkTo(req, path, link);
    } else {
      // the next round starts where this one's snapshot ended
      link.set("$deltatoken", encodeToken({ ...st, since: st.at, at: undefined, o: 0 }));
      out["@odata.deltaLink"] = linkTo(req, path, link);
    }
    return json(200, out);
  }

  // Resumed rounds take their upper bound when they start.
  function freshDeltaBound(req) {
    const tok = req.query.get("$deltatoken");
    if (!tok) return;
    const st = decodeToken(tok);
    if (st.at === undefined) {
      st.at = S.seq;
      req.query.set("$deltatoken", encodeToken(st));
    }
  }

  // ----- drives -----

  function driveFor(prefix) {
    let m = /^\/users\/([^/]+)\/drive$/.exec(prefix);
    if (m) return S.ensureDrive(`user:${m[1]}`, S.users.get(m[1])?.displayName);
    m = /^\/groups\/([^/]+)\/drive$/.exec(prefix);
    if (m) {
      if (!S.groups.has(m[1])) throw fault(404, "itemNotFound", "The group was not found");
      return S.ensureDrive(`group:${m[1]}`, S.groups.get(m[1]).displayName);
    }
    m = /^\/drives\/([^/]+)$/.exec(prefix);
    const d = m && S.drives.get(decodeURIComponent(m[1]));
    if (!d) throw fault(404, "itemNotFound", "The drive was not found");
    return d;
  }

  const segsOf = (text) => text.split("/").filter(Boolean).map((s) => decodeURIComponent(s));

  function drive(req, prefix, rest) {
    const d = driveFor(prefix);
    if (!rest) {
      if (req.method !== "GET") throw fault(405, "BadRequest", "Method not allowed");
      return json(200, { id: d.id, driveType: "business", name: "Dokumente", webUrl: `${req.base}/_web/${d.id}`, owner: { user: { displayName: d.ownerName ?? "" } }, sharePointIds: { siteId: `site-${d.id}`, webId: `web-${d.id}`, listId: `list-${d.id}`, siteUrl: `${req.base}/_web/${d.id}` } });
    }
    const a = /^\/(root|items\/([^/:]+)|special\/approot)(.*)$/.exec(rest);
    if (!a) throw fault(400, "invalidRequest", `Unsupported drive path ${rest}`);
    let anchor;
    if (a[1] === "root") anchor = d.root;
    else if (a[1] === "special/approot") anchor = d.approot();
    else anchor = d.items.get(decodeURIComponent(a[2]));
    if (!anchor) throw fault(404, "itemNotFound", "Item not found");
    let tail = a[3];
    let segments = [];
    if (tail.startsWith(":")) {
      const end = tail.indexOf(":", 1);
      segments = segsOf(end < 0 ? tail.slice(1) : tail.slice(1, end));
      tail = end < 0 ? "" : tail.slice(end + 1);
    }
    for (const s of segments) if (s === "." || s === ".." || s === "") throw fault(400, "invalidRequest", "Invalid path");
    const target = segments.length ? d.walk(anchor.id, segments) : anchor;
    const parentOfTarget = () => {
      const p = segments.length > 1 ? d.walk(anchor.id, segments.slice(0, -1)) : anchor;
      return p;
    };
    const op = tail.replace(/^\//, "");
    const need = () => {
      if (!target) throw fault(404, "itemNotFound", "The resource could not be found.");
      return target;
    };
    const conflictOf = (body) => req.query.get("@microsoft.graph.conflictBehavior") ?? body?.["@microsoft.graph.conflictBehavior"] ?? body?.item?.["@microsoft.graph.conflictBehavior"];
    const etagCheck = (item) => {
      const want = req.headers["if-match"];
      if (want && want !== "*" && want !== d.etag(item) && want !== `"c:{${item.id}},${item.version}"`)
        throw fault(412, "resourceModified", "ETag does not match current item's value");
      if (req.headers["if-none-match"] === "*") throw fault(412, "resourceModified", "The item already exists");
    };
    const itemJson = (item, status = 200) => json(status, visible(d.present(item, req.base), req.query.get("$select")), { etag: d.etag(item) });

    if (op === "" && req.method === "GET") return itemJson(need());
    if (op === "" && req.method === "PATCH") {
      const item = need();
      etagCheck(item);
      const body = bodyOf(req);
      const parentId = body.parentReference?.id ?? item.parentId;
      d.move(item, parentId, body.name ?? item.name, conflictOf(body) ?? "fail");
      return itemJson(item);
    }
    if (op === "" && req.method === "DELETE") {
      const item = need();
      if (!item.parentId) throw fault(403, "accessDenied", "The root cannot be deleted");
      etagCheck(item);
      d.removeItem(item);
      return none(204);
    }
    if (op === "children" && req.method === "GET") {
      const item = need();
      if (!item.folder) throw fault(400, "invalidRequest", "Not a folder");
      const kids = [...d.children.get(item.id).values()].map((id) => d.items.get(id)).sort((x, y) => x.name.localeCompare(y.name));
      return page(req, `${prefix}${rest.split("?")[0]}`, kids.map((k) => visible(d.present(k, req.base), req.query.get("$select"))), 200);
    }
    if (op === "children" && req.method === "POST") {
      const parent = need();
      const body = bodyOf(req);
      const conflict = conflictOf(body) ?? "fail";
      const placed = d.place(parent.id, body.name, conflict, (name) => d.addItem(parent.id, name, { folder: !!body.folder }));
      if (placed.replace) {
        d.removeItem(placed.item);
        return itemJson(d.addItem(parent.id, body.name, { folder: !!body.folder }), 201);
      }
      return itemJson(placed.item, 201);
    }
    if (op === "content" && req.method === "GET") {
      const item = need();
      if (item.folder) throw fault(400, "invalidRequest", "A folder has no content");
      // the conversion to PDF for office documents, as a small one-page PDF naming the source
      if (req.query.get("format") === "pdf") {
        if (!/\.(docx|dotx|doc|pptx|xlsx|odt|rtf)$/i.test(item.name)) throw fault(406, "notSupported", "Conversion to pdf is not supported for this item");
        return { status: 200, bytes: pdfOf(`${item.name} (${(item.content ?? []).length} bytes)`), headers: { "content-type": "application/pdf" } };
      }
      return { status: 200, bytes: item.content, headers: { "content-type": item.mimeType, etag: d.etag(item) } };
    }
    if (op === "content" && req.method === "PUT") {
      const mime = (req.headers["content-type"] ?? "application/octet-stream").split(";")[0];
      // a path upload beside a file of that name with "rename" makes a new file under a free name
      if (target && conflictOf() === "rename" && segments.length && !req.headers["if-match"]) {
        const parent = parentOfTarget();
        return itemJson(d.place(parent.id, segments.at(-1), "rename", (name) => d.addItem(parent.id, name, { content: req.body, mimeType: mime })).item, 201);
      }
      if (target) {
        if (target.folder) throw fault(400, "invalidRequest", "A folder has no content");
        if (conflictOf() === "fail") throw fault(409, "nameAlreadyExists", "The specified item name already exists.");
        etagCheck(target);
        d.keepVersion(target);
        target.content = Buffer.from(req.body ?? []);
        target.mimeType = mime;
        d.touch(target);
        return itemJson(target);
      }
      if (req.headers["if-match"]) throw fault(412, "resourceModified", "The item no longer exists");
      if (!segments.length) throw fault(400, "invalidRequest", "A name is needed");
      const name = segments.at(-1);
      d.checkName(name);
      const parent = d.mkdirs(anchor.id, segments.slice(0, -1));
      return itemJson(d.addItem(parent.id, name, { content: req.body, mimeType: mime }), 201);
    }
    if (op === "permissions" && req.method === "GET") {
      const item = need();
      const perms = item.permissions ?? [{ id: "owner", roles: ["owner"], grantedToV2: { user: { displayName: d.ownerName ?? "" } } }];
      return json(200, { value: perms });
    }
    if (op === "versions" && req.method === "GET") {
      const item = need();
      if (item.folder) throw fault(400, "invalidRequest", "A folder has no versions");
      return json(200, { value: d.versionsOf(item, req.base) });
    }
    const restore = /^versions\/([^/]+)\/restoreVersion$/.exec(op);
    if (restore && req.method === "POST") {
      const item = need();
      const n = Number.parseInt(decodeURIComponent(restore[1]), 10);
      const earlier = item.history?.[n - 1];
      if (!earlier) throw fault(404, "itemNotFound", "The version was not found");
      d.keepVersion(item);
      item.content = earlier.content;
      d.touch(item);
      return none(204);
    }
    if (op === "createLink" && req.method === "POST") {
      const item = need();
      const body = bodyOf(req);
      if (!["view", "edit"].includes(body.type)) throw fault(400, "invalidRequest", "type must be view or edit");
      const scope = body.scope ?? "anonymous";
      if (!["anonymous", "organization"].includes(scope)) throw fault(400, "invalidRequest", "scope must be anonymous or organization");
      const { permission, created } = d.linkFor(item, body.type, scope, req.base);
      return json(created ? 201 : 200, permission);
    }
    const perm = /^permissions\/([^/]+)$/.exec(op);
    if (perm && req.method === "DELETE") {
      const item = need();
      const id = decodeURIComponent(perm[1]);
      const at = (item.permissions ?? []).findIndex((p) => p.id === id);
      if (at < 0) throw fault(404, "itemNotFound", "The permission was not found");
      if (item.permissions[at].roles?.includes("owner")) throw fault(403, "accessDenied", "The owner cannot be removed");
      item.permissions.splice(at, 1);
      return none(204);
    }
    if (op === "createUploadSession" && req.method === "POST") {
      const body = bodyOf(req);
      const conflict = conflictOf(body) ?? "replace";
      let parentId;
      let name;
      if (target && !target.folder) {
        if (conflict === "fail") throw fault(409, "nameAlreadyExists", "The specified item name already exists.");
        etagCheck(target);
        parentId = target.parentId;
        name = target.name;
      } else {
        // a path upload makes the folders it names, as the content PUT does
        const parent = segments.length ? d.mkdirs(anchor.id, segments.slice(0, -1)) : parentOfTarget();
        if (!parent) throw fault(404, "itemNotFound", "The parent folder was not found");
        name = body.item?.name ?? segments.at(-1);
        d.checkName(name);
        parentId = parent.id;
      }
      const sid = S.newId("up");
      S.uploads.set(sid, { drive: d, parentId, name, conflict, chunks: [], received: 0, user: req.user });
      return json(200, { uploadUrl: `${req.base}/_upload/${sid}`, expirationDateTime: new Date(Date.now() + 3600e3).toISOString(), nextExpectedRanges: ["0-"] });
    }
    if (op === "copy" && req.method === "POST") {
      const item = need();
      const body = bodyOf(req);
      const parentId = body.parentReference?.id ?? item.parentId;
      const name = body.name ?? item.name;
      const copy = d.place(parentId, name, conflictOf(body) ?? "fail", (n) => d.addItem(parentId, n, { folder: item.folder, content: item.content, mimeType: item.mimeType })).item;
      return { status: 202, headers: { location: `${req.base}/_monitor/${copy.id}` } };
    }
    throw fault(400, "invalidRequest", `Unsupported ${req.method} on drive path ${rest}`);
  }

  function attachmentSession(req, coll) {
    const m = ATTACHMENTS_AT.exec(coll);
    if (!S.coll(m[1])?.get(m[2])) throw fault(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    const task = m[1].includes("/todo/");
    const item = (task ? bodyOf(req).attachmentInfo : bodyOf(req).AttachmentItem) ?? {};
    if (item.attachmentType !== "file" || !item.name || !(item.size > 0)) throw fault(400, "ErrorInvalidRequest", `${task ? "attachmentInfo" : "AttachmentItem"} needs attachmentType file, name and size`);
    if (task && item.size > TASK_ATTACHMENT_MAX) throw fault(413, "ErrorRequestEntityTooLarge", "The attachment exceeds the maximum size.");
    const sid = S.newId("up");
    S.uploads.set(sid, { attachment: { coll, name: item.name, contentType: item.contentType ?? "application/octet-stream", isInline: !!item.isInline }, chunks: [], received: 0 });
    return json(201, { uploadUrl: `${req.base}/_upload/${sid}`, expirationDateTime: new Date(Date.now() + 3600e3).toISOString(), nextExpectedRanges: ["0-"] });
  }

  function upload(req, sid) {
    const s = S.uploads.get(sid);
    // what the session writes is its opener's
    S.actor = s?.user ?? null;
    if (!s) throw fault(404, "itemNotFound", "The upload session was not found");
    if (req.method === "DELETE") {
      S.uploads.delete(sid);
      return none(204);
    }
    if (req.headers.authorization) throw fault(401, "unauthenticated", "Upload addresses take no authorization header");
    const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(req.headers["content-range"] ?? "");
    if (!range) throw fault(400, "invalidRange", "Content-Range is missing or invalid");
    const [from, to, total] = range.slice(1).map(Number);
    const body = req.body ?? Buffer.alloc(0);
    if (from !== s.received || to - from + 1 !== body.length) throw fault(416, "invalidRange", `Expected range ${s.received}-`);
    s.chunks.push(body);
    s.received += body.length;
    if (s.received < total) return json(202, { expirationDateTime: new Date(Date.now() + 3600e3).toISOString(), nextExpectedRanges: [`${s.received}-`] });
    S.uploads.delete(sid);
    if (s.attachment) {
      const a = s.attachment;
      const content = Buffer.concat(s.chunks);
      S.coll(a.coll, true);
      const task = a.coll.includes("/todo/");
      S.insert(a.coll, { "@odata.type": task ? "#microsoft.graph.taskFileAttachment" : "#microsoft.graph.fileAttachment", name: a.name, contentType: a.contentType, ...(task ? {} : { isInline: a.isInline }), size: task ? content.length : reportedSize(content.length, a.name), contentBytes: content.toString("base64") });
      const [, msgs, id] = ATTACHMENTS_AT.exec(a.coll);
      const msg = S.coll(msgs)?.get(id);
      if (msg) (msg.hasAttachments = true), S.stamp(msg);
      return none(201);
    }
    const d = s.drive;
    const content = Buffer.concat(s.chunks);
    const existing = d.childNamed(s.parentId, s.name);
    if (existing && s.conflict !== "rename") {
      if (s.conflict === "fail") throw fault(409, "nameAlreadyExists", "The specified item name already exists.");
      d.keepVersion(existing);
      existing.content = content;
      d.touch(existing);
      return json(200, d.present(existing, req.base), { etag: d.etag(existing) });
    }
    const item = d.place(s.parentId, s.name, s.conflict, (n) => d.addItem(s.parentId, n, { content, by: s.user })).item;
    return json(201, d.present(item, req.base), { etag: d.etag(item) });
  }

  // ----- people, groups, teams -----

  const groupJson = (g) => ({ id: g.id, displayName: g.displayName, description: g.description ?? null, mail: g.mail ?? null, visibility: g.visibility ?? "Private", resourceProvisioningOptions: g.team ? ["Team"] : [] });
  const inGroup = (g, uid) => g.members.includes(uid) || g.owners.includes(uid);

  // Free/busy of up to 20 addresses in UTC: the events of each tenant user that touch the window,
  // an error for an address nobody has.
  function getSchedule(req) {
    const body = bodyOf(req);
    const list = body.schedules ?? [];
    if (!Array.isArray(list) || !list.length || list.length > 20) throw fault(400, "ErrorInvalidRequest", "schedules must hold 1 to 20 addresses");
    const utc = (t) => Date.parse(String(t?.dateTime ?? "").replace(/Z?$/, "Z"));
    const from = utc(body.startTime);
    const to = utc(body.endTime);
    if (!(to > from)) throw fault(400, "ErrorInvalidRequest", "startTime must be before endTime");
    const value = list.map((address) => {
      const u = [...S.users.values()].find((x) => String(x.mail ?? "").toLowerCase() === String(address).toLowerCase());
      if (!u) return { scheduleId: address, error: { message: "The mailbox was not found", responseCode: "ErrorMailboxNotFound" } };
      const items = [...(S.coll(`/users/${u.id}/events`)?.values() ?? [])]
        .filter((e) => !e.isCancelled && utc(e.start) < to && utc(e.end) > from)
        .map((e) => ({ status: e.showAs ?? "busy", subject: e.subject, start: { dateTime: e.start.dateTime, timeZone: "UTC" }, end: { dateTime: e.end.dateTime, timeZone: "UTC" } }));
      return { scheduleId: address, availabilityView: "", scheduleItems: items };
    });
    return json(200, { value });
  }

  function people(req, path) {
    let m = /^\/users\/([^/]+)$/.exec(path);
    if (m && req.method === "GET") return json(200, visible(S.users.get(m[1]), req.query.get("$select")));
    if (path === "/users" && req.method === "GET") return page(req, path, [...S.users.values()].map((u) => visible(u, req.query.get("$select"))));
    if (path === "/organization" && req.method === "GET") return json(200, { value: S.organization.map((o) => visible(o, req.query.get("$select"))) });
    m = /^\/users\/([^/]+)\/(joinedTeams|memberOf|ownedObjects)$/.exec(path);
    if (m && req.method === "GET") {
      const uid = m[1];
      const gs = [...S.groups.values()].filter((g) => (m[2] === "ownedObjects" ? g.owners.includes(uid) : inGroup(g, uid)) && (m[2] !== "joinedTeams" || g.team));
      return page(req, path, gs.map((g) => ({ "@odata.type": "#microsoft.graph.group", ...visible(groupJson(g), req.query.get("$select")) })));
    }
    m = /^\/groups\/([^/]+)(\/.*)?$/.exec(path);
    if (!m) return null;
    const g = S.groups.get(m[1]);
    const sub = m[2] ?? "";
    if (!g) throw fault(404, "NotFound", `No team found with Group Id ${m[1]}`);
    if (!sub && req.method === "GET") return json(200, visible(groupJson(g), req.query.get("$select")));
    if ((sub === "/members" || sub === "/owners") && req.method === "GET" && !req.teams) {
      const ids = sub === "/owners" ? g.owners : [...new Set([...g.owners, ...g.members])];
      return page(req, path, ids.map((id) => S.users.get(id)).filter(Boolean).map((u) => ({ "@odata.type": "#microsoft.graph.user", ...visible(u, req.query.get("$select")) })));
    }
    if (sub === "/members" && req.teams) {
      if (!g.team) throw fault(404, "NotFound", "No team");
      if (req.method === "GET") {
        const ids = [...new Set([...g.owners, ...g.members])];
        return page(req, `/teams/${g.id}/members`, ids.map((id) => S.users.get(id)).filter(Boolean).map((u) => ({ id: `mm-${u.id}`, userId: u.id, displayName: u.displayName, email: u.mail, roles: g.owners.includes(u.id) ? ["owner"] : [] })));
      }
      if (req.method === "POST") {
        const body = bodyOf(req);
        const key = /users\('([^']+)'\)/.exec(body["user@odata.bind"] ?? "")?.[1];
        const u = S.userOf(key);
        if (!u) throw fault(404, "NotFound", "Unknown user");
        if (!g.members.includes(u.id)) g.members.push(u.id);
        if (body.roles?.includes("owner") && !g.owners.includes(u.id)) g.owners.push(u.id);
        return json(201, { id: `mm-${u.id}`, userId: u.id, displayName: u.displayName, roles: body.roles ?? [] });
      }
    }
    if (sub === "/primaryChannel" && req.method === "GET") {
      const ch = [...(S.coll(`/groups/${g.id}/channels`)?.values() ?? [])].find((c) => c._primary);
      if (!ch) throw fault(404, "NotFound", "No primary channel");
      return json(200, present(`/groups/${g.id}/channels`, ch, req.query));
    }
    return null;
  }

  function searchQuery(req) {
    const body = bodyOf(req);
    const r = body.requests?.[0];
    if (!r?.entityTypes?.includes("driveItem")) throw fault(400, "BadRequest", "Only driveItem searches are supported");
    const names = [...String(r.query?.queryString ?? "").matchAll(/filename:"([^"]+)"/gi)].map((x) => x[1].toLowerCase());
    const hits = [];
    for (const d of S.drives.values())
      for (const item of d.items.values())
        if (!item.folder && names.includes(item.name.toLowerCase())) hits.push({ hitId: item.id, resource: { "@odata.type": "#microsoft.graph.driveItem", ...d.present(item, req.base) } });
    const size = r.size ?? 25;
    return json(200, { value: [{ searchTerms: [], hitsContainers: [{ hits: hits.slice(0, size), total: hits.length, moreResultsAvailable: hits.length > size }] }] });
  }

  // A sharing address: "u!" and the web address in base64url, resolved by the items' addresses.
  function shared(req, token) {
    const url = Buffer.from(token, "base64url").toString("utf8").replace(/\/+$/, "");
    for (const d of S.drives.values())
      for (const item of d.items.values()) {
        const p = d.present(item, req.base);
        if (p.webUrl === url || decodeURIComponent(p.webUrl) === decodeURIComponent(url)) return json(200, visible(p, req.query.get("$select")));
      }
    throw fault(404, "itemNotFound", "The sharing link was not found");
  }

  // ----- the entry -----

  const ACTION = /^[a-zA-Z]+$/;

  function route(req) {
    // drive items made by this request are the signed-in user's
    S.actor = req.user;
    const path = canonical(req.path, req.user);
    req.canonical = path;
    const dm = /^(\/users\/[^/]+\/drive|\/groups\/[^/]+\/drive|\/drives\/[^/:]+)((?:[/:].*)?)$/.exec(path);
    if (dm) return drive(req, dm[1], dm[2]);
    const segs = path.split("/").map((s, i) => (i ? decodeURIComponent(s) : s));
    const p = segs.join("/");
    if (p === "/search/query" && req.method === "POST") return searchQuery(req);
    todoOfCaller(req, p);
    const share = /^\/shares\/u!([^/]+)\/driveItem$/.exec(p);
    if (share && req.method === "GET") return shared(req, share[1]);
    req.teams = req.path.startsWith("/teams/");
    if (/^\/users\/[^/]+\/calendar\/getSchedule$/.test(p) && req.method === "POST") return getSchedule(req);
    const special = people(req, p);
    if (special) return special;

    if (S.singletons.has(p)) {
      const s = S.singletons.get(p);
      if (req.method === "GET") return json(200, visible(s, req.query.get("$select")));
      if (req.method === "PATCH") return json(200, Object.assign(s, bodyOf(req)));
    }
    const v = view(p);
    // a view inside a container that is gone (a deleted calendar) answers as Graph does
    if (v?.container && !S.coll(v.container)?.has(v.value)) throw fault(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    if (v && (v.rest === "" || v.rest === "/delta")) {
      if (v.rest === "/delta") {
        if (req.method !== "GET") throw fault(405, "BadRequest", "Method not allowed");
        freshDeltaBound(req);
        return delta(req, p, v);
      }
      if (req.method === "GET") return listView(req, p, v);
      if (req.method === "POST") {
        const e = create(v, req.contentType?.startsWith("text/html") ? {} : bodyOf(req), req);
        return json(201, present(v.coll, e, req.query), { etag: e["@odata.etag"] });
      }
      throw fault(405, "BadRequest", "Method not allowed");
    }
    const target = v ? v.coll + v.rest : p;
    if (target.endsWith("/delta") && req.method === "GET") {
      const coll = target.slice(0, -"/delta".length);
      freshDeltaBound(req);
      return delta(req, target, { coll });
    }
    const upAt = /^(\/users\/[^/]+\/(?:messages|todo\/lists\/[^/]+\/tasks)\/[^/]+\/attachments)\/createUploadSession$/.exec(target);
    if (upAt && req.method === "POST") return attachmentSession(req, upAt[1]);
    if (S.colls.has(target)) {
      // a series' instances are asked for within a window, as its calendar view is
      if (req.method === "GET") return listView(req, target, { coll: target, view: target.endsWith("/instances") });
      if (req.method === "POST") {
        const b = bodyOf(req);
        addAttachment(target, b);
        const e = create({ coll: target }, b, req);
        return json(201, present(target, e, req.query), { etag: e["@odata.etag"] });
      }
    }
    const cut = target.lastIndexOf("/");
    const parent = target.slice(0, cut);
    const last = target.slice(cut + 1);
    const e = S.coll(parent)?.get(last) ?? (parent.endsWith("/events") ? materialised(parent, last) : null);
    if (e) {
      if (req.method === "GET") return json(200, present(parent, e, req.query), { etag: e["@odata.etag"] });
      if (req.method === "PATCH") return patch(parent, e, bodyOf(req), req);
      if (req.method === "PUT") {
        checkIfMatch(req, e, false);
        const next = { ...bodyOf(req), id: e.id };
        S.coll(parent).set(e.id, next);
        S.stamp(next);
        return json(200, present(parent, next, req.query));
      }
      if (req.method === "DELETE") {
        checkIfMatch(req, e, parent.startsWith("/planner/"));
        if (parent.endsWith("/messages") && parent.startsWith("/users/")) {
          const deleted = S.wellKnownFolder(parent.replace(/\/messages$/, ""), "deleteditems");
          if (e.parentFolderId !== deleted) {
            moveEntity(parent, e, "parentFolderId", deleted);
            S.stamp(e);
            return none(204);
          }
        }
        S.remove(parent, last);
        if (parent === "/planner/tasks") S.remove("/planner/taskDetails", last);
        // a deleted occurrence or exception leaves its day out of the series
        const master = e.seriesMasterId && e._day ? S.coll(parent)?.get(e.seriesMasterId) : null;
        if (master) (master._cancelled ??= []).push(e._day), S.stamp(master);
        return none(204);
      }
    }
    // one level up: an entity with an action or a navigation property
    const cut2 = parent.lastIndexOf("/");
    const owner = S.coll(parent.slice(0, cut2))?.get(parent.slice(cut2 + 1));
    if (owner && (ACTION.test(last) || last === "$value")) {
      const ownerColl = parent.slice(0, cut2);
      if (req.method === "POST") {
        const done = action(ownerColl, owner, last, req);
        if (done) return done;
        const b = bodyOf(req);
        addAttachment(target, b);
        const made = create({ coll: target }, b, req);
        return json(201, present(target, made, req.query), { etag: made["@odata.etag"] });
      }
      // OneNote's changes of a page: commands appended to or put before the body's content
      if (req.method === "PATCH" && last === "content" && ownerColl.endsWith("/onenote/pages")) return patchPage(owner, req);
      if (req.method === "GET" && last === "content" && ownerColl.endsWith("/onenote/pages"))
        return { status: 200, text: owner._content ?? "<html><body></body></html>", headers: { "content-type": "text/html" } };
      if (req.method === "GET" && last === "$value" && ownerColl.endsWith("/attachments"))
        return { status: 200, bytes: Buffer.from(owner.contentBytes ?? "", "base64"), headers: { "content-type": owner.contentType ?? "application/octet-stream" } };
      if (req.method === "GET" && last === "$value" && ownerColl.endsWith("/messages"))
        return { status: 200, text: mime(owner), headers: { "content-type": "message/rfc822" } };
      if (req.method === "GET" && last === "instances" && owner.type === "seriesMaster") return instancesOf(req, target, ownerColl, owner);
      if (req.method === "GET") return listView(req, target, { coll: target });
    }
    // a collection nobody wrote to yet is empty, when its owner exists
    if (req.method === "GET" && LISTS.has(last) && ownerExists(parent)) return page(req, target, []);
    // the first entry of such a collection makes it
    if (req.method === "POST" && LISTS.has(last) && ownerExists(parent)) {
      const b = bodyOf(req);
      addAttachment(target, b);
      S.coll(target, true);
      const made = create({ coll: target }, b, req);
      return json(201, present(target, made, req.query), { etag: made["@odata.etag"] });
    }
    throw fault(404, "ResourceNotFound", `Resource not found for the segment '${last}'.`);
  }

  // To Do lives in the caller's own mailbox: nobody reaches another person's lists, and a list id
  // from another mailbox is unknown in one's own.
  function todoOfCaller(req, p) {
    const m = /^\/users\/([^/]+)\/todo(?:\/lists\/([^/]+))?/.exec(p);
    if (!m || !req.user) return;
    if (m[1] !== req.user) throw fault(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again.");
    if (m[2] && m[2] !== "delta" && !S.coll(`/users/${m[1]}/todo/lists`)?.has(m[2]))
      throw fault(404, "ErrorItemNotFound", "The specified object was not found in the store.");
  }

  function ownerExists(parent) {
    const m = /^\/(users|groups)\/([^/]+)(\/onenote|\/todo|\/outlook)?$/.exec(parent);
    if (m) return (m[1] === "users" ? S.users : S.groups).has(m[2]);
    return !!locate(parent);
  }

  function mime(m) {
    const addr = (r) => `${r.emailAddress?.name ?? ""} <${r.emailAddress?.address ?? ""}>`;
    return [
      `From: ${addr(m.from ?? {})}`,
      `To: ${(m.toRecipients ?? []).map(addr).join(", ")}`,
      `Subject: ${m.subject ?? ""}`,
      `Date: ${new Date(m.sentDateTime ?? Date.now()).toUTCString()}`,
      `Message-ID: ${m.internetMessageId ?? ""}`,
      "MIME-Version: 1.0",
      "Content-Type: text/plain; charset=utf-8",
      "",
      m.body?.content ?? "",
    ].join("\r\n");
  }

  // Seeding writes through the same views as a create, without a caller.
  function seedInsert(rawPath, entity, as) {
    const p = canonical(rawPath, as);
    const v = view(p);
    const req = { user: as, base: "", headers: {}, query: new URLSearchParams(), body: Buffer.alloc(0) };
    if (v && !v.rest) return create(v, entity, req, true);
    S.coll(p, true);
    return create({ coll: p }, entity, req, true);
  }

  return { route, upload, seedInsert, canonical, locate };
}

export { WELL_KNOWN_MAIL };
