// The browser's sample variants built on the standard sample: without projects, a first start,
// a colleague joining, and the extremes for testing the views.
import { copyOf } from "../state/op";
import type { AppState } from "../state/store";
import { atDay, dueDay } from "./dates";
import { seedForApp } from "./seed";

type Bag = { id: string; [k: string]: any };

// The standard sample without projects and everything that hangs on them.
export function emptySeed(now = new Date()): AppState {
  return emptied(seedForApp("standard", undefined, now));
}

function emptied(s: AppState): AppState {
  const projectRoots = new Set(s.fileRoots.filter((r) => r.kind === "project").map((r) => r.id));
  const projectBooks = new Set(s.notebooks.filter((n) => n.scope === "project").map((n) => n.id));
  const goneSections = new Set(s.sections.filter((x) => projectBooks.has(x.notebookId) || x.projectId).map((x) => x.id));
  const channels = new Set(s.channels.filter((c) => c.kind !== "chat").map((c) => c.id));
  s.doraduza = [];
  s.buckets = [];
  s.tasks = [];
  s.fileRoots = s.fileRoots.filter((r) => !projectRoots.has(r.id));
  s.files = s.files.filter((f) => !projectRoots.has(f.rootId));
  const projectFolders = new Set(s.mailFolders.filter((f) => f.kind === "project").map((f) => f.id));
  s.mailFolders = s.mailFolders.filter((f) => !projectFolders.has(f.id));
  s.mails = s.mails.filter((m) => !m.templateSource);
  for (const m of s.mails) if (projectFolders.has(m.folderId)) m.folderId = `${m.mailboxId}:inbox`;
  s.conversations = {};
  s.channels = s.channels.filter((c) => !channels.has(c.id));
  s.chat = s.chat.filter((m) => !channels.has(m.channelId));
  s.notebooks = s.notebooks.filter((n) => !projectBooks.has(n.id));
  s.sections = s.sections.filter((x) => !goneSections.has(x.id));
  s.pages = s.pages.filter((p) => !goneSections.has(p.sectionId));
  s.activities = [];
  s.timerMemory = null;
  delete s.timeNotices;
  for (const e of s.events) delete e.projectId;
  for (const c of s.contacts) c.projectIds = [];
  for (const t of s.templates) delete t.budget;
  return s;
}

const FIRST_FOLDERS = ["01_Eingang", "02_Ausgang", "03_Messung", "04_Planung", "11_Dokumente"];

// "neu": the empty company seen by its director before the first setup; "beitritt": the standard
// company seen by a colleague who joins it.
export function seedFirstStart(kind: "neu" | "beitritt", now = new Date()): AppState {
  const s = seedForApp("standard", undefined, now);
  s.signedIn = false;
  const lead = s.people.find((p) => p.id === s.me);
  if (kind === "beitritt") {
    const others = s.people.filter((p) => p.id !== s.me);
    const roles = (p: Bag) => (p.msRoles as string[] | undefined) ?? [];
    const who = others.find((p) => !roles(p).includes("team-owner") && roles(p).includes("shared-mailbox-full-access")) ?? others[0];
    s.me = who.id;
    if (s.personalSetup && typeof s.personalSetup === "object") delete (s.personalSetup as Record<string, Bag>)[who.id];
    return s;
  }
  const firstFive = s.doraduza.filter((p) => !p.folderOnly).slice(0, 5);
  const lib = String(s.company.sharePointHost);
  const starts = firstFive.map((p) => {
    const name = `${p.number} ${p.name}`;
    return {
      id: `fc-start-${p.id}`,
      name,
      storage: { kind: "sharepoint", site: "Projekte", library: "Freigegebene Dokumente", path: name, url: `${lib}/sites/Projekte/Freigegebene%20Dokumente` },
      modifiedAt: p.createdAt,
      modifiedBy: lead?.id ?? "",
      folders: FIRST_FOLDERS.map((f) => ({ name: f })),
      files: [],
    };
  });
  const e = emptied(s);
  const director = e.people.find((p) => ((p.msRoles as string[] | undefined) ?? []).includes("global-admin"));
  if (director) {
    director.msRoles = (director.msRoles as string[]).filter((r) => r !== "global-admin");
    e.me = director.id;
  }
  delete e.setup;
  delete e.personalSetup;
  e.templates = [];
  e.folderCandidates = [...starts, ...((e.folderCandidates as unknown[] | undefined) ?? [])];
  return e;
}

// The standard sample with the extremes the views must bear.
export function edgeSeed(now = new Date()): AppState {
  const s = seedForApp("standard", undefined, now);
  const created = atDay(-5, "09:00", now);
  const base = s.doraduza[0];
  const project = (id: string, number: string, name: string, more: Record<string, any> = {}): Bag => ({
    ...copyOf(base),
    id,
    number,
    name,
    createdAt: created,
    lastActivity: created,
    ownerId: s.me,
    memberIds: [s.me],
    variables: [],
    roles: [],
    outlookFolderIds: [],
    links: { outlook: "none", sharedMailbox: false, channel: false, notes: "none" },
    teamsChannelId: undefined,
    notebookId: undefined,
    budget: undefined,
    ...more,
  });
  s.templates.push({ id: "tpl-leer", name: "Leer", description: "", icon: "file", version: 1, active: true, createdAt: created, createdBy: s.me, folders: [], buckets: [], tasks: [], variables: [], roles: [], mailDrafts: [] });
  s.people.push({ id: "u-ohne", name: "Ohne Adresse", initials: "OA", email: "", title: "", msRoles: ["team-member"] });
  s.contacts.push({ id: "c-edge-1", name: "Kontakt ohne E-Mail", emails: [], phones: ["+49 30 1234567"], status: "confirmed", projectIds: [], source: "manual", createdAt: created });
  s.contacts.push({ id: "c-edge-2", name: "Łukasz Żółć 王小明 Ἀθηνᾶ", organization: "Ingeniería Müller-Østergård", emails: ["lukasz@example.pl"], phones: [], status: "confirmed", projectIds: [], source: "manual", createdAt: created });
  s.doraduza.push(project("p-edge-nothing", "", "Projekt ohne alles"));
  s.doraduza.push(project("p-edge-leer", "27-000", "Aus leerer Vorlage", { templateId: "tpl-leer", templateVersion: 1 }));
  s.doraduza.push(project("p-edge-long", "27-000-XL-2026-ÄNDERUNG-NACHTRAG", "Neubau eines Wohn- und Geschäftshauses mit Tiefgarage, Gewerbeeinheiten im Erdgeschoss und begrüntem Dach an der Kreuzung Hauptstraße / Bahnhofstraße"));
  s.tasks.push({ ...copyOf(s.tasks[0]), id: "task-edge-lost", bucketId: "bucket-gibt-es-nicht", title: "Aufgabe in einem Status, den es nicht gibt", completedAt: undefined });
  const box = s.mailboxes[0].id;
  const mail = (id: string, subject: string, body: string): Bag => ({ ...copyOf(s.mails.find((m) => m.mailboxId === box && m.direction === "in")!), id, conversationId: `conv-${id}`, folderId: `${box}:inbox`, subject, body, attachments: [], date: atDay(-1, "12:00", now) });
  s.mails.push(mail("m-edge-nosubject", "", "Eine Mail ohne Betreff."));
  s.mails.push(mail("m-edge-long", "Sehr langer Betreff ".repeat(20).trim(), "Ein sehr langer Text. ".repeat(800)));
  s.events.push({ id: "ev-edge-zero", ownerId: s.me, title: "Termin ohne Dauer", start: atDay(1, "10:00", now), end: atDay(1, "10:00", now), allDay: false, response: "accepted", isOrganizer: true });
  s.events.push({ id: "ev-edge-twodays", ownerId: s.me, title: "Zweitägige Messe", start: atDay(2, "00:00", now), end: atDay(4, "00:00", now), allDay: true, response: "accepted", isOrganizer: true });
  for (let i = s.doraduza.length + 1; i <= 200; i++) {
    const pos = String(i).padStart(3, "0");
    s.doraduza.push(project(`p-bulk-${pos}`, i % 17 === 0 ? "" : `27-${pos}`, `Sammelprojekt ${pos}`, { ownerId: i % 5 === 0 ? "" : s.me, archived: i % 11 === 0, variables: [{ key: "abgabe", label: "Abgabe", type: "date", value: dueDay(i % 60, now) }] }));
  }
  return s;
}
