// Texts of sharing a mail with the project team.
import { registerTexts, type Catalogue } from "../../frame/texts/texte";

export const de: Catalogue = {
  "share.action": "Mit dem Projektteam teilen",
  "share.madeShared": "Mit dem Projektteam geteilt",
  "share.unshare": "Nicht mehr teilen",
  "share.unshared": "Nicht mehr geteilt",
  "share.noProject": "Die Unterhaltung gehört zu keinem Projekt.",
  "share.off": "Projektmails teilen ist in der Einrichtung ausgeschaltet.",
  "share.already": "Diese Mail ist schon geteilt.",
  "share.folderStillBeingCreated": "Der Projektordner wird noch angelegt.",
  "notify.sharedTitle": "Neu geteilt in {project}",
};

export const en: Catalogue = {
  "share.action": "Share with the project team",
  "share.madeShared": "Shared with the project team",
  "share.unshare": "Stop sharing",
  "share.unshared": "No longer shared",
  "share.noProject": "The conversation belongs to no project.",
  "share.off": "Sharing project mails is switched off in the setup.",
  "share.already": "This email is already shared.",
  "share.folderStillBeingCreated": "The project folder is still being created.",
  "notify.sharedTitle": "Newly shared in {project}",
};

registerTexts(de, en);
