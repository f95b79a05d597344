// The English form of a German preset: its phrases looked up in a table; a phrase without an
// entry stays German and is noted in `missingEn`.
import type { FolderTree, Obj as Rec, Preset } from "./records";

const EN: Record<string, string> = {
  "Vermessungsbüro (ÖbVI)": "Surveying office",
  "Ablauf mit Prüfung, Projektvorlagen mit Gemarkung und Flurstück, Nummern wie 26‑014": "Workflow with review, project templates with cadastral district and parcel, numbers like 26‑014",
  Agentur: "Agency",
  "Ablauf mit Freigabe beim Kunden, Kampagnen- und Social-Media-Vorlage, Nummern wie NL‑2026‑041": "Workflow with client approval, campaign and social media templates, numbers like NL‑2026‑041",
  Neu: "New", "In Arbeit": "In progress", "Beim Kunden": "With the client", Fertig: "Finished", Erledigt: "Done",
  "Wartet extern": "Waiting on others", Außendienst: "Field work", Auswertung: "Evaluation", Prüfung: "Review",
  Konzept: "Concept", "In Produktion": "In production", "Interne Abnahme": "Internal review", Korrektur: "Corrections",
  Verworfen: "Dropped", Ideen: "Ideas", Geplant: "Scheduled", "Veröffentlicht": "Published",
  "01_Eingang": "01_Incoming", "02_Ausgang": "02_Outgoing", Eingang: "Incoming", Ausgang: "Outgoing",
  "01_Auftrag": "01_Order", Angebot: "Quote", Schriftverkehr: "Correspondence", "02_Unterlagen": "02_Documents",
  Katasterauszug: "Cadastral extract", "Pläne": "Plans", "03_Messung": "03_Survey", Rohdaten: "Raw data", Fotos: "Photos",
  "04_Auswertung": "04_Evaluation", "05_Ergebnis": "05_Result", Vermessungsschriften: "Survey records", "06_Rechnung": "06_Invoice",
  Briefing: "Briefing", Kunde: "Client", "Entwürfe": "Drafts", Final: "Final", Produktion: "Production",
  Redaktionsplan: "Content plan", "Beiträge": "Posts", Vorlagen: "Templates",
  Rechnung: "Invoice", "Behörde": "Authority", Termin: "Due date", Wichtig: "Important", "Warten auf Antwort": "Waiting for reply", Privat: "Private",
  "Freigabe nötig": "Approval needed", "Kunde wartet": "Client waiting", Pitch: "Pitch", Buchhaltung: "Accounting", Freelancer: "Freelancer", Auszeit: "Time off",
  Vermessungsprojekt: "Survey project", "Vom Auftrag über Außendienst und Auswertung bis zur Übernahme ins Kataster": "From the order through field work and evaluation to the cadastral record",
  "Gebäudeeinmessung": "Building survey", "Neubau einmessen und ins Kataster übernehmen lassen": "Survey a new building and have it entered in the cadastre",
  Kampagne: "Campaign", "Vom Briefing über Konzept und Produktion bis zur Freigabe": "From the briefing through concept and production to approval",
  "Social-Media-Betreuung": "Social media care", "Laufende Betreuung mit Redaktionsplan": "Ongoing care with a content plan",
  Auftraggeber: "Client", "Eigentümer": "Owner", Katasteramt: "Cadastral office", Messtrupp: "Survey crew",
  "Freigabe beim Kunden": "Client approval", Kreation: "Creative", Gestaltung: "Design",
  Gemarkung: "Cadastral district", Flur: "Parcel block", "Flurstück": "Parcel", Antragsnummer: "Application number",
  "Kanäle": "Channels", Start: "Start", Abgabe: "Delivery", "Beiträge pro Woche": "Posts per week",
  "Auftrag bestätigen": "Confirm the order", "Katasterunterlagen anfordern": "Request the cadastral records", "Messung vor Ort": "Survey on site",
  "Grenzpunkte suchen": "Find the boundary points", "Fotos machen": "Take photos", "Messdaten auswerten": "Evaluate the survey data",
  "Vermessungsschriften prüfen": "Review the survey records", "Übernahme beim Katasteramt beantragen": "Apply for the cadastral record", "Rechnung schreiben": "Write the invoice",
  "Termin vor Ort vereinbaren": "Arrange a date on site", "Gebäude einmessen": "Survey the building", "Übernahme beantragen": "Apply for the record",
  "Briefing aufnehmen": "Take the briefing", "Konzept entwickeln": "Develop the concept", "Entwürfe gestalten": "Design the drafts",
  "Entwürfe zur Freigabe schicken": "Send the drafts for approval", "Reinzeichnung und Übergabe": "Final artwork and handover",
  "Redaktionsplan für den Monat": "Content plan for the month", Monatsbericht: "Monthly report",
  Innendienst: "Office work",
  "Antrag {projekt.nummer}: Katasterunterlagen": "Application {project.number}: cadastral records",
  "Guten Tag,\n\nfür das Flurstück {flurstueck} in der Gemarkung {gemarkung} bitten wir um die Katasterunterlagen.\n\nMit freundlichen Grüßen": "Hello,\n\nplease send us the cadastral records for parcel {flurstueck} in the district {gemarkung}.\n\nKind regards",
  "Ihr Auftrag {projekt.nummer}": "Your order {project.number}",
  "Guten Tag,\n\nvielen Dank für Ihren Auftrag. Wir melden uns mit einem Termin für die Messung.\n\nMit freundlichen Grüßen": "Hello,\n\nthank you for your order. We will be in touch with a date for the survey.\n\nKind regards",
  "{kampagne}: Entwürfe zur Freigabe": "{kampagne}: drafts for approval",
  "Hallo,\n\nanbei die Entwürfe für {kampagne}. Wir freuen uns über eure Rückmeldung.\n\nViele Grüße": "Hello,\n\nattached are the drafts for {kampagne}. We look forward to your feedback.\n\nBest regards",
};
// Placeholders in their English form.
const TOKENS: [RegExp, string][] = [
  [/\{JJJJ\}/g, "{YYYY}"], [/\{JJ\}/g, "{YY}"], [/\{Datum\}/g, "{Date}"], [/\{Absender\}/g, "{Sender}"], [/\{Betreff\}/g, "{Subject}"], [/\{Eingang\}/g, "{Received}"],
  [/\{projekt\.nummer\}/g, "{project.number}"], [/\{projekt\.name\}/g, "{project.name}"], [/\{rolle\./g, "{role."],
];
const tokens = (s: string) => TOKENS.reduce((v, [re, to]) => v.replace(re, to), s);

export function localizePreset(p: Preset): Preset & { missingEn?: Set<string> } {
  if (p.lang === "en") return p;
  const missing = new Set<string>();
  const tr = (s: string | undefined): string | undefined => {
    if (s === undefined || s.trim() === "") return s;
    if (s in EN) return EN[s];
    missing.add(s);
    return s;
  };
  const folders = (list: FolderTree[] | undefined): FolderTree[] | undefined => list?.map((f) => ({ ...f, name: tr(f.name)!, ...(f.children ? { children: folders(f.children) } : {}) }));
  // only the segments without braces are phrases; the placeholders get their English form
  const path = (s: string) => tokens(s.split("/").map((seg) => (seg.includes("{") ? seg : tr(seg)!)).join("/"));
  const phrase = (s: string | undefined) => (s && s in EN ? EN[s] : s === undefined ? s : tokens(tr(s)!));
  const rule = (r: Rec | undefined) => (r ? { ...r, path: path(String(r.path ?? "")) } : r);
  const out: Preset & { missingEn?: Set<string> } = structuredClone(p);
  out.lang = "en";
  out.name = tr(p.name)!;
  if (p.description) out.description = tr(p.description);
  out.workflow = p.workflow?.map((s) => ({ ...s, name: tr(s.name)! }));
  if (p.kindLabels) out.kindLabels = Object.fromEntries(Object.entries(p.kindLabels).map(([k, v]) => [k, tr(v)!]));
  out.folders = folders(p.folders);
  if (p.attachmentRule) out.attachmentRule = rule(p.attachmentRule as Rec) as Preset["attachmentRule"];
  if (p.numberScheme) out.numberScheme = tokens(p.numberScheme);
  if (p.docTemplatesFolder) out.docTemplatesFolder = path(p.docTemplatesFolder);
  out.categories = p.categories?.map((c) => ({ ...c, displayName: tr(c.displayName)! }));
  out.absenceCategories = p.absenceCategories?.map((c) => tr(c)!);
  out.templates = p.templates?.map((t) => ({
    ...structuredClone(t),
    name: tr(t.name),
    description: tr(t.description),
    buckets: (t.buckets as Rec[] | undefined)?.map((b) => ({ ...b, name: tr(b.name) })),
    folders: folders(t.folders as FolderTree[] | undefined),
    roles: (t.roles as Rec[] | undefined)?.map((r) => ({ ...r, label: tr(r.label) })),
    variables: (t.variables as Rec[] | undefined)?.map((v) => ({ ...v, label: tr(v.label) })),
    tasks: (t.tasks as Rec[] | undefined)?.map((k) => ({ ...k, title: tr(k.title), ...(k.notes ? { notes: tr(k.notes) } : {}), checklist: (k.checklist as string[] | undefined)?.map((c) => tr(c) ?? c) })),
    mailDrafts: (t.mailDrafts as Rec[] | undefined)?.map((m) => ({ ...m, to: tokens(String(m.to ?? "")), subject: phrase(m.subject), body: phrase(m.body) })),
    ...(t.numberScheme ? { numberScheme: tokens(String(t.numberScheme)) } : {}),
    ...(t.attachmentRule ? { attachmentRule: rule(t.attachmentRule as Rec) } : {}),
    ...(t.budget ? { budget: { ...(t.budget as Rec), ...((t.budget as Rec).positions ? { positions: ((t.budget as Rec).positions as Rec[]).map((x) => ({ ...x, name: tr(x.name) })) } : {}) } } : {}),
  }));
  for (const k of Object.keys(out) as (keyof Preset)[]) if (out[k] === undefined) delete out[k];
  if (missing.size) out.missingEn = missing;
  return out;
}
