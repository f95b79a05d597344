// The templates module's catalogue pair (area "tp").
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "tp.unknown": "Unbekannt: {path}",
  "tp.noValue": "Kein Wert: {path}",
  "tp.yes": "Ja",
  "tp.no": "Nein",
  "tp.copyName": "{name} (Kopie)",
  "tp.label.duplicated": "Vorlage dupliziert",
  "tp.label.added": "Vorlage angelegt",
  "tp.label.activated": "Vorlage aktiviert",
  "tp.label.deactivated": "Vorlage deaktiviert",
  "tp.label.deleted": "Vorlage gelöscht",
  "tp.err.rights": "Vorlagen ändern dürfen: {join}",
  "tp.err.notFound": "Diese Vorlage gibt es nicht mehr.",
};

export const en: Catalogue = {
  "tp.unknown": "Unknown: {path}",
  "tp.noValue": "No value: {path}",
  "tp.yes": "Yes",
  "tp.no": "No",
  "tp.copyName": "{name} (copy)",
  "tp.label.duplicated": "Template duplicated",
  "tp.label.added": "Template added",
  "tp.label.activated": "Template activated",
  "tp.label.deactivated": "Template deactivated",
  "tp.label.deleted": "Template deleted",
  "tp.err.rights": "Allowed to change templates: {join}",
  "tp.err.notFound": "This template no longer exists.",
};

registerTexts(de, en);
