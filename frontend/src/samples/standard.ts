// The standard sample: a surveying office built step by step through the areas' own operations,
// so that statuses, tasks, folders, channels and notebooks come out as a user would get them.
import { openChatOp, sendMessageOp, toggleReactionOp } from "../model/chat/ops";
import { createEvent } from "../model/calendar/ops";
import { regionOf } from "../model/calendar/records";
import { createContactOp, dismissSuggestionOp, learnContactsOp } from "../model/contacts/ops";
import { assignProjectOp, moveToFolderOp } from "../model/mail/ops";
import { shareMailOp } from "../model/mail/share";
import { makeMail } from "../model/mail/records";
import { objectName } from "../model/projects/names";
import { createPageOp } from "../model/notes/ops";
import { createProjectOp } from "../model/projects/ops";
import { companyAddress, projectRootId, type FolderTree } from "../model/projects/records";
import { mimeOf } from "../model/files/records";
import { assignOp, checklistOp, createTaskOp, moveTaskOp, setDueOp, setExternalsOp, updateTaskOp } from "../model/tasks/ops";
import type { Op, OpResult } from "../state/op";
import { emptyState, type AppState, type Rec } from "../state/store";

type Bag = Record<string, any>;
import { atDay, dated, dueDay, sampleBase, workdayOffset } from "./dates";
import { addHistory } from "./history";
import { removed, sampleText as S } from "./text";
import { compareText } from "../frame/dates/format";
import { holidayOn } from "../frame/dates/holidays";

// ---- the folder tree ---------------------------------------------------------------------------

const TREE: [string, string[]?][] = [
  ["01_Eingang"],
  ["02_Ausgang"],
  ["03_Messung", ["Absteckdaten", "Messprotokolle", "Bestandsaufnahme"]],
  ["04_Planung", ["Bestandsplan", "Lageplan", "Teilungsplan", "Katasterauszüge"]],
  ["05_Prüfung", ["Reservierungen", "Fortführungsnachweis", "Flächenberechnung", "Fortführungsriss", "Eigentümernachweis", "Beanstandungen"]],
  ["06_Abgabe", ["Teilungsanzeige", "Abgabe VA", "FN-Bekanntgabe", "Beanstandungen VA"]],
  ["07_Bilder"],
  ["08_Rechnung", ["Rechnungsentwurf", "Rechnungen"]],
  ["09_Software", ["Tachymeter", "GNSS", "CAD", "Auswertung", "Punktwolke", "Fortführung"]],
  ["10_Export", ["99_Alt"]],
  ["11_Dokumente"],
  ["12_KI"],
  ["99_Alt"],
];

// The standard folder tree of a surveying project; a name the catalogue turns into "-" is left out.
export function harmonizedFolders(): FolderTree[] {
  const name = (n: string) => S(n, "folder");
  return TREE.filter(([n]) => !removed(n, "folder")).map(([n, kids]) => ({
    name: name(n),
    ...(kids ? { children: kids.filter((k) => !removed(k, "folder")).map((k) => ({ name: name(k) })) } : {}),
  }));
}

// ---- the builder -------------------------------------------------------------------------------

export interface Builder {
  s: AppState;
  now: Date;
  base: Date;
  run<I, R extends OpResult>(op: Op<I, R>, input: I, at?: string | Date, who?: string): R;
  uid(prefix: string): string;
}

export function builder(now: Date): Builder {
  let n = 0;
  const s = emptyState();
  const uid = (prefix: string) => `${prefix}-s${(++n).toString(36)}`;
  return {
    s,
    now,
    base: sampleBase(now),
    uid,
    run(op, input, at = now, who = s.me) {
      const r = op.perform(s, input, { now: new Date(at), me: who, uid, mode: "demo" });
      if (!r.ok) throw new Error(`Beispieldaten: ${op.name}${r.reason ? `: ${r.reason}` : ""}`);
      return r;
    },
  };
}

const L = (t: string) => S(t, "local");
const wordsOf = (name: string) => name.split(/\s+/).filter(Boolean);
const firstName = (name: string) => wordsOf(name)[0].toLowerCase();

// ---- 1. company and people ---------------------------------------------------------------------

const PEOPLE: { name: string; title: string; roles: string[]; project: boolean; phone: string }[] = [
  { name: "Jana Albrecht", title: "Projektleitung", roles: ["team-owner", "shared-mailbox-full-access", "shared-mailbox-send-as"], project: true, phone: "+49 7031 46820-12" },
  { name: "Tobias Brandt", title: "Vermessungstechniker", roles: ["team-member", "shared-mailbox-full-access"], project: true, phone: "+49 7031 46820-14" },
  { name: "Lukas Meier", title: "Außendienst", roles: ["team-member"], project: true, phone: "+49 171 4482016" },
  { name: "Sabine Roth", title: "Büro und Abrechnung", roles: ["team-member", "shared-mailbox-full-access", "shared-mailbox-send-as", "exchange-admin"], project: false, phone: "+49 7031 46820-10" },
  { name: "Martin Kessler", title: "Geschäftsführer, ÖbVI", roles: ["global-admin", "team-owner", "shared-mailbox-full-access", "shared-mailbox-send-as"], project: false, phone: "+49 7031 46820-11" },
];

export interface Ids {
  lead: string;
  tech: string;
  field: string;
  office: string;
  director: string;
  domain: string;
  box: (personId: string) => string;
}

function company(b: Builder): Ids {
  const s = b.s;
  const domain = L("kessler-vermessung.de");
  const british = L("DE") !== "DE";
  s.company = {
    id: "co",
    name: S("Kessler Vermessung", "local"),
    domain,
    sharedMailboxId: "mb-info",
    teamName: "Tolvenar Doraduza",
    address: companyAddress(british ? L("Bahnhofstraße 14, 71063 Sindelfingen") : "Bahnhofstraße 14, 71063 Sindelfingen", L("DE")),
    country: L("DE"),
    sharePointHost: `https://${domain.split(".")[0]}.sharepoint.com`,
  };
  s.people = PEOPLE.map((p) => {
    const name = L(p.name);
    return {
      id: `u-${firstName(name)}`,
      name,
      initials: wordsOf(name).map((w) => w[0].toUpperCase()).join(""),
      email: `${wordsOf(name).join(".").toLowerCase()}@${domain}`,
      title: S(p.title, "title"),
      phone: L(p.phone),
      msRoles: [...p.roles],
    };
  });
  const [lead, tech, field, office, director] = s.people.map((p) => p.id);
  s.me = lead;
  s.signedIn = true;
  return { lead, tech, field, office, director, domain, box: (id) => `mb-${id.slice(2)}` };
}

// ---- 2. setup, personal setups and devices -------------------------------------------------------

function setup(b: Builder, ids: Ids): void {
  const { s, now, base } = b;
  const british = L("DE") !== "DE";
  s.setup = {
    shareProjectMails: true,
    completedAt: atDay(-120, "10:15", now),
    completedBy: ids.director,
    consentAt: atDay(-120, "10:12", now),
    consentBy: ids.director,
    teamNotebookId: "nb-company",
    createDoraduza: "members",
    editTemplates: "owners",
    kindLabels: { waiting: S("Wartet extern", "bucket") },
    numberScheme: "{JJ}-{NNN}",
    folders: [{ name: S("01_Eingang", "folder") }, { name: S("02_Ausgang", "folder") }],
    region: british ? { country: "custom", breaks: [{ afterHours: 6, minutes: 20 }] } : { country: "DE" },
    currency: L("EUR"),
    modules: {},
  };
  // one entry per person, keyed by the person's id
  s.personalSetup = Object.fromEntries(PEOPLE.map((p, i) => {
    const id = s.people[i].id;
    const full = p.roles.includes("shared-mailbox-full-access");
    return [id, {
      id,
      personId: id,
      completedAt: atDay(-100 - i * 5, "09:00", now),
      oneDriveConfirmed: true,
      mailboxes: [ids.box(id), ...(full ? ["mb-info"] : [])],
      calendars: [id],
      timeTracking: { on: p.project },
      timeClock: { on: p.project },
    }];
  }));
  const seen = (days: number, hhmm: string) => Date.parse(atDay(days, hhmm, base));
  const projectsLib = (dev: string) => [{ url: `${s.company.sharePointHost}/sites/Projekte/Freigegebene%20Dokumente`, localPath: dev }];
  s.devices = [
    { id: "dev-jana-pc", userId: ids.lead, name: "BUERO-PC-01", platform: "windows", syncs: projectsLib("C:\\Users\\jana\\Kessler Vermessung\\Projekte - Dokumente"), lastSeen: seen(0, "08:05") },
    { id: "dev-tobias-pc", userId: ids.tech, name: "BUERO-PC-02", platform: "windows", syncs: projectsLib("C:\\Users\\tobias\\Kessler Vermessung\\Projekte - Dokumente"), lastSeen: seen(0, "07:48") },
    { id: "dev-martin-mac", userId: ids.director, name: "MacBook Martin", platform: "mac", syncs: projectsLib("/Users/martin/Library/CloudStorage/Kessler Vermessung/Projekte - Dokumente"), lastSeen: seen(-1, "17:20") },
    { id: "dev-jana-nb", userId: ids.lead, name: "NB-JANA", platform: "windows", syncs: [], lastSeen: seen(-3, "19:02") },
    { id: "dev-lukas-phone", userId: ids.field, name: "iPhone Lukas", platform: "ios", syncs: [], lastSeen: seen(0, "07:31") },
    { id: "dev-tablet", userId: ids.field, name: S("Feldtablet", "title"), platform: "android", syncs: [], lastSeen: seen(-2, "15:40") },
  ];
}

// ---- 3. mailboxes ------------------------------------------------------------------------------

const FOLDERS: [string, string][] = [
  ["inbox", "Posteingang"],
  ["drafts", "Entwürfe"],
  ["sent", "Gesendet"],
  ["archive", "Archiv"],
  ["trash", "Gelöschte Elemente"],
  ["doraduza", "Projekte"],
];
const CATEGORIES: [string, string][] = [
  ["Rechnung", "preset4"],
  ["Behörde", "preset7"],
  ["Termin", "preset1"],
  ["Wichtig", "preset0"],
  ["Warten auf Antwort", "preset3"],
  ["Privat", "preset8"],
];

export function mailboxes(b: Builder, ids: Ids): void {
  const s = b.s;
  const hours = { daysOfWeek: ["monday", "tuesday", "wednesday", "thursday", "friday"], startTime: "08:00", endTime: "16:30" };
  const categories = CATEGORIES.map(([n, color]) => ({ displayName: S(n, "category"), color }));
  const personal = s.people.map((p) => ({ id: ids.box(p.id), kind: "personal", name: p.name, address: p.email, ownerId: p.id, workingHours: hours, categories }));
  // my own mailbox first, then the shared one
  const boxes = [personal[0], { id: "mb-info", kind: "shared", name: s.company.name, address: `info@${ids.domain}`, categories }, ...personal.slice(1)];
  s.mailboxes = boxes;
  for (const box of boxes)
    for (const [kind, name] of FOLDERS) s.mailFolders.push({ id: `${box.id}:${kind}`, mailboxId: box.id, parentId: null, name: S(name), kind });
}

// ---- 4. contacts -------------------------------------------------------------------------------

const CONTACTS: { key: string; name: string; organization: string; jobTitle: string; email: string; phone: string; address: string; personal?: boolean }[] = [
  { key: "client", name: "Heinz Vogel", organization: "Vogel Wohnbau GmbH", jobTitle: "Geschäftsführer", email: "h.vogel@vogel-wohnbau.de", phone: "+49 7031 22841", address: "Sonnenhalde 3, 71065 Sindelfingen" },
  { key: "architect", name: "Claudia Winter", organization: "Winter Architekten", jobTitle: "Architektin", email: "winter@winter-architekten.de", phone: "+49 711 6402218", address: "Rotebühlstraße 88, 70178 Stuttgart" },
  { key: "authority", name: "Petra Scholz", organization: "Landesamt für Geoinformation", jobTitle: "Sachbearbeiterin Fortführung", email: "petra.scholz@lgl.example.de", phone: "+49 711 95980-431", address: "Büchsenstraße 54, 70174 Stuttgart" },
  { key: "buildingOffice", name: "Frank Neumann", organization: "Stadt Sindelfingen, Baurechtsamt", jobTitle: "Sachgebietsleiter", email: "frank.neumann@sindelfingen.example.de", phone: "+49 7031 94-512", address: "Rathausplatz 1, 71063 Sindelfingen" },
  { key: "developer", name: "Sandra Krüger", organization: "Krüger Bauträger GmbH", jobTitle: "Projektentwicklung", email: "s.krueger@krueger-bautraeger.de", phone: "+49 7152 33019", address: "Leonberger Straße 21, 71229 Leonberg" },
  { key: "notary", name: "Dr. Andreas Hoffmann", organization: "Notariat Hoffmann", jobTitle: "Notar", email: "kanzlei@notar-hoffmann.de", phone: "+49 7031 81640", address: "Marktplatz 7, 71032 Böblingen" },
  { key: "utility", name: "Michael Berger", organization: "Stadtwerke Sindelfingen", jobTitle: "Netzdokumentation", email: "m.berger@stadtwerke-sifi.example.de", phone: "+49 7031 6101-270", address: "Rudolf-Diesel-Straße 28, 71065 Sindelfingen" },
  { key: "owner", name: "Gerhard Lang", organization: "", jobTitle: "Eigentümer", email: "gerhard.lang@posteo.example.de", phone: "+49 7031 804417", address: "Uferbogen 12, 71063 Sindelfingen" },
  { key: "builder", name: "Stefan Wolf", organization: "Wolf Hochbau GmbH", jobTitle: "Bauleiter", email: "wolf@wolf-hochbau.de", phone: "+49 160 9137752", address: "Industriestraße 40, 71069 Sindelfingen" },
  { key: "farmer", name: "Josef Huber", organization: "Hof Huber", jobTitle: "Landwirt", email: "huberhof@t-online.example.de", phone: "+49 7034 6672", address: "Riedweg 5, 71131 Jettingen", personal: true },
  { key: "engineer", name: "Birgit Schneider", organization: "Ingenieurbüro Schneider", jobTitle: "Tragwerksplanerin", email: "b.schneider@ib-schneider.de", phone: "+49 711 7283390", address: "Hauptstraße 112, 70563 Stuttgart" },
];
type ContactIds = Record<string, string>;

function contacts(b: Builder): ContactIds {
  const at = atDay(-90, "10:00", b.now);
  const out: ContactIds = {};
  for (const c of CONTACTS) {
    const r = b.run(
      createContactOp,
      {
        name: L(c.name),
        organization: c.organization ? S(c.organization, c.key) : "",
        jobTitle: S(c.jobTitle, c.key),
        emails: [L(c.email)],
        phones: [L(c.phone)],
        address: L(c.address),
        personal: !!c.personal,
      },
      at,
    );
    out[c.key] = r.id as string;
  }
  return out;
}

// ---- 5. templates ------------------------------------------------------------------------------

function templates(b: Builder, ids: Ids): void {
  const at = atDay(-110, "14:00", b.now);
  const B = (n: string) => S(n, "bucket");
  const T = (n: string) => S(n, "title");
  const K = (k: string) => S(k, "key");
  b.s.templates = [
    {
      id: "tpl-vermessung",
      name: S("Vermessungsprojekt", "title"),
      description: S("Lageplan, Teilung und Abgabe beim Vermessungsamt"),
      icon: S("ruler", "icon"),
      iconColor: "blue",
      version: 3,
      active: true,
      createdAt: at,
      createdBy: ids.director,
      folders: harmonizedFolders(),
      buckets: [
        { name: B("Backlog"), kind: "open", color: "grey", icon: "circle-dashed" },
        { name: B("ToDo"), kind: "open", isDefault: true },
        { name: B("In Bearbeitung"), kind: "active" },
        { name: B("Bearbeitung Extern"), kind: "waiting" },
        { name: B("Prüfung"), kind: "active", review: true, color: "purple", icon: "eye" },
        { name: B("Abgeschlossen"), kind: "done" },
      ],
      tasks: [
        { title: T("Auftrag und Unterlagen prüfen"), bucket: 1, assigneeRole: "lead" },
        { title: T("Katasterauszüge anfordern"), bucket: 1 },
        { title: T("Messung vor Ort"), bucket: 1, checklist: [T("Festpunkte suchen"), T("Tachymeter kalibrieren"), T("Grenzpunkte aufnehmen"), T("Fotos machen")] },
        { title: T("Auswertung und Plan"), bucket: 0 },
        { title: T("Fortführungsnachweis erstellen"), bucket: 0 },
        { title: T("Abgabe beim Vermessungsamt"), bucket: 0 },
        { title: T("Rechnung stellen"), bucket: 0 },
      ],
      variables: [
        { key: K("gemarkung"), label: S("Gemarkung", "gemarkung"), type: "text", value: "", required: true },
        { key: K("flurstueck"), label: S("Flurstück"), type: "text", value: "", required: true },
        { key: K("adresse"), label: S("Adresse"), type: "address", value: "" },
        { key: K("auftragswert"), label: S("Auftragswert"), type: "money", value: "" },
        { key: K("abgabe"), label: S("Abgabe"), type: "date", value: "" },
      ],
      roles: [
        { key: K("auftraggeber"), label: S("Auftraggeber"), required: true },
        { key: K("architekt"), label: S("Architekt") },
        { key: K("rechnungsempfaenger"), label: S("Rechnungsempfänger") },
        { key: K("behoerde"), label: S("Behörde") },
      ],
      mailDrafts: [
        { to: `f{rollen.${K("auftraggeber")}.email}`, subject: `${S("Auftragsbestätigung")} f{projekt.nummer} f{projekt.name}`, body: S("Guten Tag,\n\nvielen Dank für Ihren Auftrag. Wir bestätigen die Vermessung wie besprochen.\n\nMit freundlichen Grüßen\nf{ich.name}") },
        { to: `f{rollen.${K("behoerde")}.email}`, subject: `${S("Antrag auf Katasterauszug")} f{projekt.nummer}`, body: S("Guten Tag,\n\nfür das Projekt f{projekt.name} bitten wir um die Katasterauszüge.\n\nMit freundlichen Grüßen\nf{ich.name}") },
      ],
      budget: { hours: 40 },
    },
    {
      id: "tpl-einmessung",
      name: S("Gebäudeeinmessung", "title"),
      description: S("Einmessung eines fertigen Gebäudes für das Liegenschaftskataster"),
      icon: S("building-2", "icon"),
      iconColor: "orange",
      version: 1,
      active: true,
      createdAt: at,
      createdBy: ids.director,
      folders: harmonizedFolders().filter((f) => [S("01_Eingang", "folder"), S("03_Messung", "folder"), S("06_Abgabe", "folder")].includes(f.name)),
      buckets: [
        { name: B("Offen"), kind: "open", isDefault: true },
        { name: B("Außendienst"), kind: "active" },
        { name: B("Beim Amt"), kind: "waiting" },
        { name: B("Erledigt"), kind: "done" },
      ],
      tasks: [
        { title: T("Gebäude einmessen"), bucket: 1 },
        { title: T("Einmessungsriss erstellen"), bucket: 0 },
        { title: T("Übernahme durch das Amt"), bucket: 0 },
      ],
      variables: [],
      roles: [{ key: K("auftraggeber"), label: S("Auftraggeber"), required: true }],
      mailDrafts: [],
      attachmentRule: { enabled: true, path: "{Eingang}/{Datum} {Betreff}", skipInlineImages: true },
      links: { outlook: "team", sharedMailbox: true, channel: true, notes: "section" },
    },
  ];
}

// ---- 6. projects -------------------------------------------------------------------------------

interface ProjectSpec {
  number: string;
  name: string;
  template: string;
  createdDays: number;
  submit?: number;
  owner: keyof Ids;
  members: (keyof Ids)[];
  gemarkung: string;
  flurstueck: string;
  address: string;
  value: string;
  client: string;
  architect?: string;
  icon?: string;
}
const PROJECTS: ProjectSpec[] = [
  { number: "26-014", name: "Neubau Sonnenhain", template: "tpl-vermessung", createdDays: 24, submit: 9, owner: "lead", members: ["tech", "field"], gemarkung: "Sindelfingen", flurstueck: "4711/3", address: "Sonnenhain 2–8, 71065 Sindelfingen", value: "31500", client: "client", architect: "architect" },
  { number: "26-021", name: "Teilung Uferbogen 12", template: "tpl-vermessung", createdDays: 16, submit: 21, owner: "lead", members: ["tech"], gemarkung: "Sindelfingen", flurstueck: "1288", address: "Uferbogen 12, 71063 Sindelfingen", value: "4800", client: "owner" },
  { number: "26-009", name: "Waldterrassen BA 2", template: "tpl-vermessung", createdDays: 48, submit: 4, owner: "lead", members: ["tech", "field", "director"], gemarkung: "Maichingen", flurstueck: "902/1", address: "Am Waldrand, 71069 Sindelfingen", value: "18200", client: "developer" },
  { number: "26-027", name: "Absteckung Mühlenhof", template: "tpl-vermessung", createdDays: 3, submit: 30, owner: "lead", members: ["field"], gemarkung: "Darmsheim", flurstueck: "3310", address: "Mühlenhof 1, 71069 Sindelfingen", value: "2600", client: "builder" },
  { number: "26-018", name: "Gebäudeeinmessung Kirchplatz 4", template: "tpl-einmessung", createdDays: 30, owner: "tech", members: ["lead", "field"], gemarkung: "Sindelfingen", flurstueck: "56", address: "Kirchplatz 4, 71063 Sindelfingen", value: "", client: "buildingOffice" },
  { number: "26-003", name: "Kanalbestand Lindenweg", template: "tpl-vermessung", createdDays: 70, submit: -12, owner: "lead", members: ["tech", "field"], gemarkung: "Sindelfingen", flurstueck: "2140", address: "Lindenweg, 71065 Sindelfingen", value: "9400", client: "utility" },
];
type ProjectIds = Record<string, string>;

function projects(b: Builder, ids: Ids, cids: ContactIds): ProjectIds {
  const out: ProjectIds = {};
  const K = (k: string) => S(k, "key");
  const colors = ["blue", "green", "orange", "purple", "pink", "brown"] as const;
  PROJECTS.forEach((p, i) => {
    const owner = ids[p.owner] as string;
    const values: Record<string, string> = {};
    if (p.template === "tpl-vermessung") {
      values[K("gemarkung")] = S(p.gemarkung, "gemarkung");
      values[K("flurstueck")] = p.flurstueck;
      values[K("adresse")] = L(p.address);
      values[K("auftragswert")] = p.value;
      if (p.submit !== undefined) values[K("abgabe")] = dueDay(p.submit, b.now);
    }
    const roleFill: Record<string, { contactIds: string[] }> = { [K("auftraggeber")]: { contactIds: [cids[p.client]] } };
    if (p.architect) roleFill[K("architekt")] = { contactIds: [cids[p.architect]] };
    if (p.template === "tpl-vermessung" && p.client !== "utility") roleFill[K("behoerde")] = { contactIds: [cids.authority] };
    const r = b.run(
      createProjectOp,
      {
        name: S(p.name, "title"),
        number: p.number,
        templateId: p.template,
        ownerId: owner,
        memberIds: p.members.map((m) => ids[m] as string),
        iconColor: colors[i],
        values,
        roleFill,
      },
      atDay(-p.createdDays, "09:30", b.now),
      ids.lead,
    );
    out[p.number] = r.id as string;
  });
  return out;
}

// ---- tasks into their stages -------------------------------------------------------------------

function tasks(b: Builder, ids: Ids, pids: ProjectIds, cids: ContactIds): void {
  const { s } = b;
  // the stages by their template names, which the catalogue may have changed
  const STAGES = ["Backlog", "ToDo", "In Bearbeitung", "Bearbeitung Extern", "Prüfung", "Abgeschlossen"];
  const STAGES_2 = ["Offen", "Außendienst", "Beim Amt", "Erledigt"];
  const statusOf = (pid: string, i: number) => {
    const names = s.doraduza.find((p) => p.id === pid)?.templateId === "tpl-einmessung" ? STAGES_2 : STAGES;
    const name = S(names[Math.min(i, names.length - 1)], "bucket");
    return s.buckets.find((x) => x.projectId === pid && x.name === name)!.id as string;
  };
  const tasksOf = (pid: string) => s.tasks.filter((t) => t.projectId === pid);
  const move = (id: string, pid: string, stage: number, days = -1) => b.run(moveTaskOp, { id, bucketId: statusOf(pid, stage) }, atDay(days, "15:00", b.now));
  // Vermessungsprojekt: 0 Backlog, 1 ToDo, 2 In Bearbeitung, 3 extern, 4 Prüfung, 5 Abgeschlossen
  const stage = (num: string, plan: [number, number, Bag?][]) => {
    const pid = pids[num];
    const list = tasksOf(pid);
    for (const [i, st, more] of plan) {
      const t = list[i];
      if (st !== undefined) move(t.id, pid, st, more?.doneDays ?? -1);
      if (more?.due !== undefined) b.run(setDueOp, { id: t.id, due: dueDay(more.due, b.now) });
      if (more?.assignees) b.run(assignOp, { id: t.id, assigneeIds: more.assignees });
      if (more?.color || more?.notes) b.run(updateTaskOp, { id: t.id, fields: { ...(more.color ? { color: more.color } : {}), ...(more.notes ? { notes: S(more.notes) } : {}) } });
      if (more?.external) b.run(setExternalsOp, { id: t.id, contactIds: [cids[more.external]] });
      if (more?.tick) for (const item of (t.checklist as Bag[]).slice(0, more.tick)) b.run(checklistOp, { id: t.id, change: { op: "toggle", itemId: item.id } });
    }
  };
  stage("26-014", [
    [0, 5, { doneDays: -20 }],
    [1, 5, { doneDays: -12 }],
    [2, 2, { assignees: [ids.field], tick: 2, color: "orange", notes: "Festpunkte 1002 und 1005 sind gefunden, der Rest folgt am Donnerstag." }],
    [3, 4, { due: 1, assignees: [ids.tech], color: "purple", notes: "Lageplan ist fertig, bitte Höhen gegen den Entwurf von Winter Architekten prüfen." }],
    [4, 3, { external: "architect", notes: "Wartet auf den freigegebenen Entwurf Stand 4." }],
    [5, 1, { due: 9, assignees: [ids.lead] }],
    [6, 0, {}],
  ]);
  stage("26-021", [
    [0, 5, { doneDays: -14 }],
    [1, 3, { external: "authority", assignees: [ids.tech], notes: "Antrag am Montag gestellt." }],
    [2, 1, { due: 3, assignees: [ids.field] }],
  ]);
  stage("26-009", [
    [0, 5, { doneDays: -44 }],
    [1, 5, { doneDays: -40 }],
    [2, 5, { doneDays: -30 }],
    [3, 5, { doneDays: -18 }],
    [4, 4, { due: 2, assignees: [ids.director], color: "red", notes: "Unterschrift ÖbVI fehlt noch." }],
    [5, 1, { due: 4, assignees: [ids.lead] }],
  ]);
  stage("26-018", [
    [0, 3, { doneDays: -10, notes: "Einmessungsriss liegt beim Amt." }],
    [1, 2, { assignees: [ids.tech] }],
  ]);
  // all of 26-003 finished 12 days ago
  for (const t of tasksOf(pids["26-003"])) move(t.id, pids["26-003"], 5, -12);
  const extra: [string, string, number, Bag][] = [
    ["26-014", "Baugrenze mit dem Bauamt klären", 1, { due: 5, assigneeIds: [ids.lead], priority: "important" }],
    ["26-014", "Schnurgerüst abstimmen", 0, { assigneeIds: [ids.field] }],
    ["26-027", "Absteckpunkte aus CAD exportieren", 2, { due: 2, assigneeIds: [ids.tech], checklist: [S("Achsen prüfen"), S("Koordinaten exportieren")] }],
    ["26-021", "Grenztermin mit Eigentümer vereinbaren", 1, { due: 6, assigneeIds: [ids.lead], priority: "urgent" }],
  ];
  // due dates as days from today, like the staged tasks'
  for (const [num, title, st, { due, ...more }] of extra)
    b.run(createTaskOp, { projectId: pids[num], bucketId: statusOf(pids[num], st), title: S(title, "title"), ...more, ...(due !== undefined ? { due: dueDay(due as number, b.now) } : {}) }, atDay(-2, "11:00", b.now));
}

// ---- 7. files ----------------------------------------------------------------------------------

type FileSpec = [string, string, string, number, Bag];
const gen = (preview: string, seed: number, title: string) => ({ type: "generated", preview, seed, title });

function folderIn(s: AppState, rootId: string, path: string): string | null {
  let parent: string | null = null;
  for (const seg of path.split("/").filter(Boolean)) {
    const name = S(seg, "folder");
    const f = s.files.find((n) => n.rootId === rootId && n.parentId === parent && n.kind === "folder" && n.name === name);
    if (!f) return null;
    parent = f.id;
  }
  return parent;
}

function files(b: Builder, ids: Ids, pids: ProjectIds): void {
  const { s } = b;
  const put = (rootId: string, [path, name, by, days, content]: FileSpec) => {
    if (removed(name)) return;
    const parentId = path ? folderIn(s, rootId, path) : null;
    if (path && !parentId) return;
    const at = Date.parse(atDay(days, "10:20", b.base));
    const fname = dated(S(name), new Date(at));
    const size = typeof content.size === "number" ? content.size : content.type === "text" ? new TextEncoder().encode(String(content.text)).length : 48_000 + (fname.length * 7919) % 900_000;
    const { size: _, ...c } = content;
    s.files.push({ id: b.uid("f"), rootId, parentId, name: fname, kind: "file", mime: mimeOf(fname), size, createdAt: at, modifiedAt: at, modifiedBy: by, trashedAt: null, content: c });
  };
  const P = (num: string) => projectRootId(pids[num]);
  const csv = "Punkt;Rechtswert;Hochwert;Höhe\n1002;3503112.418;5394220.137;452.31\n1005;3503190.022;5394301.845;451.87\n2001;3503140.550;5394255.310;452.05\n2002;3503162.904;5394268.771;452.12\n";
  const xml = '<?xml version="1.0" encoding="UTF-8"?>\n<Flurstueck gemarkung="Sindelfingen" nummer="1288">\n  <Flaeche einheit="m2">742</Flaeche>\n  <Eigentuemer>Lang, Gerhard</Eigentuemer>\n</Flurstueck>\n';
  const project: [string, FileSpec][] = [
    ["26-014", ["03_Messung/Messprotokolle", "Messprotokoll {date}.pdf", ids.field, -6, gen("pdf", 11, "Messprotokoll")]],
    ["26-014", ["03_Messung/Messprotokolle", "Messprotokoll Festpunkte.pdf", ids.field, -2, gen("pdf", 12, "Festpunkte")]],
    ["26-014", ["03_Messung/Bestandsaufnahme", "Punktwolke Sonnenhain.e57", ids.field, -5, { ...gen("points", 13, "Punktwolke Sonnenhain"), size: 184_220_510 }]],
    ["26-014", ["03_Messung/Bestandsaufnahme", "Messpunkte.csv", ids.tech, -4, { type: "text", text: csv }]],
    ["26-014", ["04_Planung/Lageplan", "Lageplan Sonnenhain.pdf", ids.tech, -1, gen("plan", 14, "Lageplan Sonnenhain")]],
    ["26-014", ["04_Planung/Lageplan", "Lageplan Sonnenhain.dwg", ids.tech, -1, gen("cad", 15, "Lageplan Sonnenhain")]],
    ["26-014", ["07_Bilder", "Baufeld Nord.jpg", ids.field, -5, gen("photo", 16, "Baufeld Nord")]],
    ["26-014", ["07_Bilder", "Festpunkt 1002.jpg", ids.field, -2, gen("photo", 17, "Festpunkt 1002")]],
    ["26-014", ["01_Eingang", "Entwurf Stand 3.pdf", ids.lead, -8, gen("plan", 18, "Entwurf Stand 3")]],
    ["26-021", ["04_Planung/Katasterauszüge", "Katasterauszug Flst 1288.xml", ids.tech, -9, { type: "text", text: xml }]],
    ["26-021", ["04_Planung/Teilungsplan", "Teilungsentwurf.dxf", ids.tech, -3, gen("cad", 21, "Teilungsentwurf")]],
    ["26-021", ["11_Dokumente", "Notiz Ortstermin.txt", ids.lead, -7, { type: "text", text: S("Ortstermin mit Herrn Lang: Grenzsteine im Süden fehlen, Zaun steht 30 cm auf dem Nachbargrundstück.") }]],
    ["26-009", ["05_Prüfung/Flächenberechnung", "Flächenberechnung BA 2.xlsx", ids.tech, -6, gen("sheet", 31, "Flächenberechnung")]],
    ["26-009", ["05_Prüfung/Fortführungsriss", "Fortführungsriss BA 2.pdf", ids.tech, -5, gen("plan", 32, "Fortführungsriss")]],
    ["26-009", ["06_Abgabe/Abgabe VA", "Abgabe Waldterrassen BA 2.pdf", ids.lead, -1, gen("pdf", 33, "Abgabe Vermessungsamt")]],
    ["26-009", ["07_Bilder", "Grenzstein 17.jpg", ids.field, -20, gen("photo", 34, "Grenzstein 17")]],
    ["26-027", ["03_Messung/Absteckdaten", "Absteckdaten Achsen.csv", ids.tech, -1, { type: "text", text: "Achse;Rechtswert;Hochwert\nA1;3501210.500;5392210.250\nA2;3501228.700;5392210.250\n" }]],
    ["26-027", ["01_Eingang", "Werkplan Gründung.pdf", ids.lead, -2, gen("plan", 41, "Werkplan Gründung")]],
    ["26-018", ["03_Messung", "Einmessung Kirchplatz 4.pdf", ids.field, -12, gen("pdf", 51, "Einmessung Kirchplatz 4")]],
    ["26-018", ["06_Abgabe", "Einmessungsriss Kirchplatz 4.pdf", ids.tech, -10, gen("plan", 52, "Einmessungsriss")]],
    ["26-003", ["03_Messung/Bestandsaufnahme", "Schachtprotokoll Lindenweg.pdf", ids.field, -40, gen("pdf", 61, "Schachtprotokoll")]],
    ["26-003", ["04_Planung/Bestandsplan", "Bestandsplan Kanal.dwg", ids.tech, -30, gen("cad", 62, "Bestandsplan Kanal")]],
    ["26-003", ["08_Rechnung/Rechnungen", "RE-2026-109.pdf", ids.office, -14, gen("doc", 63, "Rechnung RE-2026-109")]],
  ];
  for (const [num, f] of project) put(P(num), f);

  // personal roots for everyone and the company root
  const mine = (id: string) => `root:personal:${id}`;
  for (const p of s.people) s.fileRoots.push({ id: mine(p.id), kind: "personal", ownerId: p.id, label: S("Meine Dateien"), storage: { kind: "onedrive", url: `https://${String(s.company.sharePointHost).slice(8).replace(".sharepoint", "-my.sharepoint")}/personal/${p.email.replace(/[@.]/g, "_")}/Documents`, path: "" } });
  s.fileRoots.push({ id: "root:company", kind: "company", label: S("Unternehmen"), storage: { kind: "sharepoint", site: "Unternehmen", library: "Freigegebene Dokumente", url: `${s.company.sharePointHost}/sites/Unternehmen/Freigegebene%20Dokumente`, path: "" } });
  const folder = (rootId: string, parentId: string | null, name: string) => {
    const id = b.uid("f");
    const at = Date.parse(atDay(-100, "09:00", b.now));
    s.files.push({ id, rootId, parentId, name: S(name, "folder"), kind: "folder", createdAt: at, modifiedAt: at, trashedAt: null });
    return id;
  };
  folder("root:company", null, "Vorlagen");
  for (const n of ["Verträge", "Qualitätsmanagement", "Geräte", "Fahrzeuge"]) folder("root:company", null, n);
  folder(mine(ids.lead), null, "Notizen");
  folder(mine(ids.lead), null, "Fortbildung");
  (s.setup as Bag).docTemplatesFolder = S("Vorlagen", "folder");
  const personal: [string, FileSpec][] = [
    ["root:company", ["Vorlagen", "Anschreiben.docx", ids.office, -60, { type: "blob", key: "sample:docx:anschreiben", size: 18_420 }]],
    ["root:company", ["Vorlagen", "Auftragsbestätigung.docx", ids.office, -60, { type: "blob", key: "sample:docx:auftragsbestaetigung", size: 21_310 }]],
    ["root:company", ["Vorlagen", "Briefbogen.pdf", ids.office, -80, gen("doc", 71, "Briefbogen")]],
    ["root:company", ["Verträge", "Rahmenvertrag Stadtwerke.pdf", ids.director, -95, gen("doc", 72, "Rahmenvertrag")]],
    ["root:company", ["Verträge", "Betriebsvereinbarung Zeiterfassung.pdf", ids.director, -62, gen("doc", 73, "Betriebsvereinbarung")]],
    ["root:company", ["Qualitätsmanagement", "Prüfprotokoll Tachymeter.pdf", ids.tech, -33, gen("pdf", 74, "Prüfprotokoll")]],
    ["root:company", ["Qualitätsmanagement", "Checkliste Außendienst.pdf", ids.field, -50, gen("doc", 75, "Checkliste Außendienst")]],
    ["root:company", ["Geräte", "Geräteliste.xlsx", ids.tech, -21, gen("sheet", 76, "Geräteliste")]],
    ["root:company", ["Geräte", "Kalibrierung {year}.pdf", ids.tech, -15, gen("pdf", 77, "Kalibrierung")]],
    ["root:company", ["Fahrzeuge", "Fahrtenbuch {month}.xlsx", ids.office, 0, gen("sheet", 78, "Fahrtenbuch")]],
    ["root:company", ["", "Telefonliste.txt", ids.office, -40, { type: "text", text: s.people.map((p) => `${p.name}\t${p.phone}`).join("\n") + "\n" }]],
    ["root:company", ["", "Urlaubsplan {nextYear}.xlsx", ids.office, -3, gen("sheet", 79, "Urlaubsplan")]],
    [mine(ids.lead), ["Notizen", "Stichpunkte Jour fixe.txt", ids.lead, -7, { type: "text", text: S("Sonnenhain: Höhen klären\nUferbogen: Grenztermin\nMühlenhof: Absteckung nächste Woche") + "\n" }]],
    [mine(ids.lead), ["Notizen", "Skizze Uferbogen.jpg", ids.lead, -9, gen("photo", 81, "Skizze Uferbogen")]],
    [mine(ids.lead), ["Fortbildung", "Seminar Punktwolken.pdf", ids.lead, -25, gen("pdf", 82, "Seminar Punktwolken")]],
    [mine(ids.lead), ["Fortbildung", "Teilnahmebestätigung.pdf", ids.lead, -24, gen("doc", 83, "Teilnahmebestätigung")]],
    [mine(ids.lead), ["", "Angebot Bauplatz Am Hang (Entwurf).docx", ids.lead, -2, gen("doc", 84, "Angebot Bauplatz Am Hang")]],
    [mine(ids.lead), ["", "Reisekosten {month}.xlsx", ids.lead, -18, gen("sheet", 85, "Reisekosten")]],
    [mine(ids.lead), ["", "Koordinatenliste Riedweg.csv", ids.lead, -4, { type: "text", text: "Punkt;Rechtswert;Hochwert\n501;3498120.10;5389044.77\n502;3498151.42;5389039.06\n" }]],
  ];
  for (const [root, f] of personal) put(root, f);

  // folders in the projects library that are not projects yet
  const lib = s.company.sharePointHost as string;
  const storage = (name: string) => ({ kind: "sharepoint", site: "Projekte", library: "Freigegebene Dokumente", path: name, url: `${lib}/sites/Projekte/Freigegebene%20Dokumente` });
  s.folderCandidates = [
    { id: "fc-am-hang", name: `26-030 ${S("Bauplatz Am Hang", "title")}`, storage: storage(`26-030 ${S("Bauplatz Am Hang", "title")}`), modifiedAt: atDay(-2, "16:10", b.base), modifiedBy: ids.lead, folders: [{ name: S("01_Eingang", "folder") }], files: [{ path: S("01_Eingang", "folder"), name: "Lageplan Bauherr.pdf", mime: "application/pdf", size: 320_000 }] },
    { id: "fc-riedweg", name: `25-118 ${S("Grenzfeststellung Riedweg", "title")}`, storage: storage(`25-118 ${S("Grenzfeststellung Riedweg", "title")}`), modifiedAt: atDay(-35, "11:00", b.base), modifiedBy: ids.tech, folders: [{ name: S("03_Messung", "folder") }, { name: S("04_Planung", "folder") }], files: [{ path: S("03_Messung", "folder"), name: "Messprotokoll.pdf", mime: "application/pdf", size: 210_000 }] },
    { id: "fc-angebote", name: S("Angebote 2026", "title"), storage: storage(S("Angebote 2026", "title")), modifiedAt: atDay(-6, "13:30", b.base), modifiedBy: ids.office, folders: [], files: [{ path: "", name: "Angebot 26-027.pdf", mime: "application/pdf", size: 96_000 }], ignored: false },
  ];
}

// ---- 8. mail -----------------------------------------------------------------------------------

// [conversation, mailbox owner ("info" for the shared one), direction, contact key or person key, subject, body, day, time, project, attachments]
const NEWSLETTER = "newsletter@fachverband-vermessung.example.de";
type MailSpec = [string, string, "in" | "out", string, string, string, number, string, string?, [string, string, number][]?, Bag?];
const MAILS: MailSpec[] = [
  ["sonnenhain", "lead", "in", "client", "Neubau Sonnenhain: Auftrag Lageplan", "Guten Tag Frau Albrecht,\n\nwie besprochen beauftragen wir Sie mit dem amtlichen Lageplan für den Neubau Sonnenhain. Die Entwurfsplanung schickt Ihnen Frau Winter direkt.\n\nFreundliche Grüße\nHeinz Vogel", -20, "09:12", "26-014", [["Auftrag Lageplan.pdf", "pdf", 184_000]]],
  ["sonnenhain", "lead", "out", "lead", "AW: Neubau Sonnenhain: Auftrag Lageplan", "Guten Tag Herr Vogel,\n\nvielen Dank, wir beginnen nächste Woche mit der Bestandsaufnahme.\n\nViele Grüße\nJana Albrecht", -20, "11:40", "26-014"],
  ["sonnenhain-arch", "lead", "in", "architect", "Sonnenhain: Entwurfsplanung Stand 3", "Hallo Frau Albrecht,\n\nanbei der Entwurf Stand 3. Die Höhenlage der Bodenplatte ist noch nicht final.\n\nBeste Grüße\nClaudia Winter", -8, "14:05", "26-014", [["Entwurf Stand 3.pdf", "plan", 2_450_000]]],
  ["statik", "director", "in", "engineer", "Sonnenhain: Höhenbezug Bodenplatte", "Sehr geehrter Herr Kessler,\n\nfür die Bemessung brauchen wir den Höhenbezug der Bodenplatte in NHN. Können Sie uns den Wert bis Ende der Woche nennen?\n\nMit freundlichen Grüßen\nBirgit Schneider", -1, "16:20", "26-014"],
  ["uferbogen", "lead", "in", "owner", "Teilung Uferbogen 12 – Unterlagen", "Hallo Frau Albrecht,\n\nanbei die Unterlagen vom Grundbuchamt. Passt Ihnen ein Termin vor Ort am Dienstag?\n\nGruß\nGerhard Lang", -9, "18:30", "26-021", [["Grundbuchauszug.pdf", "doc", 410_000], ["Foto Zaun.jpg", "photo", 1_820_000]]],
  ["uferbogen", "lead", "out", "lead", "AW: Teilung Uferbogen 12 – Unterlagen", "Hallo Herr Lang,\n\nDienstag um 10 Uhr passt. Bitte legen Sie die alten Grenzpläne bereit.\n\nViele Grüße\nJana Albrecht", -8, "08:45", "26-021"],
  ["notar", "lead", "in", "x:Dr. Andreas Hoffmann:a.hoffmann@notar-hoffmann.de", "Teilungsvertrag Uferbogen 12", "Sehr geehrte Frau Albrecht,\n\nfür den Teilungsvertrag benötigen wir die Flächenangaben der beiden neuen Flurstücke.\n\nMit freundlichen Grüßen\nKanzlei Dr. Hoffmann", -2, "10:10", "26-021"],
  ["notar", "lead", "out", "lead", "AW: Teilungsvertrag Uferbogen 12", "Sehr geehrter Herr Dr. Hoffmann,\n\ndie Flächen folgen, sobald die Grenzverhandlung stattgefunden hat.\n\n", 0, "08:30", "26-021", undefined, { draft: true }],
  ["wald-amt", "lead", "in", "authority", "Fortführungsnachweis Waldterrassen BA 2", "Sehr geehrte Damen und Herren,\n\nzum Fortführungsnachweis fehlt noch der Eigentümernachweis für Flurstück 902/4.\n\nMit freundlichen Grüßen\nPetra Scholz", -3, "11:02", "26-009", undefined, { categories: ["Behörde"] }],
  ["wald-bautraeger", "lead", "in", "developer", "Waldterrassen BA 2: Abgabetermin", "Hallo Frau Albrecht,\n\nbleibt es bei der Abgabe in dieser Woche? Der Vertrieb wartet auf die Teilungspläne.\n\nViele Grüße\nSandra Krüger", 0, "08:05", "26-009", undefined, { read: false, flagged: true }],
  ["muehlenhof", "lead", "in", "builder", "Absteckung Mühlenhof: Termin", "Hallo Frau Albrecht,\n\nder Bagger kommt am Montag. Können Sie die Achsen bis Freitag abstecken?\n\nGruß\nStefan Wolf", 0, "07:58", "26-027", [["Werkplan Gründung.pdf", "plan", 980_000]], { read: false }],
  ["kirchplatz", "info", "in", "buildingOffice", "Gebäudeeinmessung Kirchplatz 4", "Sehr geehrte Damen und Herren,\n\ndie Gebäudeeinmessung Kirchplatz 4 ist übernommen. Vielen Dank.\n\nMit freundlichen Grüßen\nFrank Neumann", -4, "13:15", "26-018", undefined, { categories: ["Behörde"] }],
  ["lindenweg", "lead", "in", "utility", "Kanalbestand Lindenweg – Abnahme", "Hallo Frau Albrecht,\n\nder Bestandsplan ist geprüft und abgenommen.\n\nViele Grüße\nMichael Berger", -13, "09:30", "26-003"],
  ["lindenweg", "lead", "out", "lead", "AW: Kanalbestand Lindenweg – Abnahme", "Hallo Herr Berger,\n\nvielen Dank, die Rechnung geht Ihnen diese Woche zu.\n\nViele Grüße\nJana Albrecht", -13, "10:02", "26-003"],
  ["lindenweg-rechnung", "info", "out", "office", "Rechnung RE-2026-109 Kanalbestand Lindenweg", "Sehr geehrter Herr Berger,\n\nanbei unsere Rechnung RE-2026-109.\n\nMit freundlichen Grüßen\nSabine Roth", -12, "11:20", "26-003", [["RE-2026-109.pdf", "doc", 96_000]], { categories: ["Rechnung"] }],
  ["riedweg", "info", "in", "farmer", "Anfrage Grenzfeststellung Riedweg", "Grüß Gott,\n\nmein Nachbar hat seinen Zaun versetzt. Können Sie die Grenze am Riedweg feststellen?\n\nJosef Huber", -1, "19:44", undefined, undefined, { read: false }],
  ["am-hang", "info", "in", "x:Familie Özdemir:oezdemir.familie@web.example.de", "Angebotsanfrage Bauplatz Am Hang", "Guten Tag,\n\nwir haben einen Bauplatz Am Hang gekauft und brauchen einen Lageplan für den Bauantrag. Was kostet das?\n\nViele Grüße\nAylin und Deniz Özdemir", 0, "07:12", undefined, undefined, { read: false }],
  ["newsletter", "info", "in", `x:Fachverband Vermessung:${NEWSLETTER}`, "Newsletter {month}: Neues zur Liegenschaftsvermessung", "Die Themen dieses Monats: neue Abgaberichtlinien, Fortbildungen im Frühjahr und die Ergebnisse der Gebührenumfrage.", -5, "06:00"],
  ["kalibrierung", "info", "in", "x:Geotech Service:service@geotech-service.example.de", "Kalibrierung Tachymeter – Terminbestätigung", "Guten Tag,\n\nwir bestätigen die Kalibrierung Ihres Tachymeters am kommenden Mittwoch.\n\nIhr Geotech-Serviceteam", -2, "15:30", undefined, undefined, { categories: ["Termin"] }],
  ["urlaub", "lead", "in", "director", "Urlaubsplanung {nextMonth}", "Hallo Jana,\n\nbitte trag deinen Urlaub für {nextMonth} bis Freitag in den Urlaubsplan ein.\n\nDanke\nMartin", -4, "12:10"],
  ["urlaub", "lead", "out", "lead", "AW: Urlaubsplanung {nextMonth}", "Hallo Martin,\n\nist eingetragen: 7. bis 10. {nextMonth}.\n\nJana", -4, "12:40"],
  ["quartier", "lead", "in", "x:Ralf Petersen:petersen@stadtplanung-petersen.example.de", "Einladung: Online-Abstimmung Quartier Nord", "Hallo Frau Albrecht,\n\nich lade Sie zur Online-Abstimmung zum Quartier Nord ein. Den Link finden Sie im Termin.\n\nRalf Petersen", -1, "09:50"],
  ["bestellung", "lead", "in", "x:Vermessungsbedarf Süd:bestellung@vermessungsbedarf.example.de", "Ihre Bestellung: Grenzsteine und Messnägel", "Vielen Dank für Ihre Bestellung. Die Lieferung erfolgt in drei Werktagen.", -6, "08:15"],
  ["stunden", "lead", "in", "office", "Stunden {lastMonth} bitte prüfen", "Hallo Jana,\n\nbitte prüf deine Stunden im {lastMonth}, bei 26-009 fehlen zwei Tage.\n\nSabine", -1, "15:05", undefined, undefined, { flagged: true }],
  ["gnss", "lead", "in", "tech", "Software-Update GNSS-Empfänger", "Hi Jana,\n\nich habe das Update auf beide Empfänger gespielt. Bitte morgen vor dem Außendienst einmal neu starten.\n\nTobias", 0, "08:02"],
];

function mailsStep(b: Builder, ids: Ids, pids: ProjectIds, cids: ContactIds): void {
  const { s } = b;
  // the template's drafts stay only for the newest project
  const keep = new Set(Object.keys(s.conversations).filter((c) => s.conversations[c] === pids["26-027"]));
  s.mails = s.mails.filter((m) => !m.templateSource || keep.has(m.conversationId));
  for (const c of Object.keys(s.conversations)) if (!keep.has(c)) delete s.conversations[c];
  const person = (key: string) => s.people.find((p) => p.id === (ids as unknown as Record<string, string>)[key])!;
  const party = (key: string): { name: string; email: string } => {
    if (key.startsWith("x:")) {
      const [, name, email] = key.split(":");
      return { name: L(name), email };
    }
    if (cids[key]) {
      const c = s.contacts.find((x) => x.id === cids[key])!;
      return { name: c.name, email: c.emails[0] };
    }
    const p = person(key);
    return { name: p.name, email: p.email };
  };
  const boxOf = (owner: string) => (owner === "info" ? "mb-info" : ids.box((ids as unknown as Record<string, string>)[owner]));
  const ownAddress = (owner: string) => (owner === "info" ? { name: s.company.name, email: `info@${ids.domain}` } : party(owner));
  const made: { id: string; conv: string; box: string; dir: string; project?: string }[] = [];
  for (const [conv, owner, dir, who, subject, body, day, time, project, atts, more] of MAILS) {
    const box = boxOf(owner);
    const draft = !!more?.draft;
    const kind = draft ? "drafts" : dir === "out" ? "sent" : "inbox";
    const other = dir === "in" ? party(who) : MAILS.find((m) => m[0] === conv && m[2] === "in") ? party(MAILS.find((m) => m[0] === conv && m[2] === "in")![3]) : party("client");
    const from = dir === "in" ? other : owner === "info" ? ownAddress("info") : party(who);
    const to = dir === "in" ? [ownAddress(owner)] : [other];
    const id = b.uid("m");
    const cid = `conv-${conv}`;
    s.mails.push(makeMail({
      id,
      mailboxId: box,
      folderId: `${box}:${kind}`,
      conversationId: cid,
      direction: dir,
      from,
      to,
      subject: dated(S(subject), new Date(atDay(day, time, b.base))),
      body: dated(S(body), new Date(atDay(day, time, b.base))),
      date: atDay(day, time, b.base),
      read: more?.read ?? true,
      done: false,
      flagged: !!more?.flagged,
      categories: ((more?.categories as string[] | undefined) ?? []).map((c) => S(c, "category")),
      attachments: (atts ?? []).filter(([n]) => !removed(n)).map(([n, preview, size], i) => ({ id: `${id}-a${i + 1}`, name: S(n), mime: mimeOf(S(n)), size, content: JSON.stringify(gen(preview, size % 97, S(n))) })),
      internetMessageId: `<${id}@${dir === "in" ? other.email.split("@")[1] : ids.domain}>`,
      ...(draft ? { isDraft: true, savedAt: atDay(day, time, b.base) } : {}),
    }) as unknown as Rec);
    made.push({ id, conv: cid, box, dir, project: project && pids[project] });
  }
  // conversations to their projects; incoming mails into the project's folder
  for (const m of made) {
    if (!m.project || s.conversations[m.conv] === m.project) continue;
    b.run(assignProjectOp, { conversationId: m.conv, projectId: m.project });
  }
  for (const m of made) {
    if (!m.project || m.dir !== "in") continue;
    const fid = `${m.box}:p:${m.project}`;
    if (!s.mailFolders.some((f) => f.id === fid)) {
      const p = s.doraduza.find((x) => x.id === m.project)!;
      s.mailFolders.push({ id: fid, mailboxId: m.box, parentId: `${m.box}:doraduza`, name: objectName("outlook", p.name), kind: "project", projectId: m.project });
    }
    b.run(moveToFolderOp, { ids: [m.id], folderId: fid });
  }
  // every incoming sender, oldest first, through the contact learning
  const incoming = made.filter((m) => m.dir === "in").map((m) => m.id);
  b.run(learnContactsOp, { mailIds: incoming });
  // the director shares his one conversation with the project's team
  const director = s.mails.find((m) => m.mailboxId === ids.box(ids.director))!;
  b.run(shareMailOp, { ids: [director.id] }, atDay(-1, "16:45", b.base), ids.director);
  // a newsletter is no contact
  const letter = s.contacts.find((c) => c.emails.includes(NEWSLETTER))!;
  b.run(dismissSuggestionOp, { id: letter.id });
}

// ---- 9. chat -----------------------------------------------------------------------------------

function chatStep(b: Builder, ids: Ids, pids: ProjectIds): void {
  const { s } = b;
  const general = "ch-general";
  s.channels.unshift({ id: general, kind: "channel", name: S("Allgemein", "chat"), memberIds: s.people.map((p) => p.id) });
  const one = b.run(openChatOp, { memberIds: [ids.tech] }, atDay(-30, "09:00", b.base), ids.lead).id as string;
  const two = b.run(openChatOp, { memberIds: [ids.director] }, atDay(-30, "09:00", b.base), ids.lead).id as string;
  const field = b.run(openChatOp, { memberIds: [ids.tech, ids.field], name: S("Außendienst", "chat") }, atDay(-30, "09:00", b.base), ids.lead).id as string;
  const ch = (num: string) => s.doraduza.find((p) => p.id === pids[num])!.teamsChannelId as string;
  // [channel, author, text, day, time, thread parent index, reactions]
  const M: [string, string, string, number, string, number?, [string, string[]][]?][] = [
    [general, ids.director, "Guten Morgen zusammen! Am Freitag ist die Weihnachtsfeier ab 16 Uhr im Besprechungsraum.", -3, "08:10", undefined, [["🎉", [ids.lead, ids.tech, ids.office]]]],
    [general, ids.office, "Bitte denkt an die Stundenzettel für {lastMonth}.", -2, "09:00"],
    [general, ids.tech, "Das GNSS-Update ist auf beiden Empfängern.", 0, "08:03"],
    [general, ids.lead, "Danke Tobias!", 0, "08:20", 2, [["👍", [ids.tech]]]],
    [ch("26-014"), ids.field, "Festpunkte 1002 und 1005 gefunden, 1003 ist überbaut.", -2, "11:30"],
    [ch("26-014"), ids.lead, "Dann nehmen wir 1007 als Ersatz.", -2, "11:45", 4],
    [ch("26-014"), ids.tech, "Lageplan liegt in 04_Planung, bitte einmal drüberschauen.", -1, "15:20", undefined, [["✅", [ids.lead]]]],
    [ch("26-014"), ids.lead, "Schaue ich mir morgen früh an.", -1, "16:02", 6],
    [ch("26-021"), ids.lead, "Grenztermin mit Herrn Lang ist am Dienstag um 10 Uhr.", -8, "09:00"],
    [ch("26-021"), ids.tech, "Ich bereite die Grenzniederschrift vor.", -8, "09:14", 8],
    [ch("26-009"), ids.director, "Ich unterschreibe den Fortführungsnachweis morgen.", -1, "17:05"],
    [ch("26-009"), ids.lead, "Super, dann geht die Abgabe am Donnerstag raus.", -1, "17:12", 10, [["🙏", [ids.director]]]],
    [ch("26-027"), ids.field, "Bin am Freitag ab 7 Uhr auf dem Mühlenhof.", 0, "07:40"],
    [ch("26-018"), ids.tech, "Das Amt hat die Einmessung übernommen.", -4, "13:30", undefined, [["🎉", [ids.lead, ids.field]]]],
    [ch("26-003"), ids.office, "Rechnung RE-2026-109 ist raus.", -12, "11:25"],
    [one, ids.tech, "Hast du kurz Zeit für die Höhen am Sonnenhain?", -1, "14:10"],
    [one, ids.lead, "Ja, in zehn Minuten.", -1, "14:12"],
    [one, ids.tech, "Passt, ich komme rüber.", -1, "14:13", undefined, [["👍", [ids.lead]]]],
    [two, ids.director, "Kannst du mir den Höhenbezug für Frau Schneider geben?", 0, "08:15"],
    [two, ids.lead, "Ja, 452,30 m NHN. Ich schicke ihn ihr auch direkt.", 0, "08:40"],
    [field, ids.field, "Der Akku vom zweiten Tachymeter macht schlapp.", -2, "07:35"],
    [field, ids.tech, "Ich bestelle einen neuen, bis dahin nimm den aus dem Schrank.", -2, "07:50"],
    [field, ids.lead, "Danke euch!", -2, "08:05", undefined, [["❤️", [ids.field]]]],
  ];
  const made: string[] = [];
  for (const [channelId, authorId, text, day, time, parent, reactions] of M) {
    const at = atDay(day, time, b.base);
    const id = b.run(sendMessageOp, { channelId, text: dated(S(text), new Date(at)), options: { authorId, now: at, ...(parent !== undefined ? { parentId: made[parent] } : {}) } }, at, authorId).id as string;
    made.push(id);
    for (const [emoji, who] of reactions ?? []) for (const u of who) b.run(toggleReactionOp, { id, emoji }, at, u);
  }
}

// ---- 10. calendar ------------------------------------------------------------------------------

function calendarStep(b: Builder, ids: Ids, pids: ProjectIds, cids: ContactIds): void {
  const { s, now } = b;
  const monday = -((now.getDay() + 6) % 7) - 14;
  for (const p of s.people)
    b.run(createEvent, { ownerId: p.id, title: S("Teambesprechung"), start: atDay(monday, "08:00", now), end: atDay(monday, "08:30", now), attendeeIds: s.people.filter((x) => x.id !== p.id).map((x) => x.id), recurrence: { freq: "weekly", interval: 1, days: [1] } }, atDay(-30, "09:00", now), p.id);
  const w = (n: number) => workdayOffset(n, now);
  const c = (key: string) => s.contacts.find((x) => x.id === cids[key])!;
  const ext = (key: string) => [{ name: c(key).name, email: c(key).emails[0] }];
  const ev: [string, number, string, string, Bag][] = [
    ["Ortstermin Sonnenhain", w(1), "09:00", "11:00", { projectId: pids["26-014"], location: L("Sonnenhain 2–8, 71065 Sindelfingen"), attendeeIds: [ids.field], external: ext("client") }],
    ["Grenztermin Uferbogen 12", w(2), "10:00", "11:30", { projectId: pids["26-021"], location: L("Uferbogen 12, 71063 Sindelfingen"), attendeeIds: [ids.tech], external: ext("owner") }],
    ["Absteckung Mühlenhof", w(3), "07:30", "12:00", { ownerId: ids.field, projectId: pids["26-027"], location: L("Mühlenhof 1, 71069 Sindelfingen") }],
    ["Online-Abstimmung Quartier Nord", w(1), "14:00", "15:00", { online: true, external: [{ name: "Ralf Petersen", email: "petersen@stadtplanung-petersen.example.de" }], tentative: true }],
    ["Abgabe Waldterrassen beim Amt", w(2), "13:00", "14:00", { projectId: pids["26-009"], location: L("Landesamt, Büchsenstraße 54, Stuttgart") }],
    ["Besprechung Winter Architekten", w(-2), "10:00", "11:00", { projectId: pids["26-014"], external: ext("architect"), location: S("Besprechungsraum") }],
    ["Bestandsaufnahme Sonnenhain", w(-5), "07:30", "15:00", { ownerId: ids.field, projectId: pids["26-014"] }],
    ["Einmessung Kirchplatz 4", w(-12), "08:00", "11:00", { ownerId: ids.tech, projectId: pids["26-018"], location: L("Kirchplatz 4, 71063 Sindelfingen") }],
    ["Kalibrierung Tachymeter", w(3), "00:00", "00:00", { ownerId: ids.tech, allDay: true, end: 1 }],
    ["Urlaub", w(4), "00:00", "00:00", { ownerId: ids.office, allDay: true, end: 1, showAs: "oof" }],
    ["Zahnarzt", w(1), "16:45", "17:30", { private: true }],
    ["Elternabend", w(3), "19:00", "20:30", { ownerId: ids.tech, private: true }],
    ["Jahresgespräch", w(-1), "13:00", "14:00", { ownerId: ids.director, attendeeIds: [ids.lead], location: S("Büro Martin") }],
  ];
  for (const [title, day, from, to, more] of ev) {
    const { tentative, private: priv, end, ...rest } = more;
    const start = atDay(day, from, now);
    const stop = end ? atDay(day + Number(end), "00:00", now) : atDay(day, to, now);
    const id = b.run(createEvent, { title: S(title), start, end: stop, ...rest }, atDay(-7, "09:00", now), ids.lead).id as string;
    const e = s.events.find((x) => x.id === id)!;
    if (tentative) Object.assign(e, { isOrganizer: false, response: "tentative", organizer: rest.external?.[0] });
    if (priv) Object.assign(e, { categories: [S("Privat", "category")], sensitivity: "private" });
  }
}

// ---- 11. time records --------------------------------------------------------------------------

function timeStep(b: Builder, ids: Ids, pids: ProjectIds): void {
  const { s, now } = b;
  let k = 0;
  // nobody works on the company's public holidays, today's included
  const region = regionOf(s);
  const holiday = (offset: number) => !!holidayOn(dueDay(offset, now), region);
  const day = (lead: string, offsets: number, plan: [string, string, string][]) => {
    for (let i = 1; i <= offsets; i++) {
      const d = workdayOffset(-i, now);
      if (holiday(d)) continue;
      const w1 = `work-${lead}-${++k}`;
      const w2 = `work-${lead}-${++k}`;
      const uid = (ids as unknown as Record<string, string>)[lead];
      s.work.push({ id: w1, userId: uid, start: atDay(d, "07:45", now), end: atDay(d, "12:00", now), closedBy: "pause" });
      s.work.push({ id: w2, userId: uid, start: atDay(d, "12:30", now), end: atDay(d, "16:45", now), closedBy: "out" });
      const [a, c, e] = plan[i % plan.length];
      s.activities.push({ id: `act-${lead}-${++k}`, userId: uid, workIntervalId: w1, projectId: pids[a], start: atDay(d, "07:50", now), end: atDay(d, "11:50", now) });
      s.activities.push({ id: `act-${lead}-${++k}`, userId: uid, workIntervalId: w2, projectId: pids[c], start: atDay(d, "12:35", now), end: atDay(d, e, now) });
    }
  };
  day("lead", 5, [["26-014", "26-021", "15:30"], ["26-009", "26-014", "16:40"], ["26-027", "26-009", "14:55"]]);
  day("tech", 3, [["26-014", "26-018", "16:00"], ["26-021", "26-014", "16:30"]]);
  day("field", 3, [["26-014", "26-027", "16:10"], ["26-009", "26-014", "15:45"]]);
  // running today
  const since = (hhmm: string) => atDay(0, hhmm, now);
  const running: [string, string, string, string?][] = [
    [ids.lead, "07:55", "26-014"],
    [ids.tech, "07:40", "26-021"],
    [ids.field, "07:20", "26-027"],
  ];
  for (const [userId, at, num] of holiday(0) ? [] : running) {
    const start = Date.parse(since(at)) < now.getTime() ? since(at) : new Date(now.getTime() - 20 * 60_000).toISOString();
    const wid = `work-now-${userId.slice(2)}`;
    s.work.push({ id: wid, userId, start });
    const task = s.tasks.find((t) => t.projectId === pids[num] && !t.completedAt);
    s.activities.push({ id: `act-now-${userId.slice(2)}`, userId, workIntervalId: wid, projectId: pids[num], ...(task ? { taskId: task.id } : {}), start });
    if (userId === ids.lead) s.timerMemory = { projectId: pids[num], ...(task ? { taskId: task.id } : {}) };
  }
}

// ---- 12. notebooks -----------------------------------------------------------------------------

const blk = (type: string, text: string, more: Bag = {}) => ({ type, text: S(text), ...more });

function notesStep(b: Builder, ids: Ids, pids: ProjectIds): void {
  const { s } = b;
  const lead = s.people.find((p) => p.id === ids.lead)!;
  s.notebooks.push({ id: "nb-personal", scope: "personal", ownerId: ids.lead, name: `${S("Notizbuch")} ${lead.name.split(" ")[0]}` });
  s.notebooks.push({ id: "nb-company", scope: "company", name: s.company.name });
  const sec = (id: string, notebookId: string, name: string, order: number) => s.sections.push({ id, notebookId, name: S(name), order });
  sec("sec-mine", "nb-personal", "Meine Notizen", 0);
  sec("sec-ideas", "nb-personal", "Ideen", 1);
  sec("sec-office", "nb-company", "Büro", 0);
  sec("sec-qm", "nb-company", "Qualitätsmanagement", 1);
  // the team sections of projects made from the second template sit after these
  for (const x of s.sections) if (x.notebookId === "nb-company" && x.projectId) x.order += 2;
  const projectSection = (num: string) => s.sections.find((x) => x.projectId === pids[num])!.id as string;
  const pages: [string, string, number, Bag[]][] = [
    ["sec-mine", "Jour fixe", 0, [blk("h1", "Jour fixe"), blk("bullet", "Sonnenhain: Höhen mit Statik klären"), blk("bullet", "Uferbogen: Grenztermin Dienstag"), blk("todo", "Urlaub eintragen", { checked: true }), blk("todo", "Angebot Am Hang schreiben", { checked: false })]],
    ["sec-ideas", "Punktwolken im Außendienst", -12, [blk("h2", "Punktwolken im Außendienst"), blk("p", "Der Scanner spart bei Bestandsaufnahmen gut einen halben Tag."), blk("callout", "Vor dem Kauf eine Woche mieten und testen."), blk("image", "Scanner auf dem Stativ", { image: "sample:image:scanner" })]],
    ["sec-office", "Abläufe Rechnungsstellung", -40, [blk("h1", "Abläufe Rechnungsstellung"), blk("number", "Stunden bis zum 3. des Monats prüfen"), blk("number", "Rechnungsentwurf in 08_Rechnung ablegen"), blk("number", "Freigabe durch die Geschäftsführung"), blk("toggle", "Sonderfälle", { open: false, children: [blk("p", "Abschlagsrechnungen nur nach Absprache.")] })]],
    ["sec-qm", "Prüfmittel und Kalibrierung", -20, [blk("h2", "Prüfmittel und Kalibrierung"), blk("bullet", "Tachymeter: jährlich"), blk("bullet", "GNSS: Kontrolle auf dem Prüffeld vor jedem Einsatz"), blk("callout", "Nächste Kalibrierung steht im Kalender.")]],
    [projectSection("26-014"), "Besprechung Sonnenhain", -8, [blk("h1", "Besprechung Sonnenhain"), blk("p", "Teilnehmer: Herr Vogel, Frau Winter, Jana Albrecht"), blk("todo", "Höhenbezug an Frau Schneider", { checked: false }), blk("todo", "Entwurf Stand 4 abwarten", { checked: false })]],
    [projectSection("26-018"), "Übergabe Kirchplatz 4", -4, [blk("h2", "Übergabe Kirchplatz 4"), blk("p", "Das Amt hat die Einmessung ohne Beanstandung übernommen."), blk("quote", "Vielen Dank für die schnelle Bearbeitung.")]],
  ];
  for (const [sectionId, title, day, blocks] of pages) {
    const at = atDay(day, "10:30", b.base);
    const id = b.run(createPageOp, { sectionId, title: S(title) }, at, ids.lead).id as string;
    const page = s.pages.find((p) => p.id === id)!;
    const number = (list: Bag[], prefix: string): Bag[] => list.map((x, i) => ({ ...x, id: `${prefix}-${i + 1}`, ...(x.children ? { children: number(x.children, `${prefix}-${i + 1}`) } : {}) }));
    page.blocks = number(blocks, id);
  }
}

// ---- 13. billing -------------------------------------------------------------------------------

function billingStep(b: Builder, ids: Ids, pids: ProjectIds): void {
  const { s, now } = b;
  const setup = s.setup as Bag;
  const svc = (id: string, name: string, code: string, billable = true) => ({ id, name: S(name, "service"), code, billable });
  setup.billing = {
    serviceTypes: [svc("svc-aussen", "Außendienst", "AD"), svc("svc-innen", "Innendienst / Planung", "ID"), svc("svc-bespr", "Besprechung", "BS"), svc("svc-fahrt", "Fahrzeit", "FZ"), svc("svc-intern", "Büro intern", "INT", false)],
    rates: [
      { id: "rate-sell-2025", kind: "sell", amount: 88, validFrom: "2025-01-01" },
      { id: "rate-sell-2026", kind: "sell", amount: 92, validFrom: "2026-01-01" },
      { id: "rate-field", kind: "sell", amount: 105, validFrom: "2025-01-01", serviceTypeId: "svc-aussen" },
      { id: "rate-travel", kind: "sell", amount: 65, validFrom: "2025-01-01", serviceTypeId: "svc-fahrt" },
      { id: "rate-director", kind: "sell", amount: 135, validFrom: "2025-01-01", role: S("Geschäftsführer, ÖbVI", "title") },
      { id: "rate-cost", kind: "cost", amount: 52, validFrom: "2025-01-01" },
      { id: "rate-cost-director", kind: "cost", amount: 85, validFrom: "2025-01-01", personId: ids.director },
    ],
    costCenters: [S("Vermessung", "costCenter"), S("Planung", "costCenter"), S("Verwaltung", "costCenter")],
    defaultBillable: true,
  };
  setup.insights = { others: "people", viewers: "selected", viewerIds: [ids.office], basis: S("Betriebsvereinbarung Zeiterfassung"), allowedAt: atDay(-60, "11:00", now), allowedBy: ids.director };
  const tpl = s.templates.find((t) => t.id === "tpl-vermessung")!;
  tpl.budget = { hours: 40 };
  const budgets: [string, Bag][] = [
    ["26-014", { hours: 330, amount: 31500, positions: [{ id: "pos-1", name: S("Bestandsaufnahme", "budget"), serviceTypeId: "svc-aussen", hours: 120, amount: 12600 }, { id: "pos-2", name: S("Lageplan und Planung", "budget"), serviceTypeId: "svc-innen", hours: 170, amount: 15640 }, { id: "pos-3", name: S("Abstimmung und Termine", "budget"), serviceTypeId: "svc-bespr", hours: 40, amount: 3260 }] }],
    ["26-021", { hours: 48, amount: 4800 }],
    ["26-009", { hours: 190, amount: 18200 }],
    ["26-027", { hours: 26, amount: 2600 }],
    ["26-003", { hours: 96, amount: 9400 }],
  ];
  for (const [num, budget] of budgets) {
    const p = s.doraduza.find((x) => x.id === pids[num])!;
    p.budget = budget;
    p.costCenter = S("Vermessung", "costCenter");
  }
  // the service type of every activity from person and project
  for (const a of s.activities) if (!a.serviceTypeId) a.serviceTypeId = serviceFor(ids, a.userId, a.projectId);
}

function serviceFor(ids: Ids, userId: string, projectId: string): string {
  if (!projectId) return "svc-intern";
  if (userId === ids.field) return "svc-aussen";
  if (userId === ids.director) return "svc-bespr";
  return "svc-innen";
}

// ---- 14. the end -------------------------------------------------------------------------------

function finishStep(b: Builder): void {
  const s = b.s;
  s.sync = [...s.sync].sort((a, c) => compareText(String(a.at), String(c.at))).slice(-12);
}

// The whole standard sample, in its order.
export function buildStandard(now: Date): AppState {
  const b = builder(now);
  const ids = company(b);
  setup(b, ids);
  mailboxes(b, ids);
  const cids = contacts(b);
  templates(b, ids);
  const pids = projects(b, ids, cids);
  tasks(b, ids, pids, cids);
  files(b, ids, pids);
  mailsStep(b, ids, pids, cids);
  chatStep(b, ids, pids);
  calendarStep(b, ids, pids, cids);
  timeStep(b, ids, pids);
  notesStep(b, ids, pids);
  billingStep(b, ids, pids);
  addHistory(b.s, ids, pids, now);
  finishStep(b);
  return b.s;
}
