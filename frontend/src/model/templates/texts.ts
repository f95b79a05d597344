// The templates module's catalogue pair (area "tp").
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "tp.unknown": "Unbekannt: {path}",
  "tp.noValue": "Kein Wert: {path}",
  "tp.yes": "Ja",
  "tp.no": "Nein",
};

export const en: Catalogue = {
  "tp.unknown": "Unknown: {path}",
  "tp.noValue": "No value: {path}",
  "tp.yes": "Yes",
  "tp.no": "No",
};

registerTexts(de, en);
