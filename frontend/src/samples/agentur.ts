// The agency sample (German only): a creative agency with its own templates and number scheme,
// built through the same operations as the standard sample.
import { sendMessageOp } from "../model/chat/ops";
import { createEvent } from "../model/calendar/ops";
import { createContactOp } from "../model/contacts/ops";
import { assignProjectOp } from "../model/mail/ops";
import { createProjectOp } from "../model/projects/ops";
import { companyAddress } from "../model/projects/records";
import { createTaskOp, moveTaskOp } from "../model/tasks/ops";
import type { AppState } from "../state/store";
import { atDay, dueDay, workdayOffset } from "./dates";
import { builder, mailboxes, type Builder, type Ids } from "./standard";

const PEOPLE: [string, string, string[]][] = [
  ["Lena Hartmann", "Beratung", ["team-owner", "shared-mailbox-full-access", "shared-mailbox-send-as"]],
  ["Jonas Vogt", "Art Director", ["team-member", "shared-mailbox-full-access"]],
  ["Mia Schuster", "Text und Konzept", ["team-member"]],
  ["Paul Engel", "Social Media", ["team-member"]],
  ["Clara Busch", "Projektmanagement und Abrechnung", ["team-member", "shared-mailbox-full-access", "shared-mailbox-send-as"]],
  ["Felix Nordmann", "Geschäftsführer", ["global-admin", "team-owner", "shared-mailbox-full-access", "shared-mailbox-send-as"]],
];

const WORKFLOW = [
  { name: "Briefing", kind: "open", isDefault: true },
  { name: "Konzept", kind: "active" },
  { name: "Gestaltung", kind: "active" },
  { name: "Kundenfreigabe", kind: "waiting" },
  { name: "Korrektur", kind: "active", review: true, color: "purple", icon: "eye" },
  { name: "Live", kind: "done" },
];

function company(b: Builder): Ids {
  const s = b.s;
  const domain = "nordlicht-kommunikation.de";
  s.company = { id: "co", name: "Nordlicht Kommunikation", domain, sharedMailboxId: "mb-info", teamName: "Tolvenar Doraduza", address: companyAddress("Speicherstadt 7, 20457 Hamburg", "DE"), country: "DE", sharePointHost: "https://nordlicht.sharepoint.com" };
  s.people = PEOPLE.map(([name, title, roles]) => ({
    id: `u-${name.split(" ")[0].toLowerCase()}`,
    name,
    initials: name.split(" ").map((w) => w[0]).join(""),
    email: `${name.split(" ").join(".").toLowerCase()}@${domain}`,
    title,
    msRoles: roles,
  }));
  s.me = s.people[0].id;
  s.signedIn = true;
  const id = (i: number) => s.people[i].id as string;
  return { lead: id(0), tech: id(1), field: id(2), office: id(4), director: id(5), domain, box: (p) => `mb-${p.slice(2)}` };
}

export function seedAgenturForApp(now = new Date()): AppState {
  const b = builder(now);
  const { s } = b;
  const ids = company(b);
  s.setup = {
    completedAt: atDay(-200, "10:00", now),
    completedBy: ids.director,
    numberScheme: "NL-{JJJJ}-{NNN}",
    createDoraduza: "members",
    editTemplates: "owners",
    modules: { notes: false },
    region: { country: "DE" },
    currency: "EUR",
    folders: [{ name: "01_Briefing" }, { name: "02_Kunde" }],
  };
  mailboxes(b, ids);
  const contact = (name: string, organization: string, email: string) => b.run(createContactOp, { name, organization, emails: [email], phones: [] }, atDay(-150, "10:00", now)).id as string;
  const clients = [
    contact("Sophie Krämer", "Hafenbrauerei Hamburg", "s.kraemer@hafenbrauerei.example.de"),
    contact("Timo Albers", "Elbe Fahrradwerk", "albers@elbe-fahrrad.example.de"),
    contact("Nina Petersen", "Stadtteilbibliothek Ottensen", "petersen@buecherhallen.example.de"),
  ];
  const folders = [{ name: "01_Briefing" }, { name: "02_Kunde" }, { name: "03_Konzept" }, { name: "04_Gestaltung", children: [{ name: "Entwürfe" }, { name: "Final" }] }, { name: "05_Freigaben" }, { name: "06_Abrechnung" }];
  const at = atDay(-180, "10:00", now);
  s.templates = [
    { id: "tpl-kampagne", name: "Kampagne", description: "Vom Briefing bis zur fertigen Kampagne", icon: "megaphone", iconColor: "pink", version: 2, active: true, createdAt: at, createdBy: ids.director, folders, buckets: WORKFLOW, tasks: [{ title: "Briefing aufnehmen", bucket: 0 }, { title: "Konzept präsentieren", bucket: 0 }, { title: "Motive gestalten", bucket: 0 }, { title: "Freigabe einholen", bucket: 0 }], variables: [{ key: "kunde", label: "Kunde", type: "text", value: "", required: true }, { key: "start", label: "Kampagnenstart", type: "date", value: "" }], roles: [{ key: "kunde", label: "Kunde", required: true }], mailDrafts: [], links: { outlook: "owner", sharedMailbox: true, channel: true, notes: "none" } },
    { id: "tpl-social", name: "Social-Media-Betreuung", description: "Monatliche Betreuung der Kanäle", icon: "message-circle", iconColor: "blue", version: 1, active: true, createdAt: at, createdBy: ids.director, folders: folders.slice(0, 4), buckets: WORKFLOW, tasks: [{ title: "Redaktionsplan erstellen", bucket: 0 }, { title: "Beiträge texten", bucket: 0 }, { title: "Monatsbericht", bucket: 0 }], variables: [{ key: "kunde", label: "Kunde", type: "text", value: "", required: true }], roles: [{ key: "kunde", label: "Kunde", required: true }], mailDrafts: [], links: { outlook: "owner", sharedMailbox: true, channel: true, notes: "none" } },
  ];
  const PROJECTS: [string, string, string, number, number, number][] = [
    ["NL-2026-041", "Sommerkampagne Hafenbrauerei", "tpl-kampagne", 0, 40, 3],
    ["NL-2026-038", "Social Media Elbe Fahrradwerk", "tpl-social", 1, 60, 2],
    ["NL-2026-044", "Lesesommer Bibliothek", "tpl-kampagne", 2, 21, 1],
    ["NL-2026-045", "Messeauftritt Fahrradwerk", "tpl-kampagne", 1, 12, 1],
    ["NL-2026-036", "Social Media Hafenbrauerei", "tpl-social", 0, 90, 4],
    ["NL-2026-047", "Neujahrsgruß Nordlicht", "tpl-kampagne", 0, 4, 0],
  ];
  const pids: string[] = [];
  PROJECTS.forEach(([number, name, templateId, client, age], i) => {
    const owner = [ids.lead, ids.tech, ids.field, ids.lead, s.people[3].id, ids.director][i] as string;
    const r = b.run(createProjectOp, { name, number, templateId, ownerId: owner, memberIds: [ids.lead, s.people[3].id as string], values: { kunde: String(s.contacts.find((c) => c.id === clients[client])?.organization ?? "") }, roleFill: { kunde: { contactIds: [clients[client]] } } }, atDay(-age, "09:00", now), ids.lead);
    pids.push(r.id as string);
  });
  // tasks into their stages: as far as each project got
  PROJECTS.forEach(([, , , , , stage], i) => {
    const statuses = s.buckets.filter((x) => x.projectId === pids[i]).sort((a, c) => a.order - c.order);
    s.tasks.filter((t) => t.projectId === pids[i]).forEach((t, k) => {
      const to = Math.max(0, Math.min(statuses.length - 1, stage - k + (k === 0 ? 2 : 0)));
      if (to) b.run(moveTaskOp, { id: t.id, bucketId: statuses[to].id }, atDay(-2, "15:00", now));
    });
  });
  b.run(createTaskOp, { projectId: pids[0], title: "Plakatmotiv in drei Größen", due: dueDay(3, now), assigneeIds: [ids.tech] }, atDay(-1, "10:00", now));
  // a little mail and chat
  const box = ids.box(ids.lead);
  const mail = (conv: string, from: { name: string; email: string }, subject: string, body: string, day: number, project?: string) => {
    s.mails.push({ id: b.uid("m"), mailboxId: box, folderId: `${box}:inbox`, conversationId: conv, direction: "in", from, to: [{ name: s.people[0].name, email: s.people[0].email }], subject, body, date: atDay(day, "09:40", now), read: day < 0, done: false, flagged: false, attachments: [] });
    if (project) b.run(assignProjectOp, { conversationId: conv, projectId: project });
  };
  mail("conv-a-1", { name: "Sophie Krämer", email: "s.kraemer@hafenbrauerei.example.de" }, "Sommerkampagne: Feedback zu den Motiven", "Hallo Lena,\n\ndas zweite Motiv gefällt uns am besten. Können wir den Claim noch etwas kürzer machen?\n\nViele Grüße\nSophie", 0, pids[0]);
  mail("conv-a-2", { name: "Timo Albers", email: "albers@elbe-fahrrad.example.de" }, "Messe: Standplan", "Hallo zusammen,\n\nanbei der Standplan für die Messe im Februar.\n\nTimo", -1, pids[3]);
  mail("conv-a-3", { name: "Nina Petersen", email: "petersen@buecherhallen.example.de" }, "Lesesommer: Termin Fotoshooting", "Hallo Frau Hartmann,\n\npasst Ihnen der Donnerstag für das Shooting?\n\nNina Petersen", -2, pids[2]);
  const channel = s.doraduza.find((p) => p.id === pids[0])!.teamsChannelId as string;
  for (const [who, text, day] of [[ids.tech, "Die drei Motive liegen in 04_Gestaltung/Entwürfe.", -1], [ids.lead, "Danke! Motiv 2 ist der Favorit der Kundin.", 0]] as [string, string, number][])
    b.run(sendMessageOp, { channelId: channel, text, options: { authorId: who, now: atDay(day, "11:00", now) } }, atDay(day, "11:00", now), who);
  b.run(createEvent, { title: "Präsentation Hafenbrauerei", start: atDay(workdayOffset(2, now), "14:00", now), end: atDay(workdayOffset(2, now), "15:30", now), projectId: pids[0], external: [{ name: "Sophie Krämer", email: "s.kraemer@hafenbrauerei.example.de" }] }, atDay(-3, "09:00", now), ids.lead);
  s.sync = s.sync.slice(-12);
  s.demoFlavor = "agentur";
  return s;
}
