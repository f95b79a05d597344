// The sample Word templates of the demonstration data (and the fixtures of the tests): a cover
// letter, an order confirmation and a briefing, each in German and English and in a general-business
// variant; some placeholders are split over several runs as word processors write them.
import { minimalDocx, type Paragraph } from "./docx";

type Kind = "anschreiben" | "auftragsbestaetigung" | "briefing";
type Lang = "de" | "en";

const B = (text: string) => ({ text, bold: true });
const R = (text: string) => ({ text });

// [German, English] paragraphs per kind; `general` swaps the trade words for plain business ones.
function paragraphs(kind: Kind, lang: Lang, general: boolean): Paragraph[] {
  const de = lang === "de";
  const job = general ? (de ? "Auftrag" : "assignment") : de ? "Vermessung" : "survey";
  switch (kind) {
    case "anschreiben":
      return [
        "f{unternehmen.name}",
        [R("f{rollen.auftraggeber.name}")],
        "f{rollen.auftraggeber.anschrift}",
        de ? "f{heute}" : "f{today}",
        [B(de ? "Projekt f{projekt." : "Project f{project."), B(de ? "nummer}" : "number}"), B(" – f{projekt.name}")],
        de ? "Sehr geehrte Damen und Herren," : "Dear Sir or Madam,",
        de ? `anbei erhalten Sie die Unterlagen zu ${general ? "unserem" : "unserer"} ${job}.` : `please find enclosed the documents for our ${job}.`,
        de ? "Mit freundlichen Grüßen" : "Kind regards",
        [R("f{ich."), R("name}")],
        "f{ich.email} · f{ich.telefon}",
      ];
    case "auftragsbestaetigung":
      return [
        [B(de ? "Auftragsbestätigung" : "Order confirmation")],
        [R(de ? "Nr. f{projekt.num" : "No. f{project.num"), R("mer}")],
        de ? `Wir bestätigen den Auftrag „f{projekt.name}“ (${job}).` : `We confirm the order “f{project.name}” (${job}).`,
        de ? "Ort: f{variablen.ort}" : "Site: f{variables.ort}",
        de ? "Auftraggeber: f{rollen.auftraggeber.name}, f{rollen.auftraggeber.organisation}" : "Client: f{roles.auftraggeber.name}, f{roles.auftraggeber.organization}",
        de ? "Datum: f{heute}" : "Date: f{today}",
        "f{unternehmen.name}",
      ];
    case "briefing":
      return [
        [B("Briefing: "), B("f{projekt"), B(".titel}")],
        de ? "Projektleitung: f{rollen.lead.name} (f{rollen.lead.email})" : "Project lead: f{roles.lead.name} (f{roles.lead.email})",
        de ? `Worum es geht: ${job} für f{rollen.auftraggeber.name}` : `What it is about: ${job} for f{roles.auftraggeber.name}`,
        de ? "Ort: f{variablen.ort}" : "Site: f{variables.ort}",
        de ? "Stand: f{heute}" : "As of: f{today}",
      ];
  }
}

export interface SampleTemplate {
  name: string;
  bytes: Uint8Array;
}

// "anschreiben.docx", "anschreiben.en.docx", "anschreiben.allgemein.docx", "anschreiben.allgemein.en.docx", …
export function sampleWordTemplates(): SampleTemplate[] {
  const out: SampleTemplate[] = [];
  for (const kind of ["anschreiben", "auftragsbestaetigung", "briefing"] as Kind[])
    for (const general of [false, true])
      for (const lang of ["de", "en"] as Lang[]) out.push({ name: `${[kind, general ? "allgemein" : "", lang === "en" ? "en" : ""].filter(Boolean).join(".")}.docx`, bytes: minimalDocx(paragraphs(kind, lang, general)) });
  return out;
}

// The bytes stored under a sample file's key "sample:docx:<kind>": the sample's cover letter and
// order confirmation in its language, with plain business words in the general sample.
export function sampleTemplateBytes(key: string, lang: Lang, general: boolean): Uint8Array | null {
  const kind = /^sample:docx:(anschreiben|auftragsbestaetigung)$/.exec(key)?.[1] as Kind | undefined;
  return kind ? minimalDocx(paragraphs(kind, lang, general)) : null;
}
