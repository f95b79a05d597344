// The people view's catalogue pair (area "pv").
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "pv.search": "Mitarbeitende suchen",
  "pv.add": "Mitarbeiter hinzufügen",
  "pv.addButton": "Hinzufügen",
  "pv.name": "Vor- und Nachname",
  "pv.onlyYou": "Bisher nur du – Kollegen erscheinen nach dem nächsten Abgleich",
  "pv.former": "{count} ehemalige Teammitglieder ausgeblendet",
  "pv.tasks": { one: "{count} offene Aufgabe", other: "{count} offene Aufgaben", zero: "keine offenen Aufgaben" },
  "pv.choose": "Person in der Liste wählen.",
  "pv.title": "Position",
  "pv.email": "E-Mail",
  "pv.phone": "Telefon",
  "pv.status": "Status",
  "pv.sinceMin": { one: "seit {count} Minute", other: "seit {count} Minuten" },
  "pv.sinceH": "seit {value} h",
  "pv.hours": "{value} h",
  "pv.week": "Diese Woche: {value} h",
  "pv.unassigned": "Nicht zugeordnet",
  "pv.openTasks": "Offene Aufgaben ({count})",
  "pv.lead": "Leitung",
  "pv.noProjects": "In keinem Projekt.",
  "pv.nextEvents": "Nächste Termine",
  "pv.noEvents": "Keine Termine.",
};

export const en: Catalogue = {
  "pv.search": "Search employees",
  "pv.add": "Add employee",
  "pv.addButton": "Add",
  "pv.name": "First and last name",
  "pv.onlyYou": "Only you so far – colleagues appear after the next sync",
  "pv.former": "{count} former team members hidden",
  "pv.tasks": { one: "{count} open task", other: "{count} open tasks", zero: "no open tasks" },
  "pv.choose": "Choose a person in the list.",
  "pv.title": "Position",
  "pv.email": "Email",
  "pv.phone": "Phone",
  "pv.status": "Status",
  "pv.sinceMin": { one: "for {count} minute", other: "for {count} minutes" },
  "pv.sinceH": "for {value} h",
  "pv.hours": "{value} h",
  "pv.week": "This week: {value} h",
  "pv.unassigned": "Unassigned",
  "pv.openTasks": "Open tasks ({count})",
  "pv.lead": "Lead",
  "pv.noProjects": "In no project.",
  "pv.nextEvents": "Next events",
  "pv.noEvents": "No events.",
};

registerTexts(de, en);
