// The outbound synchronisation's catalogue pair.
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "sync.conflict": "Konflikt: {text}",
  "sync.notSynced": "Nicht übertragen: {reason}",
  "sync.noPermission": "Keine Berechtigung ({text})",
  "sync.fileLocked": "Datei ist gerade geöffnet, nächster Versuch in einer Minute",
  "sync.folderIsStillBeingCreated": "Der Ordner wird noch angelegt",
  "anm.queue.stillTrying": "Noch nicht übertragen – Tolvenar versucht es weiter ({error})",
  "hw.sync.stillTrying": "Wartet auf Microsoft 365, wird weiter versucht",
  "hw.sync.failed": "Abgleich mit Microsoft 365 abgebrochen",
  "hw.sync.notSaved": "{what} nicht gespeichert",
  "team.sync.waitMember": "Wartet auf Aufnahme ins Firmenteam",
  "vor.sync.waitTeam": "Wartet auf ein Firmenteam",
  "sync.changedElsewhere": "{fields} inzwischen anderswo geändert",
  "sync.area.projekte": "Projekt",
  "sync.area.aufgaben": "Aufgabe",
  "sync.area.mail": "Mail",
  "sync.area.kalender": "Termin",
  "sync.area.kontakte": "Kontakt",
  "sync.area.chat": "Nachricht",
  "sync.area.notizen": "Notiz",
  "sync.area.dateien": "Datei",
  "sync.area.zeit": "Zeiteintrag",
  "sync.area.einstellungen": "Einstellung",
};

export const en: Catalogue = {
  "sync.conflict": "Conflict: {text}",
  "sync.notSynced": "Not synced: {reason}",
  "sync.noPermission": "No permission ({text})",
  "sync.fileLocked": "File is open right now, trying again in a minute",
  "sync.folderIsStillBeingCreated": "The folder is still being created",
  "anm.queue.stillTrying": "Not transferred yet – Tolvenar keeps trying ({error})",
  "hw.sync.stillTrying": "Waiting for Microsoft 365, still trying",
  "hw.sync.failed": "Sync with Microsoft 365 stopped",
  "hw.sync.notSaved": "{what} not saved",
  "team.sync.waitMember": "Waiting to be added to the company team",
  "vor.sync.waitTeam": "Waiting for a company team",
  "sync.changedElsewhere": "{fields} changed elsewhere meanwhile",
  "sync.area.projekte": "Project",
  "sync.area.aufgaben": "Task",
  "sync.area.mail": "Mail",
  "sync.area.kalender": "Event",
  "sync.area.kontakte": "Contact",
  "sync.area.chat": "Message",
  "sync.area.notizen": "Note",
  "sync.area.dateien": "File",
  "sync.area.zeit": "Time entry",
  "sync.area.einstellungen": "Setting",
};

registerTexts(de, en);
