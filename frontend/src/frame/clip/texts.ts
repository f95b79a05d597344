// Texts of the clipboard and of drag and drop, German and English.
import type { Catalogue } from "../texts/texte";

export const de: Catalogue = {
  "common.copy": "Kopieren",
  "common.cut": "Ausschneiden",
  "common.paste": "Einfügen: {label}",
  "common.duplicate": "Duplizieren",
  "common.copied": "kopiert",
  "clip.cutDone": "ausgeschnitten",
  "common.clipboardNotAvailable": "Die Zwischenablage ist gerade nicht verfügbar",
  "files.copied": "In die Zwischenablage kopiert",
  "common.quoted": "„{text}“",
  "common.unknown": "Unbekannt",
  "common.untitled": "Ohne Titel",
  "common.files": "Dateien",
  "shell.projectLink": "Projektlink",
  "dnd.items": { one: "{count} Eintrag", other: "{count} Einträge" },
  "dnd.openAProjectFirst": "Öffne zuerst ein Projekt",
  "dnd.projectHasNoStorage": "Dieses Projekt hat keine Ablage",
  "dnd.openTab": "{tab} öffnen",
};

export const en: Catalogue = {
  "common.copy": "Copy",
  "common.cut": "Cut",
  "common.paste": "Paste: {label}",
  "common.duplicate": "Duplicate",
  "common.copied": "copied",
  "clip.cutDone": "cut",
  "common.clipboardNotAvailable": "The clipboard isn’t available right now",
  "files.copied": "Copied to the clipboard",
  "common.quoted": "“{text}”",
  "common.unknown": "Unknown",
  "common.untitled": "Untitled",
  "common.files": "Files",
  "shell.projectLink": "Project link",
  "dnd.items": { one: "{count} item", other: "{count} items" },
  "dnd.openAProjectFirst": "Open a project first",
  "dnd.projectHasNoStorage": "This project has no storage",
  "dnd.openTab": "Open {tab}",
};
