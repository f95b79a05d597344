// The load-test sample: the standard company grown to the sizes of a large office, every record
// drawn by Mulberry32 from one seed so that each generation is the same.
import { currentLanguage, flavourTexts, withLanguage, type Lang } from "../frame/texts/texte";
import { nextTurn } from "../state/snapshot";
import type { AppState } from "../state/store";
import { draftStatuses } from "../model/tasks/statuses";
import { atDay, dueDay } from "./dates";
import { placeGrossRoots } from "./grossDisk";
import { seedForApp } from "./seed";
import { sampleText, withCatalogue } from "./text";

export const GROSS = { projects: 300, people: 20, mails: 30_000, tasks: 8_000, events: 15_000, contacts: 3_000, pages: 2_000, chat: 20_000, files: 200_000 };

export function mulberry32(seed = 20261112): () => number {
  let a = seed | 0;
  return () => {
    a = (a + 1831565813) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const FIRST = ["Anna", "Ben", "Carla", "David", "Eva", "Finn", "Greta", "Hanna", "Ida", "Jan", "Kai", "Lea", "Max", "Nora", "Ole", "Pia", "Rosa", "Sven", "Tara", "Uwe"];
const LAST = ["Bauer", "Fischer", "Graf", "Horn", "Keller", "Lorenz", "Möller", "Peters", "Schmitt", "Wagner"];
const WORD_LIST = ["Neubau", "Teilung", "Absteckung", "Einmessung", "Bestand", "Lageplan", "Grenze", "Kanal", "Brücke", "Wohnpark"];
const PLACES = ["Am Hang", "Lindenweg", "Kirchplatz", "Mühlbach", "Waldrand", "Uferstraße", "Schulgasse", "Bahnhof", "Markt", "Riedweg"];

// In the standard sample's language: its records' texts through the same catalogue (places stay German).
export function seedGross(now = new Date()): AppState {
  const { s, step } = growing(now);
  while (!step().done);
  return s;
}

// The same sample made in slices of about 8 ms with the page's turn between them: made in one
// piece it holds the page for a second on a slow machine.
export async function seedGrossInSlices(now = new Date(), turn: () => Promise<void> = nextTurn, lang?: Lang): Promise<AppState> {
  const { s, step } = lang ? withLanguage(lang, () => growing(now)) : growing(now);
  for (;;) {
    const t0 = performance.now();
    while (performance.now() - t0 < 8) if (step().done) return s;
    await turn();
  }
}

function growing(now: Date): { s: AppState; step: () => IteratorResult<void> } {
  const s = seedForApp("standard", undefined, now);
  const lang = currentLanguage();
  const catalogue = lang === "de" || s.demoLang !== lang ? null : (flavourTexts("standard", lang) ?? null);
  const steps = grow(s, now);
  return { s, step: () => withCatalogue(catalogue, () => steps.next()) };
}

const G = (text: string) => sampleText(text, "gross");
// A text made of parts as one flat string. A template literal's text stays a tree of its parts
// (three or four objects per name instead of one), and the collector walks each of them at every
// full pause: 200,000 file names and 100,000 other texts of this sample.
const flat = (...parts: (string | number)[]): string => parts.join("");
// One shared empty list for every record's empty lists (110,000 of them), frozen: a change copies
// it as it copies any list of the state.
const NONE: never[] = Object.freeze([]) as never[];
// records made between two looks at the clock
const BATCH = 500;

function* grow(s: AppState, now: Date): Generator<void, void> {
  const WORDS = WORD_LIST.map(G);
  const r = mulberry32();
  const pick = <T>(list: readonly T[]): T => list[Math.floor(r() * list.length)];
  const day = (from: number, to: number) => Math.floor(from + r() * (to - from));
  const time = () => `${String(day(7, 18)).padStart(2, "0")}:${pick(["00", "15", "30", "45"])}`;
  const domain = s.company.domain;
  for (let i = s.people.length; i < GROSS.people; i++) {
    const name = `${FIRST[i]} ${pick(LAST)}`;
    s.people.push({ id: `u-g${i}`, name, initials: name.split(" ").map((w) => w[0]).join(""), email: `${name.split(" ").join(".").toLowerCase()}@${domain}`, title: G("Mitarbeiter"), msRoles: ["team-member"] });
  }
  const template = s.doraduza.find((p) => p.templateId === "tpl-vermessung")!;
  const firstGrown = s.doraduza.length;
  for (let i = s.doraduza.length; i < GROSS.projects; i++) {
    const id = `p-g${i}`;
    const at = atDay(-day(1, 700), "09:00", now);
    s.doraduza.push({ ...structuredClone(template), id, number: `${25 + (i % 2)}-${String(200 + i).padStart(3, "0")}`, name: `${pick(WORDS)} ${pick(PLACES)} ${i}`, createdAt: at, lastActivity: at, ownerId: pick(s.people).id, archived: r() < 0.2, outlookFolderIds: [], teamsChannelId: undefined, notebookId: undefined, budget: undefined });
    s.fileRoots.push({ id: `root:${id}`, kind: "project", projectId: id, label: s.doraduza[i].name });
    // the statuses its template gives, as a project made from it has them
    s.buckets.push(...draftStatuses(s, id));
  }
  const projects = s.doraduza;
  const statusesOf = new Map<string, string[]>();
  for (const b of s.buckets) statusesOf.set(b.projectId, [...(statusesOf.get(b.projectId) ?? []), b.id]);
  // the grown tasks across the grown projects, the standard ones keeping their own
  const grown = projects.slice(firstGrown);
  for (let i = s.tasks.length; i < GROSS.tasks; i++) {
    if (i % BATCH === 0) yield;
    const p = pick(grown);
    s.tasks.push({ id: `task-g${i}`, projectId: p.id, bucketId: pick(statusesOf.get(p.id)!), title: flat(G(pick(["Plan prüfen", "Messung", "Abstimmung", "Rechnung", "Bericht"])), " ", i), notes: "", color: "default", assigneeIds: [pick(s.people).id], createdBy: s.me, createdAt: atDay(-day(1, 300), "10:00", now), ...(r() < 0.4 ? { due: dueDay(day(-20, 60), now) } : {}), order: i * 10, checklist: NONE, comments: NONE, attachments: NONE, history: NONE });
  }
  for (let i = s.contacts.length; i < GROSS.contacts; i++) {
    if (i % BATCH === 0) yield;
    const name = flat(pick(FIRST), " ", pick(LAST));
    s.contacts.push({ id: `c-g${i}`, name, emails: [flat(name.split(" ").join(".").toLowerCase(), ".", i, "@kunde.example.de")], phones: NONE, status: "confirmed", projectIds: r() < 0.5 ? [pick(projects).id] : [], source: "manual", createdAt: atDay(-day(30, 900), "10:00", now) });
  }
  const box = s.mailboxes[0];
  // texts every mail of the box or of one conversation has, made once
  const inbox = `${box.id}:inbox`;
  const body = G("Guten Tag,\n\nbitte um kurze Rückmeldung.\n\nViele Grüße");
  let conv = "";
  for (let i = s.mails.length; i < GROSS.mails; i++) {
    if (i % BATCH === 0) yield;
    const c = s.contacts[Math.floor(r() * s.contacts.length)];
    if (i === s.mails.length || i % 3 === 0) conv = `conv-g${Math.floor(i / 3)}`;
    s.mails.push({ id: `m-g${i}`, mailboxId: box.id, folderId: inbox, conversationId: conv, direction: "in", from: { name: c.name, email: c.emails[0] ?? "" }, to: [{ name: box.name, email: box.address }], subject: flat(pick(WORDS), " ", pick(PLACES), ": ", G("Rückfrage"), " ", Math.floor(i / 3)), body, date: atDay(-day(0, 500), time(), now), read: r() < 0.9, done: false, flagged: r() < 0.03, attachments: NONE });
  }
  for (let i = s.events.length; i < GROSS.events; i++) {
    if (i % BATCH === 0) yield;
    const d = day(-400, 200);
    const start = time();
    s.events.push({ id: `ev-g${i}`, ownerId: pick(s.people).id, title: flat(G(pick(["Ortstermin", "Besprechung", "Abgabe", "Telefonat"])), " ", pick(PLACES)), start: atDay(d, start, now), end: atDay(d, `${String(Number(start.slice(0, 2)) + 1).padStart(2, "0")}${start.slice(2)}`, now), allDay: false, response: "accepted", isOrganizer: true, ...(r() < 0.5 ? { projectId: pick(projects).id } : {}) });
  }
  const sections = s.sections.map((x) => x.id);
  for (let i = s.pages.length; i < GROSS.pages; i++) {
    if (i % BATCH === 0) yield;
    const at = atDay(-day(0, 600), "10:00", now);
    s.pages.push({ id: `pg-g${i}`, sectionId: pick(sections), title: flat(G("Notiz"), " ", i), blocks: [{ id: `pg-g${i}-1`, type: "p", text: flat(pick(WORDS), " ", pick(PLACES)) }], createdAt: at, updatedAt: at, updatedBy: s.me, order: i });
  }
  const channels = s.channels.map((c) => c.id);
  for (let i = s.chat.length; i < GROSS.chat; i++) {
    if (i % BATCH === 0) yield;
    s.chat.push({ id: `msg-g${i}`, channelId: pick(channels), authorId: pick(s.people).id, text: flat(G(pick(["Passt", "Erledigt", "Bitte prüfen", "Bin unterwegs"])), " (", i, ")"), at: atDay(-day(0, 300), time(), now), reactions: NONE, attachments: NONE });
  }
  const roots = s.fileRoots.filter((x) => x.kind === "project").map((x) => x.id);
  const nowMs = now.getTime();
  for (let i = s.files.length; i < GROSS.files; i++) {
    if (i % BATCH === 0) yield;
    const at = nowMs - day(0, 900) * 86_400_000;
    s.files.push({ id: `f-g${i}`, rootId: pick(roots), parentId: null, name: flat(G(pick(["Plan", "Foto", "Protokoll", "Messung"])), " ", i, ".", pick(["pdf", "jpg", "csv", "dwg"])), kind: "file", size: day(1_000, 9_000_000), createdAt: at, modifiedAt: at, trashedAt: null, content: { type: "generated", preview: "pdf", seed: i, title: flat(G("Datei"), " ", i) } });
  }
  // every root has its folder on the browser's demo disk
  placeGrossRoots(s);
  s.demoFlavor = "gross";
}
