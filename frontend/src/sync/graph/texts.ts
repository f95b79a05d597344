// The Graph client's own catalogue pair (area "sync").
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "sync.pathMustStartWith": "Graph-Pfad muss mit „/“ beginnen: {path}",
  "sync.foreignAddress": "Adresse liegt nicht bei Microsoft Graph: {url}",
  "sync.badPathSegment": "Name im Pfad nicht erlaubt: „{name}“",
  "sync.temporary": "Microsoft 365 gerade nicht erreichbar",
  "sync.timeout": "Microsoft 365 antwortet nicht",
  "sync.network": "Keine Verbindung zu Microsoft 365",
  "sync.signin": "Anmeldung bei Microsoft 365 nötig",
  "sync.mailboxUnreadable": "Postfach: kein Ordner lesbar ({count})",
};

export const en: Catalogue = {
  "sync.pathMustStartWith": "Graph path must start with “/”: {path}",
  "sync.foreignAddress": "Address is not on Microsoft Graph: {url}",
  "sync.badPathSegment": "Name not allowed in a path: “{name}”",
  "sync.temporary": "Microsoft 365 can’t be reached right now",
  "sync.timeout": "Microsoft 365 isn’t answering",
  "sync.network": "No connection to Microsoft 365",
  "sync.signin": "Sign-in to Microsoft 365 needed",
  "sync.mailboxUnreadable": "Mailbox: no folder readable ({count})",
};

registerTexts(de, en);
