// The templates view's catalogue pair (area "tv2").
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "tv2.search": "Vorlagen suchen",
  "tv2.noHits": "Keine Vorlage mit diesem Namen.",
  "tv2.empty": "Noch keine Vorlagen – ein Projekt lässt sich über sein Menü als Vorlage speichern.",
  "tv2.version": "v{value}",
  "tv2.inactive": "inaktiv",
  "tv2.folders": { one: "{count} Ordner", other: "{count} Ordner" },
  "tv2.tasks": { one: "{count} Aufgabe", other: "{count} Aufgaben" },
  "tv2.properties": { one: "{count} Eigenschaft", other: "{count} Eigenschaften" },
  "tv2.drafts": { one: "{count} Mailentwurf", other: "{count} Mailentwürfe" },
  "tv2.projects": { one: "{count} Projekt", other: "{count} Projekte" },
  "tv2.menu": "Mehr",
  "tv2.fromTemplate": "Projekt aus Vorlage",
  "tv2.duplicate": "Duplizieren",
  "tv2.activate": "Aktivieren",
  "tv2.deactivate": "Deaktivieren",
  "tv2.delete": "Löschen",
  "tv2.deleteTitle": "Vorlage „{name}“ löschen?",
  "tv2.deleteBody": "Bestehende Projekte bleiben unverändert.",
};

export const en: Catalogue = {
  "tv2.search": "Search templates",
  "tv2.noHits": "No template with this name.",
  "tv2.empty": "No templates yet – save a project as a template from its menu.",
  "tv2.version": "v{value}",
  "tv2.inactive": "inactive",
  "tv2.folders": { one: "{count} folder", other: "{count} folders" },
  "tv2.tasks": { one: "{count} task", other: "{count} tasks" },
  "tv2.properties": { one: "{count} property", other: "{count} properties" },
  "tv2.drafts": { one: "{count} mail draft", other: "{count} mail drafts" },
  "tv2.projects": { one: "{count} project", other: "{count} projects" },
  "tv2.menu": "More",
  "tv2.fromTemplate": "Project from template",
  "tv2.duplicate": "Duplicate",
  "tv2.activate": "Activate",
  "tv2.deactivate": "Deactivate",
  "tv2.delete": "Delete",
  "tv2.deleteTitle": "Delete template “{name}”?",
  "tv2.deleteBody": "Existing projects stay as they are.",
};

registerTexts(de, en);
