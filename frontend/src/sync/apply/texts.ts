// The snapshot's own catalogue pair: names it gives to records it makes.
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "people.colleagueFromPlanner": "Kollegin oder Kollege aus Planner",
  "teams.image": "Bild",
  "stand.file.setup": "Firmeneinrichtung",
  "stand.file.personal": "Meine Einstellungen",
  "stand.file.time": "Zeiterfassung",
  "stand.file.project": "Projekt „{name}“",
  "sync.commonIds": "{n} Personen auf ihre gemeinsame ID umgestellt (Entra-ID jetzt bekannt)",
};

export const en: Catalogue = {
  "people.colleagueFromPlanner": "Colleague from Planner",
  "teams.image": "Image",
  "stand.file.setup": "Company setup",
  "stand.file.personal": "My settings",
  "stand.file.time": "Time tracking",
  "stand.file.project": "Project “{name}”",
  "sync.commonIds": "{n} people moved to their common id (Entra id now known)",
};

registerTexts(de, en);
