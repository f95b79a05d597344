// The people view's catalogue pair (area "pe").
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "pe.search": "Mitarbeitende suchen",
  "pe.add": "Mitarbeiter hinzufügen",
  "pe.addButton": "Hinzufügen",
  "pe.name": "Vor- und Nachname",
  "pe.onlyYou": "Bisher nur du – Kollegen erscheinen nach dem nächsten Abgleich",
  "pe.former": "{count} ehemalige Teammitglieder ausgeblendet",
  "pe.tasks": { one: "{count} offene Aufgabe", other: "{count} offene Aufgaben", zero: "keine offenen Aufgaben" },
  "pe.choose": "Person in der Liste wählen.",
  "pe.title": "Position",
  "pe.email": "E-Mail",
  "pe.phone": "Telefon",
  "pe.status": "Status",
  "pe.sinceMin": { one: "seit {count} Minute", other: "seit {count} Minuten" },
  "pe.sinceH": "seit {value} h",
  "pe.hours": "{value} h",
  "pe.week": "Diese Woche: {value} h",
  "pe.unassigned": "Nicht zugeordnet",
  "pe.openTasks": "Offene Aufgaben ({count})",
  "pe.lead": "Leitung",
  "pe.noProjects": "In keinem Projekt.",
  "pe.nextEvents": "Nächste Termine",
  "pe.noEvents": "Keine Termine.",
};

export const en: Catalogue = {
  "pe.search": "Search employees",
  "pe.add": "Add employee",
  "pe.addButton": "Add",
  "pe.name": "First and last name",
  "pe.onlyYou": "Only you so far – colleagues appear after the next sync",
  "pe.former": "{count} former team members hidden",
  "pe.tasks": { one: "{count} open task", other: "{count} open tasks", zero: "no open tasks" },
  "pe.choose": "Choose a person in the list.",
  "pe.title": "Position",
  "pe.email": "Email",
  "pe.phone": "Phone",
  "pe.status": "Status",
  "pe.sinceMin": { one: "for {count} minute", other: "for {count} minutes" },
  "pe.sinceH": "for {value} h",
  "pe.hours": "{value} h",
  "pe.week": "This week: {value} h",
  "pe.unassigned": "Unassigned",
  "pe.openTasks": "Open tasks ({count})",
  "pe.lead": "Lead",
  "pe.noProjects": "In no project.",
  "pe.nextEvents": "Next events",
  "pe.noEvents": "No events.",
};

registerTexts(de, en);
