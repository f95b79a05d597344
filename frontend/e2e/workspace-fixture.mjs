// A small workspace for the view tests, the screenshots and the benchmark: people, projects
// with the default statuses, tasks, and a project folder with an incoming folder.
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
    // the files screens: bytes stored by the screens themselves under these keys
    if (i === 0) {
      files.push({ id: "f0-plans", rootId: "root:p1", parentId: null, name: "Pläne", kind: "folder", createdAt: now, modifiedAt: now });
      for (const [fid, name, size] of [["pdf", "Lageplan.pdf", 2400], ["png", "Baustelle.png", 90000], ["docx", "Angebot 26-014.docx", 1800], ["zip", "Unterlagen.zip", 400]])
        files.push({ id: `f0-${fid}`, rootId: "root:p1", parentId: "f0-plans", name, kind: "file", size, createdAt: Date.now(), modifiedAt: Date.now(), content: { type: "blob", key: `blob:e2e-${fid}` } });
      files.push({ id: "f0-csv", rootId: "root:p1", parentId: "f0-plans", name: "Messpunkte.csv", kind: "file", size: 60, createdAt: now, modifiedAt: now, content: { type: "text", text: "Punkt;Rechts;Hoch;Höhe\n1;412345.10;5312345.20;281.40\n2;412360.55;5312351.05;281.95\n" } });
    }
  }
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
    channels: [],
    chat: [],
    events: [],
    work: [],
    activities: [],
    contacts: [],
    notebooks: [],
    sections: [],
    pages: [],
    templates: [],
    sync: [],
    conversations: {},
    timerMemory: null,
  };
}
