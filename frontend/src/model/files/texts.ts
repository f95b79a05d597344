// The file layer's catalogue pair.
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "platform.deleteHeld": "{count} Einträge nicht gelöscht: Ordner mit Inhalt und größere Mengen nur über „In den Papierkorb“",
  "platform.noFreeName": "Kein freier Name für „{name}“",
  "platform.savedUnderOtherName": "„{name}“ gab es dort schon – als „{other}“ abgelegt",
  "platform.mainFolderMissing": "Hauptablage „{path}“ nicht gefunden – bitte OneDrive-Synchronisierung prüfen.",
  "platform.badName": "„{name}“ ist als Name nicht möglich – nicht auf der Platte angelegt",
  "transfers.noAnswerFromOnedrive": "Keine Rückmeldung von OneDrive – ist OneDrive angemeldet und online?",
  "errors.notFound": "Nicht gefunden.",
  "errors.denied": "Keine Berechtigung.",
  "errors.inUse": "In einem anderen Programm geöffnet.",
  "errors.diskFull": "Laufwerk voll.",
  "errors.offline": "Keine Verbindung.",
  "errors.generic": "Hat nicht geklappt.",
  "files.change.stored": { one: "Datei abgelegt", other: "{count} Dateien abgelegt" },
};

export const en: Catalogue = {
  "platform.deleteHeld": "{count} items not deleted: folders with content and larger batches only via “Move to trash”",
  "platform.noFreeName": "No free name for “{name}”",
  "platform.savedUnderOtherName": "“{name}” already existed there – saved as “{other}”",
  "platform.mainFolderMissing": "Main storage “{path}” not found – please check OneDrive sync.",
  "platform.badName": "“{name}” can’t be used as a name – not created on disk",
  "transfers.noAnswerFromOnedrive": "No answer from OneDrive – is OneDrive signed in and online?",
  "errors.notFound": "Not found.",
  "errors.denied": "No permission.",
  "errors.inUse": "Open in another program.",
  "errors.diskFull": "Drive full.",
  "errors.offline": "No connection.",
  "errors.generic": "That didn't work.",
  "files.change.stored": { one: "File stored", other: "{count} files stored" },
};

let done = false;
export function registerFileTexts(): void {
  if (done) return;
  done = true;
  registerTexts(de, en);
}
registerFileTexts();
