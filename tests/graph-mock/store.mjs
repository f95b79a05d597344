// The tenant's data: users, groups, flat collections of entities with eTags and a change
// sequence (for delta reads), tombstones of removed entities, singletons and drives. No HTTP here.

export const WELL_KNOWN_MAIL = [
  "msgfolderroot",
  "inbox",
  "sentitems",
  "drafts",
  "archive",
  "deleteditems",
  "junkemail",
  "outbox",
  "conversationhistory",
  "syncissues",
  "conflicts",
  "localfailures",
  "serverfailures",
  "scheduled",
  "searchfolders",
  "clutter",
];
const MAIL_NAMES = {
  msgfolderroot: "Top of Information Store",
  inbox: "Posteingang",
  sentitems: "Gesendete Elemente",
  drafts: "Entwürfe",
  archive: "Archiv",
  deleteditems: "Gelöschte Elemente",
  junkemail: "Junk-E-Mail",
  outbox: "Postausgang",
  conversationhistory: "Unterhaltungsverlauf",
  syncissues: "Synchronisierungsprobleme",
  conflicts: "Konflikte",
  localfailures: "Lokale Fehler",
  serverfailures: "Serverfehler",
  scheduled: "Geplant",
  searchfolders: "Suchordner",
  clutter: "Clutter",
};

export class GraphFault extends Error {
  constructor(status, code, message, extra = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}
export const fault = (status, code, message, extra) => new GraphFault(status, code, message, extra);

export const nowIso = () => new Date().toISOString().replace(/\.\d{3}Z$/, "Z");

// Keys beginning with "_" are the mock's own and never leave it.
export const hidden = (k) => k.startsWith("_");

export class Store {
  constructor() {
    this.reset();
  }

  reset() {
    this.seq = 0;
    this.idn = 0;
    this.deltaEpoch = 0;
    this.users = new Map();
    this.groups = new Map();
    this.colls = new Map(["/planner/plans", "/planner/buckets", "/planner/tasks", "/planner/taskDetails", "/planner/planDetails", "/chats"].map((p) => [p, new Map()])); // collection path → Map(id → entity)
    this.tombs = new Map(); // collection path → [{id, seq, was}]
    this.singletons = new Map();
    this.drives = new Map(); // drive id → Drive
    this.organization = [];
    this.uploads = new Map();
    this.me = null;
  }

  newId(prefix = "AAMk") {
    this.idn += 1;
    return `${prefix}${this.idn.toString(36).padStart(6, "0")}${Math.random().toString(36).slice(2, 6)}`;
  }

  tick() {
    this.seq += 1;
    return this.seq;
  }

  // A fresh eTag for an entity that was just written.
  stamp(e) {
    e._seq = this.tick();
    // Outlook items carry their change key as the entity tag, as the service does
    if ("changeKey" in e || e._changeKey) e.changeKey = `ck${e._seq}`;
    e["@odata.etag"] = "changeKey" in e ? `W/"${e.changeKey}"` : `W/"${e._seq.toString(36)}-${e.id}"`;
    return e;
  }

  coll(path, create = false) {
    let c = this.colls.get(path);
    if (!c && create) {
      c = new Map();
      this.colls.set(path, c);
    }
    return c;
  }

  insert(path, entity) {
    const c = this.coll(path, true);
    if (!entity.id) entity.id = this.newId();
    c.set(entity.id, entity);
    return this.stamp(entity);
  }

  remove(path, id) {
    const c = this.coll(path);
    const e = c?.get(id);
    if (!e) return null;
    c.delete(id);
    this.tomb(path, e);
    // nested collections go with their owner
    const prefix = `${path}/${id}/`;
    for (const key of [...this.colls.keys()]) if (key.startsWith(prefix)) this.colls.delete(key);
    return e;
  }

  // Remembers what a removed (or moved away) entity looked like, for delta reads.
  tomb(path, was) {
    let t = this.tombs.get(path);
    if (!t) this.tombs.set(path, (t = []));
    t.push({ id: was.id, seq: this.tick(), was: { ...was } });
  }

  userOf(key) {
    if (!key) return null;
    if (this.users.has(key)) return this.users.get(key);
    const k = String(key).toLowerCase();
    for (const u of this.users.values())
      if (u.mail?.toLowerCase() === k || u.userPrincipalName?.toLowerCase() === k) return u;
    return null;
  }

  addUser(u) {
    const user = {
      id: u.id ?? this.newId("u"),
      displayName: u.displayName ?? u.mail ?? "Benutzer",
      mail: u.mail ?? null,
      userPrincipalName: u.userPrincipalName ?? u.mail ?? null,
      jobTitle: u.jobTitle ?? null,
      mobilePhone: u.mobilePhone ?? null,
      businessPhones: u.businessPhones ?? [],
      ...u,
    };
    user.id = user.id ?? this.newId("u");
    this.users.set(user.id, user);
    this.initMailbox(`/users/${user.id}`);
    this.ensureDrive(`user:${user.id}`, user.displayName);
    if (!this.me) this.me = user.id;
    return user;
  }

  initMailbox(base) {
    const folders = this.coll(`${base}/mailFolders`, true);
    if (folders.size) return;
    const rootId = `${this.newId("AQMk")}root`;
    this.insert(`${base}/mailFolders`, { id: rootId, displayName: MAIL_NAMES.msgfolderroot, parentFolderId: null, _wellKnown: "msgfolderroot" });
    for (const name of WELL_KNOWN_MAIL.slice(1))
      this.insert(`${base}/mailFolders`, { id: this.newId("AQMk"), displayName: MAIL_NAMES[name], parentFolderId: rootId, _wellKnown: name });
    const calId = this.newId("AAMkcal");
    this.insert(`${base}/calendars`, { id: calId, name: "Kalender", canEdit: true, color: "auto", hexColor: "", isDefaultCalendar: true });
    this.insert(`${base}/contactFolders`, { id: `${this.newId("AQMkcf")}`, displayName: "Kontakte", parentFolderId: null, _default: true });
    this.insert(`${base}/todo/lists`, { id: this.newId("AQMktl"), displayName: "Aufgaben", wellknownListName: "defaultList", isOwner: true, isShared: false });
    this.insert(`${base}/todo/lists`, { id: this.newId("AQMktl"), displayName: "Gekennzeichnete E-Mails", wellknownListName: "flaggedEmails", isOwner: true, isShared: false });
    if (!this.singletons.has(`${base}/mailboxSettings`))
      this.singletons.set(`${base}/mailboxSettings`, {
        timeZone: "W. Europe Standard Time",
        workingHours: {
          daysOfWeek: ["monday", "tuesday", "wednesday", "thursday", "friday"],
          startTime: "08:00:00.0000000",
          endTime: "17:00:00.0000000",
          timeZone: { name: "W. Europe Standard Time" },
        },
      });
  }

  wellKnownFolder(base, name) {
    const c = this.coll(`${base}/mailFolders`);
    if (!c) return null;
    const key = String(name).toLowerCase();
    for (const f of c.values()) if (f._wellKnown === key) return f.id;
    return null;
  }

  defaultOf(path, flag) {
    const c = this.coll(path);
    if (!c) return null;
    for (const e of c.values()) if (e[flag]) return e.id;
    return null;
  }

  // ----- drives -----

  ensureDrive(owner, ownerName) {
    for (const d of this.drives.values()) if (d.owner === owner) return d;
    const id = `b!${this.newId("drv")}`;
    const d = new Drive(this, id, owner, ownerName);
    this.drives.set(id, d);
    return d;
  }

  driveOf(owner) {
    for (const d of this.drives.values()) if (d.owner === owner) return d;
    return null;
  }
}

const INVALID_NAME = /["*:<>?/\\|]/;

// One drive: items by id with their children, addressed by id or by path below an item.
export class Drive {
  constructor(store, id, owner, ownerName) {
    this.store = store;
    this.id = id;
    this.owner = owner;
    this.ownerName = ownerName;
    this.items = new Map();
    this.children = new Map();
    this.root = this.addItem(null, "root", { folder: true });
  }

  addItem(parentId, name, { folder = false, content = null, mimeType = "application/octet-stream", id = null, by = this.store.actor } = {}) {
    const item = {
      by: by ?? null,
      id: id ?? this.store.newId("01"),
      name,
      parentId,
      folder,
      content: folder ? null : Buffer.from(content ?? ""),
      mimeType,
      version: 0,
      createdDateTime: nowIso(),
      lastModifiedDateTime: nowIso(),
      permissions: null,
      special: null,
    };
    this.items.set(item.id, item);
    if (folder) this.children.set(item.id, new Map());
    if (parentId) this.children.get(parentId).set(name.toLowerCase(), item.id);
    this.touch(item);
    return item;
  }

  touch(item) {
    item.version += 1;
    item.seq = this.store.tick();
    item.lastModifiedDateTime = nowIso();
    item.modBy = this.store.actor ?? item.by ?? null;
  }

  etag(item) {
    return `"{${item.id}},${item.version}"`;
  }

  // Earlier contents of a file as its versions ("1.0", "2.0", …); the current content is the last.
  keepVersion(item) {
    item.history ??= [];
    item.history.push({ content: item.content, mimeType: item.mimeType, at: item.lastModifiedDateTime, size: item.content?.length ?? 0 });
  }

  versionsOf(item, base) {
    const all = [...(item.history ?? []), { content: item.content, at: item.lastModifiedDateTime, size: item.content?.length ?? 0 }];
    const by = { user: { displayName: this.ownerName ?? "" } };
    return all.map((v, i) => ({ id: `${i + 1}.0`, lastModifiedDateTime: v.at, size: v.size, lastModifiedBy: by, "@microsoft.graph.downloadUrl": `${base}/_version/${encodeURIComponent(this.id)}/${item.id}/${i + 1}.0` })).reverse();
  }

  // Sharing links as Graph keeps them: one permission per type and scope.
  linkFor(item, type, scope, base) {
    item.permissions ??= [{ id: "owner", roles: ["owner"], grantedToV2: { user: { displayName: this.ownerName ?? "" } } }];
    const had = item.permissions.find((p) => p.link?.type === type && p.link?.scope === scope);
    if (had) return { permission: had, created: false };
    const permission = { id: this.store.newId("perm"), roles: [type === "edit" ? "write" : "read"], shareId: this.store.newId("s"), link: { type, scope, webUrl: `${base}/_share/${item.id}/${type}-${scope}`, preventsDownload: false } };
    item.permissions.push(permission);
    return { permission, created: true };
  }

  childNamed(parentId, name) {
    const id = this.children.get(parentId)?.get(String(name).toLowerCase());
    return id ? this.items.get(id) : null;
  }

  pathOf(item) {
    const parts = [];
    for (let at = item; at && at.parentId; at = this.items.get(at.parentId)) parts.unshift(at.name);
    return parts;
  }

  // Walks the decoded path segments below an item; null when a segment is missing.
  walk(fromId, segments) {
    let at = this.items.get(fromId);
    for (const seg of segments) {
      if (!at || !at.folder) return null;
      at = this.childNamed(at.id, seg);
    }
    return at ?? null;
  }

  checkName(name) {
    if (!name || name === "." || name === ".." || INVALID_NAME.test(name) || name.endsWith(" ") || name.endsWith("."))
      throw fault(400, "invalidRequest", `Invalid name: ${name}`);
  }

  // Creates folders along the path below an item (for seeding and the app folder).
  mkdirs(fromId, segments) {
    let at = this.items.get(fromId);
    for (const seg of segments) {
      const next = this.childNamed(at.id, seg);
      at = next ?? this.addItem(at.id, seg, { folder: true });
    }
    return at;
  }

  approot() {
    const apps = this.mkdirs(this.root.id, ["Apps", "tolvenar Doraduza"]);
    apps.special = "approot";
    return apps;
  }

  // Puts a child into a folder honouring the conflict behaviour; returns {item, created}.
  place(parentId, name, conflict, make) {
    this.checkName(name);
    const parent = this.items.get(parentId);
    if (!parent || !parent.folder) throw fault(404, "itemNotFound", "The parent item was not found");
    const existing = this.childNamed(parentId, name);
    if (existing) {
      if (conflict === "fail") throw fault(409, "nameAlreadyExists", "The specified item name already exists.");
      if (conflict === "rename") {
        let n = 1;
        const dot = name.lastIndexOf(".");
        const stem = dot > 0 ? name.slice(0, dot) : name;
        const ext = dot > 0 ? name.slice(dot) : "";
        while (this.childNamed(parentId, `${stem} ${n}${ext}`)) n += 1;
        return { item: make(`${stem} ${n}${ext}`), created: true };
      }
      if (conflict === "replace" || conflict === undefined) return { item: existing, created: false, replace: true };
    }
    return { item: make(name), created: true };
  }

  removeItem(item) {
    if (item.folder) for (const id of [...(this.children.get(item.id)?.values() ?? [])]) this.removeItem(this.items.get(id));
    this.children.get(item.parentId)?.delete(item.name.toLowerCase());
    this.children.delete(item.id);
    this.items.delete(item.id);
  }

  move(item, parentId, name, conflict = "fail") {
    const parent = this.items.get(parentId);
    if (!parent?.folder) throw fault(404, "itemNotFound", "The destination was not found");
    this.checkName(name);
    const clash = this.childNamed(parentId, name);
    if (clash && clash.id !== item.id && conflict === "replace" && !clash.folder) this.removeItem(clash);
    else if (clash && clash.id !== item.id) throw fault(409, "nameAlreadyExists", "The specified item name already exists.");
    this.children.get(item.parentId)?.delete(item.name.toLowerCase());
    item.parentId = parentId;
    item.name = name;
    this.children.get(parentId).set(name.toLowerCase(), item.id);
    this.touch(item);
  }

  present(item, base) {
    const path = this.pathOf(item);
    const parentPath = path.slice(0, -1);
    const out = {
      id: item.id,
      name: item.name,
      eTag: this.etag(item),
      cTag: `"c:{${item.id}},${item.version}"`,
      createdDateTime: item.createdDateTime,
      lastModifiedDateTime: item.lastModifiedDateTime,
      size: item.folder ? 0 : item.content.length,
      webUrl: `${base}/_web/${encodeURIComponent(this.id)}/${path.map(encodeURIComponent).join("/")}`,
      createdBy: { user: item.by ? { id: item.by, displayName: this.store.users.get(item.by)?.displayName ?? "" } : { displayName: this.ownerName ?? "" } },
      lastModifiedBy: { user: item.modBy ? { id: item.modBy, displayName: this.store.users.get(item.modBy)?.displayName ?? "" } : { displayName: this.ownerName ?? "" } },
      parentReference: item.parentId
        ? { driveId: this.id, driveType: "business", id: item.parentId, path: `/drives/${this.id}/root:${parentPath.length ? "/" + parentPath.join("/") : ""}` }
        : { driveId: this.id, driveType: "business" },
    };
    if (!item.parentId) out.root = {};
    if (item.special) out.specialFolder = { name: item.special };
    if (item.folder) out.folder = { childCount: this.children.get(item.id)?.size ?? 0 };
    else out.file = { mimeType: item.mimeType };
    return out;
  }
}
