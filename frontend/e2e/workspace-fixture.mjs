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

export function workspaceState({ projects = 6, tasksPer = 5, extraTasks = 0, year = new Date().getFullYear() % 100 } = {}) {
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
      roles: [],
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
    ...calendarRecords(),
    contacts: [],
    ...notesRecords(now),
    templates: [],
    sync: [],
    conversations: {},
    timerMemory: null,
  };
}
