// A small workspace for the view tests, the screenshots and the benchmark: people, projects
// with the default statuses, tasks, and a project folder with an incoming folder.
import { chatRecords, linkChat } from "./chat-fixture.mjs";
import { linkNotes, notesRecords } from "./notes-fixture.mjs";
const WORKFLOW = [
  ["Backlog", "open", { icon: "circle-dashed", color: "grey" }],
  ["Zu erledigen", "open", { isDefault: true }],
  ["In Bearbeitung", "active", {}],
  ["Wartet extern", "waiting", {}],
  ["Prüfung", "active", { review: true, icon: "eye", color: "purple" }],
  ["Abgeschlossen", "done", {}],
];
const WORKFLOW_EN = ["Backlog", "To do", "In progress", "Waiting on others", "Review", "Done"];
const NAMES = ["Umbau Rathaus", "Neubau Kita Süd", "Sanierung Hallenbad", "Brücke Mühlweg", "Feuerwache Nord", "Gewerbepark West", "Schule am Hang", "Bibliothek Altstadt"];
const NAMES_EN = ["Town hall refurbishment", "Nursery south", "Swimming pool renovation", "Mill lane bridge", "Fire station north", "Business park west", "Hillside school", "Old town library"];
const COLORS = ["orange", "blue", "green", "purple", "pink", "red", "yellow", "brown"];

export function isoDay(d) {
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}
const day = (n) => {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return isoDay(d);
};

// The calendar's week around today (Monday first): a series, overlapping events, an all-day
// event, an invitation, colleagues' events, working time and activities.
export function calendarRecords(now = new Date()) {
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
  const at = (d, h, m = 0) => new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + d, h, m).toISOString();
  const ev = (id, ownerId, title, d, h1, h2, extra = {}) => ({ id, ownerId, title, start: at(d, ...h1), end: at(d, ...h2), allDay: false, response: "accepted", isOrganizer: true, ...extra });
  const events = [
    ev("ev-jf", "u1", "Jour fixe", 0, [9], [10], {
      projectId: "p1",
      recurrence: { freq: "weekly", interval: 1, days: [1] },
      attendeeIds: ["u2", "u3"],
      external: [{ name: "Eva Roth", email: "eva.roth@statik-roth.de" }],
      responses: { "jonas@mein-unternehmen.de": "accepted", "mira@mein-unternehmen.de": "declined" },
      location: "Rathaus, Marktplatz 1",
    }),
    ev("ev-bg", "u1", "Baustellenbegehung", 1, [10], [12], { projectId: "p1", location: "Rathaus" }),
    ev("ev-st", "u1", "Abstimmung Statik", 1, [10, 30], [11, 30], { projectId: "p2" }),
    ev("ev-kt", "u1", "Kundentermin", 2, [14], [15, 30], { location: "Besprechungsraum", room: "Besprechungsraum", projectId: "p3" }),
    { id: "ev-ms", ownerId: "u1", title: "Messe BAU", start: at(3, 0), end: at(3, 23, 59), allDay: true, response: "accepted", isOrganizer: true },
    ev("ev-ba", "u1", "Bauausschuss", 4, [13], [14], { isOrganizer: false, response: "tentative" }),
    ev("ev-u2", "u2", "Planung Kita", 2, [9], [11], { projectId: "p2" }),
    ev("ev-u3", "u3", "Ausschreibung", 3, [13], [15], { projectId: "p3" }),
    ev("ev-nx", "u1", "Vergabegespräch", 8, [11], [12], { projectId: "p2" }),
    ev("ev-pv", "u1", "Bemusterung", -5, [15], [16], { projectId: "p3" }),
  ];
  const work = [0, 1, 2].map((d) => ({ id: `work-${d}`, userId: "u1", start: at(d, 8), end: at(d, 16, 30), closedBy: "clock-out" }));
  const activities = [
    { id: "act-1", userId: "u1", workIntervalId: "work-0", projectId: "p1", start: at(0, 10, 15), end: at(0, 12) },
    { id: "act-2", userId: "u1", workIntervalId: "work-1", projectId: "p2", taskId: "t6", start: at(1, 13), end: at(1, 15) },
  ];
  return { events, work, activities };
}

// The company's name and the default folders as a local start makes them in that language.
const LOCAL = {
  de: { company: "Mein Unternehmen", domain: "mein-unternehmen.de", incoming: "Eingang", outgoing: "Ausgang", names: NAMES, project: "Projekt", task: "Aufgabe", due: "Abgabe" },
  en: { company: "My company", domain: "my-company.example", incoming: "Incoming", outgoing: "Outgoing", names: NAMES_EN, project: "Project", task: "Task", due: "Handover" },
};

// Contacts (one filling a role of p2, one suggested, one personal) and time records: Anna's
// ended days, Jonas working on p1 right now, Mira clocked in.
function contactsFixture(now) {
  const c = (id, name, more) => ({ id, name, emails: [], phones: [], status: "confirmed", projectIds: [], source: "manual", createdAt: now, ...more });
  return [
    c("c-e2e-1", "Dr. Eva Ärztin", { organization: "Praxis Nord", jobTitle: "Bauherrin", emails: ["eva@praxis-nord.de"], phones: ["+49 89 123 45"], address: "Hauptstraße 1, 80331 München", projectIds: ["p2"] }),
    c("c-e2e-2", "Arzt Karl Ost", { organization: "Praxis Nord", emails: ["karl@praxis-nord.de"] }),
    c("c-e2e-3", "Zoe Lindner", { emails: ["zoe@lindner.example"], status: "suggested", source: "mail" }),
    c("c-e2e-4", "Otto Ober", { ownerId: "u1", phones: ["0171 555 0101"] }),
  ];
}
function timeFixture(today) {
  const at = (daysAgo, h, m = 0) => {
    const d = new Date(today);
    d.setDate(d.getDate() - daysAgo);
    d.setHours(h, m, 0, 0);
    return d.toISOString();
  };
  const work = [];
  const activities = [];
  for (let k = 1; k <= 6; k++) {
    work.push({ id: `work-e2e-${k}a`, userId: "u1", start: at(k, 8), end: at(k, 12), closedBy: "pause" });
    work.push({ id: `work-e2e-${k}b`, userId: "u1", start: at(k, 12, k % 2 ? 20 : 45), end: at(k, 16, 30), closedBy: "out" });
    activities.push({ id: `act-e2e-${k}a`, userId: "u1", workIntervalId: `work-e2e-${k}a`, projectId: `p${(k % 3) + 1}`, start: at(k, 8), end: at(k, 9, 30) });
    activities.push({ id: `act-e2e-${k}b`, userId: "u1", workIntervalId: `work-e2e-${k}b`, projectId: k % 2 ? "" : "p1", start: at(k, 13), end: at(k, 16) });
  }
  const since = new Date(today.getTime() - 50 * 60_000).toISOString();
  work.push({ id: "work-e2e-u2", userId: "u2", start: since });
  activities.push({ id: "act-e2e-u2", userId: "u2", workIntervalId: "work-e2e-u2", projectId: "p1", start: since });
  work.push({ id: "work-e2e-u3", userId: "u3", start: since });
  return { work, activities };
}

function templatesFixture(now, lang) {
  const folders = [{ name: "01 Planung", children: [{ name: "Entwürfe", children: [] }] }, { name: "02 Verträge", children: [] }];
  return [
    { id: "tpl-e2e-1", name: "Vermessung", description: "Lage- und Höhenplan mit Abstecken", icon: "ruler", iconColor: "blue", version: 3, createdAt: now, createdBy: "u1", active: true, folders, buckets: [], tasks: [{ title: "Angebot f{projekt.nummer}", bucket: 0, checklist: [] }], variables: [{ key: "ort", label: lang === "en" ? "Place" : "Ort", type: "text", value: "" }], roles: [], mailDrafts: [] },
    { id: "tpl-e2e-2", name: "Bauleitung", description: "Ausschreibung bis Abnahme", icon: "hard-hat", iconColor: "orange", version: 1, createdAt: now, createdBy: "u2", active: false, folders: [], buckets: [], tasks: [], variables: [], roles: [], mailDrafts: [{ to: "", subject: "Start f{project.name}", body: "" }] },
  ];
}

// The company's Word template folder; the screen stores the file's bytes under its blob key.
function wordFixture(now) {
  return [
    { id: "f-word-dir", rootId: "company", parentId: null, name: "Vorlagen", kind: "folder", createdAt: now, modifiedAt: now },
    { id: "f-word-1", rootId: "company", parentId: "f-word-dir", name: "anschreiben.docx", kind: "file", size: 1200, createdAt: now, modifiedAt: now, content: { type: "blob", key: "blob:e2e-word" } },
  ];
}

// One mailbox with its folders and a few conversations, one of them assigned to the first project.
export function mailRecords(now = new Date()) {
  const at = (h) => new Date(now.getTime() - h * 3600_000).toISOString();
  const box = "mb-anna";
  const me = { name: "Anna Berg", email: "anna@mein-unternehmen.de" };
  const client = { name: "Petra Vogt", email: "p.vogt@stadt-beispiel.de" };
  const mailFolders = [
    ...["inbox", "sent", "drafts", "archive", "trash"].map((kind) => ({ id: `${box}:${kind}`, mailboxId: box, parentId: null, name: kind, kind, graph: { id: `g-${kind}` } })),
    { id: `${box}:f-proj`, mailboxId: box, parentId: null, name: "Projekte", kind: "doraduza", graph: { id: "g-proj" } },
    { id: `${box}:pf-p1`, mailboxId: box, parentId: `${box}:f-proj`, name: "26-001 Umbau Rathaus", kind: "project", projectId: "p1", graph: { id: "g-p1" } },
  ];
  const mail = (id, conversationId, h, over) => ({ id, mailboxId: box, folderId: `${box}:inbox`, conversationId, direction: "in", from: client, to: [me], subject: "", body: "", date: at(h), read: true, done: false, flagged: false, attachments: [], ...over });
  const mails = [
    mail("m-r1", "c-rathaus", 50, { subject: "Umbau Rathaus: Brandschutzplan", body: "Hallo Frau Berg,\n\nanbei der überarbeitete Brandschutzplan für das Erdgeschoss. Können Sie bis Freitag prüfen?\n\nViele Grüße\nPetra Vogt", attachments: [{ id: "att-1", name: "Brandschutz-EG.pdf", mime: "application/pdf", size: 482000 }], graph: { id: "gm-r1" } }),
    mail("m-r2", "c-rathaus", 30, { direction: "out", folderId: `${box}:sent`, from: me, to: [client], subject: "AW: Umbau Rathaus: Brandschutzplan", body: "Hallo Frau Vogt,\n\ndanke, ich sehe es mir bis Donnerstag an.\n\nAnna Berg", graph: { id: "gm-r2" } }),
    mail("m-r3", "c-rathaus", 3, { read: false, subject: "AW: Umbau Rathaus: Brandschutzplan", body: "Danke! Die Fluchtwegbreiten sind jetzt eingetragen, siehe Seite 2.", graph: { id: "gm-r3" } }),
    mail("m-k1", "c-kita", 26, { from: { name: "Jonas Keller", email: "jonas@mein-unternehmen.de" }, subject: "Kita Süd: Termin Bauausschuss", body: "Der Termin ist auf Dienstag 10 Uhr verschoben.", flagged: true }),
    mail("m-n1", "c-news", 80, { from: { name: "Baustoff Nord", email: "news@baustoff-nord.example" }, subject: "Neuheiten im März", body: "Unsere neuen Dämmstoffe im Überblick." }),
  ];
  return { mailboxes: [{ id: box, kind: "personal", name: "Anna Berg", address: me.email, ownerId: "u1" }], mailFolders, mails, conversations: { "c-rathaus": "p1" } };
}

// Project parent folders: a second base and nested groups on the main storage (p2 in
// "Hochbau › Schulen", p1 in "Hochbau", p5 on the added base).
export function folderRecords(lang = "de") {
  const en = lang === "en";
  const groups = [
    { id: "pg-e2e-hoch", baseId: "main", path: "Hochbau", name: en ? "Buildings" : "Hochbau", parentId: null },
    { id: "pg-e2e-schule", baseId: "main", path: "Hochbau/Schulen", name: en ? "Schools" : "Schulen", parentId: "pg-e2e-hoch" },
  ];
  const bases = [{ id: "pb-e2e", ownerId: "u1", label: en ? "Archive drive" : "Archivlaufwerk", storage: { kind: "network", site: "", library: "", path: "", url: "\\\\nas\\archiv" }, createdAt: new Date().toISOString() }];
  return { projectGroups: groups, projectBases: bases, places: { p1: { groupId: "pg-e2e-hoch" }, p2: { groupId: "pg-e2e-schule" }, p5: { baseId: "pb-e2e" } } };
}

export function workspaceState({ projects = 6, tasksPer = 5, extraTasks = 0, year = new Date().getFullYear() % 100, lang = "de", templates = false, folders = false, today = new Date() } = {}) {
  const now = today.toISOString();
  const local = LOCAL[lang] ?? LOCAL.de;
  const people = [
    { id: "u1", name: "Anna Berg", email: `anna@${local.domain}` },
    { id: "u2", name: "Jonas Keller", email: `jonas@${local.domain}` },
    { id: "u3", name: "Mira Stein", email: `mira@${local.domain}` },
  ];
  const doraduza = [];
  const buckets = [];
  const tasks = [];
  const fileRoots = [];
  const files = [];
  for (let i = 0; i < projects; i++) {
    const id = `p${i + 1}`;
    const number = i < 9999 ? `${year}-${String(i + 1).padStart(3, "0")}` : "";
    const name = i < local.names.length ? local.names[i] : `${local.project} ${i + 1}`;
    doraduza.push({
      id,
      number,
      name,
      icon: "folder-kanban",
      iconColor: COLORS[i % COLORS.length],
      createdAt: now,
      lastActivity: now,
      ownerId: people[i % 3].id,
      memberIds: [...new Set([people[i % 3].id, "u1"])],
      archived: false,
      variables: [
        { key: local.due.toLowerCase(), label: local.due, type: "date", value: day(10 + i) },
        ...(id === "p1" ? [{ key: "adresse", label: lang === "en" ? "Address" : "Adresse", type: "address", value: "Marktplatz 1, 80331 München" }] : []),
      ],
      roles: id === "p2" ? [{ key: "bauherr", label: "Bauherr", contactIds: ["c-e2e-1"], personIds: [], required: true }, { key: "statik", label: "Statik", contactIds: [], personIds: [], required: true }] : [],
      outlookFolderIds: [],
      links: { outlook: "owner", sharedMailbox: true, channel: true, notes: "notebook" },
    });
    WORKFLOW.forEach(([bname, kind, extra], j) => buckets.push({ id: `b${i + 1}-${j}`, projectId: id, name: lang === "en" ? WORKFLOW_EN[j] : bname, kind, order: j, ...extra }));
    if (i < 3) {
      fileRoots.push({ id: `root:${id}`, kind: "project", projectId: id, label: name });
      files.push({ id: `f${i}-in`, rootId: `root:${id}`, parentId: null, name: local.incoming, kind: "folder", createdAt: now, modifiedAt: now });
      files.push({ id: `f${i}-out`, rootId: `root:${id}`, parentId: null, name: local.outgoing, kind: "folder", createdAt: now, modifiedAt: now });
      files.push({ id: `f${i}-plan`, rootId: `root:${id}`, parentId: `f${i}-in`, name: "plan.txt", kind: "file", size: 5, createdAt: now, modifiedAt: now, content: { type: "text", text: "alt\n" } });
    }
    // the files screens: bytes stored by the screens themselves under these keys
    if (i === 0) {
      files.push({ id: "f0-plans", rootId: "root:p1", parentId: null, name: "Pläne", kind: "folder", createdAt: now, modifiedAt: now });
      for (const [fid, name, size] of [["pdf", "Lageplan.pdf", 2400], ["png", "Baustelle.png", 90000], ["docx", "Angebot 26-014.docx", 1800], ["zip", "Unterlagen.zip", 400]])
        files.push({ id: `f0-${fid}`, rootId: "root:p1", parentId: "f0-plans", name, kind: "file", size, createdAt: Date.now(), modifiedAt: Date.now(), content: { type: "blob", key: `blob:e2e-${fid}` } });
      files.push({ id: "f0-csv", rootId: "root:p1", parentId: "f0-plans", name: "Messpunkte.csv", kind: "file", size: 60, createdAt: now, modifiedAt: now, content: { type: "text", text: "Punkt;Rechts;Hoch;Höhe\n1;412345.10;5312345.20;281.40\n2;412360.55;5312351.05;281.95\n" } });
      for (const [fid, name, size] of [["eml", "Rückfrage Statik.eml", 900], ["tif", "Orthofoto.tif", 40000], ["dxf", "Grundriss.dxf", 1400], ["runs", "Messprotokoll.docx", 500000], ["cells", "Breite Tabelle.docx", 60000], ["rtf", "Langer Absatz.rtf", 15660000], ["lines", "Linienplan.pdf", 12000000]])
        files.push({ id: `f0-${fid}`, rootId: "root:p1", parentId: "f0-plans", name, kind: "file", size, createdAt: now, modifiedAt: now, content: { type: "blob", key: `blob:e2e-${fid}` } });
    }
  }
  // a personal storage that lives only in Microsoft 365, with a shared Word file (the share and
  // version screens)
  fileRoots.push({ id: "root:online", kind: "personal", ownerId: "u1", label: "OneDrive – Anna Berg", localPaths: {}, graph: { id: "g-root-online", extra: { driveId: "d-e2e" }, webUrl: "https://firma.sharepoint.test/personal/anna/Documents" } });
  const offer = lang === "en" ? "Quote town hall.docx" : "Angebot Rathaus.docx";
  files.push({
    id: "fo-offer", rootId: "root:online", parentId: null, name: offer, kind: "file", size: 48213, createdAt: now, modifiedAt: now, modifiedBy: "Anna Berg",
    graph: { id: "g-offer", etag: '"{g-offer},4"', extra: { driveId: "d-e2e" }, webUrl: `https://firma.sharepoint.test/personal/anna/Documents/${encodeURIComponent(offer)}` },
    links: [
      { id: "perm-view", type: "view", scope: "organization", url: "https://firma.sharepoint.test/:w:/g/personal/anna/EaB3xQ7kLmNpQ", at: new Date(now).toISOString() },
      { id: "perm-edit", type: "edit", scope: "anonymous", url: "https://firma.sharepoint.test/:w:/g/personal/anna/EcT9wR2hVbYzA", at: new Date(now).toISOString() },
    ],
  });
  linkNotes(doraduza);
  linkChat(doraduza);
  let n = 0;
  const addTask = (pi, j) => {
    const id = `t${++n}`;
    const bucket = j % 3 === 0 ? 1 : j % 3 === 1 ? 2 : 0;
    tasks.push({
      id,
      projectId: `p${pi + 1}`,
      bucketId: `b${pi + 1}-${bucket}`,
      title: `${local.task} ${n}`,
      notes: "",
      color: "default",
      assigneeIds: [people[j % 3].id],
      createdBy: "u1",
      createdAt: now,
      ...(j % 4 === 0 ? { due: day(j % 8 === 0 ? -2 : 3) } : {}),
      order: (j + 1) * 10,
      checklist: [],
      comments: [],
      attachments: [],
      history: [],
    });
  };
  for (let i = 0; i < projects; i++) for (let j = 0; j < tasksPer; j++) addTask(i, j);
  for (let k = 0; k < extraTasks; k++) addTask(k % projects, k);
  const mail = mailRecords(today);
  // the first project's channel and section carry its name, in the screen's language too
  const chat = chatRecords(today);
  const notes = notesRecords(now);
  for (const x of [...(chat.channels ?? []), ...(notes.sections ?? [])]) if ((x.id === "ch-p1" || x.id === "sec-p1") && doraduza[0]) x.name = doraduza[0].name;
  const tree = folders ? folderRecords(lang) : null;
  if (tree) for (const p of doraduza) Object.assign(p, tree.places[p.id] ?? {});
  return {
    ...(tree ? { projectGroups: tree.projectGroups, projectBases: tree.projectBases } : {}),
    version: 3,
    me: "u1",
    signedIn: true,
    company: { id: "co", name: local.company, domain: "", sharedMailboxId: "", teamName: "" },
    setup: { numberScheme: "{JJ}-{NNN}", ...(templates ? { docTemplatesFolder: "Vorlagen", editTemplates: "members" } : {}) },
    people,
    doraduza,
    buckets,
    tasks,
    fileRoots: templates ? [...fileRoots, { id: "company", kind: "company", label: local.company }] : fileRoots,
    files: templates ? [...files, ...wordFixture(now)] : files,
    mailboxes: mail.mailboxes,
    mailFolders: mail.mailFolders,
    mails: mail.mails,
    ...chat,
    // the calendar's events; the working time and activities are the time records'
    events: calendarRecords(today).events,
    ...timeFixture(today),
    contacts: contactsFixture(now),
    ...notes,
    templates: templates ? templatesFixture(now, lang) : [],
    sync: [],
    conversations: mail.conversations,
    timerMemory: null,
  };
}
