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
const NAMES = ["Umbau Rathaus", "Neubau Kita Süd", "Sanierung Hallenbad", "Brücke Mühlweg", "Feuerwache Nord", "Gewerbepark West", "Schule am Hang", "Bibliothek Altstadt"];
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
function timeFixture() {
  const at = (daysAgo, h, m = 0) => {
    const d = new Date();
    d.setDate(d.getDate() - daysAgo);
    d.setHours(h, m, 0, 0);
    return d.toISOString();
  };
  const work = [];
  const activities = [];
  for (let k = 1; k <= 6; k++) {
    work.push({ id: `work-e2e-${k}a`, userId: "u1", start: at(k, 8), end: at(k, 12), closedBy: "pause" });
    work.push({ id: `work-e2e-${k}b`, userId: "u1", start: at(k, 12, k % 2 ? 20 : 45), end: at(k, 16, 30), closedBy: "out" });
    activities.push({ id: `act-e2e-${k}a`, userId: "u1", workIntervalId: `work-e2e-${k}a`, projectId: `p${(k % 3) + 1}`, start: at(k, 8), end: at(k, 11, 30) });
    activities.push({ id: `act-e2e-${k}b`, userId: "u1", workIntervalId: `work-e2e-${k}b`, projectId: k % 2 ? "" : "p1", start: at(k, 13), end: at(k, 16) });
  }
  const since = new Date(Date.now() - 50 * 60_000).toISOString();
  work.push({ id: "work-e2e-u2", userId: "u2", start: since });
  activities.push({ id: "act-e2e-u2", userId: "u2", workIntervalId: "work-e2e-u2", projectId: "p1", start: since });
  work.push({ id: "work-e2e-u3", userId: "u3", start: since });
  return { work, activities };
}

function templatesFixture(now) {
  const folders = [{ name: "01 Planung", children: [{ name: "Entwürfe", children: [] }] }, { name: "02 Verträge", children: [] }];
  return [
    { id: "tpl-e2e-1", name: "Vermessung", description: "Lage- und Höhenplan mit Abstecken", icon: "ruler", iconColor: "blue", version: 3, createdAt: now, createdBy: "u1", active: true, folders, buckets: [], tasks: [{ title: "Angebot f{projekt.nummer}", bucket: 0, checklist: [] }], variables: [{ key: "ort", label: "Ort", type: "text", value: "" }], roles: [], mailDrafts: [] },
    { id: "tpl-e2e-2", name: "Bauleitung", description: "Ausschreibung bis Abnahme", icon: "hard-hat", iconColor: "orange", version: 1, createdAt: now, createdBy: "u2", active: false, folders: [], buckets: [], tasks: [], variables: [], roles: [], mailDrafts: [{ to: "", subject: "Start f{project.name}", body: "" }] },
  ];
}

export function workspaceState({ projects = 6, tasksPer = 5, extraTasks = 0, year = new Date().getFullYear() % 100, templates = false } = {}) {
  const now = new Date().toISOString();
  const people = [
    { id: "u1", name: "Anna Berg", email: "anna@mein-unternehmen.de" },
    { id: "u2", name: "Jonas Keller", email: "jonas@mein-unternehmen.de" },
    { id: "u3", name: "Mira Stein", email: "mira@mein-unternehmen.de" },
  ];
  const doraduza = [];
  const buckets = [];
  const tasks = [];
  const fileRoots = [];
  const files = [];
  for (let i = 0; i < projects; i++) {
    const id = `p${i + 1}`;
    const number = i < 9999 ? `${year}-${String(i + 1).padStart(3, "0")}` : "";
    const name = i < NAMES.length ? NAMES[i] : `Projekt ${i + 1}`;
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
      variables: [{ key: "abgabe", label: "Abgabe", type: "date", value: day(10 + i) }],
      roles: id === "p2" ? [{ key: "bauherr", label: "Bauherr", contactIds: ["c-e2e-1"], personIds: [], required: true }, { key: "statik", label: "Statik", contactIds: [], personIds: [], required: true }] : [],
      outlookFolderIds: [],
      links: { outlook: "owner", sharedMailbox: true, channel: true, notes: "notebook" },
    });
    WORKFLOW.forEach(([bname, kind, extra], j) => buckets.push({ id: `b${i + 1}-${j}`, projectId: id, name: bname, kind, order: j, ...extra }));
    if (i < 3) {
      fileRoots.push({ id: `root:${id}`, kind: "project", projectId: id, label: name });
      files.push({ id: `f${i}-in`, rootId: `root:${id}`, parentId: null, name: "Eingang", kind: "folder", createdAt: now, modifiedAt: now });
      files.push({ id: `f${i}-out`, rootId: `root:${id}`, parentId: null, name: "Ausgang", kind: "folder", createdAt: now, modifiedAt: now });
      files.push({ id: `f${i}-plan`, rootId: `root:${id}`, parentId: `f${i}-in`, name: "plan.txt", kind: "file", size: 5, createdAt: now, modifiedAt: now, content: { type: "text", text: "alt\n" } });
    }
  }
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
      title: `Aufgabe ${n}`,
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
  return {
    version: 3,
    me: "u1",
    signedIn: true,
    company: { id: "co", name: "Mein Unternehmen", domain: "", sharedMailboxId: "", teamName: "" },
    setup: { numberScheme: "{JJ}-{NNN}" },
    people,
    doraduza,
    buckets,
    tasks,
    fileRoots,
    files,
    mailboxes: [],
    mailFolders: [],
    mails: [],
    ...chatRecords(),
    events: [],
    ...timeFixture(),
    contacts: contactsFixture(now),
    ...notesRecords(now),
    templates: templates ? templatesFixture(now) : [],
    sync: [],
    conversations: {},
    timerMemory: null,
  };
}
