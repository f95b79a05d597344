// The three built-in presets: the general one built in the current language, the surveying
// office and the agency read from their JSON texts.
import { currentLanguage, translate as t } from "../frame/texts/texte";
import { localizePreset } from "./localize";
import { parsePreset, PRESET_FORMAT, type Preset } from "./records";
import "./texts";

export function generalPreset(): Preset {
  return {
    format: PRESET_FORMAT,
    version: 1,
    id: "allgemein",
    name: t("presets.generalName"),
    description: t("presets.generalDescription"),
    icon: "briefcase",
    lang: currentLanguage(),
    folders: [{ name: t("pj.folder.incoming") }, { name: t("pj.folder.outgoing") }],
    deadlineVariable: "deadline",
    templates: [
      {
        name: t("presets.generalTemplate"),
        icon: "folder-kanban",
        folders: [{ name: t("pj.folder.incoming") }, { name: t("pj.folder.outgoing") }],
        buckets: [],
        tasks: [],
        variables: [{ key: "deadline", label: t("presets.generalDeadline"), type: "date", value: "" }],
        roles: [{ key: "client", label: t("presets.generalClient") }],
        mailDrafts: [],
      },
    ],
  };
}

// A JSON preset that does not read as one fails with "preset".
const fromJson = (load: () => Promise<{ default: string }>) => async (): Promise<Preset> => {
  const p = parsePreset((await load()).default);
  if (!p) throw new Error("preset");
  return currentLanguage() === "en" ? localizePreset(p) : p;
};

export interface PresetEntry {
  id: string;
  name: () => string;
  description: () => string;
  icon: string;
  load: () => Promise<Preset>;
}

export const PRESETS: PresetEntry[] = [
  { id: "allgemein", name: () => t("presets.generalName"), description: () => t("presets.generalDescription"), icon: "briefcase", load: async () => generalPreset() },
  { id: "oebvi", name: () => t("presets.oebviName"), description: () => t("presets.oebviDescription"), icon: "map", load: fromJson(() => import("./oebvi.json?raw")) },
  { id: "agentur", name: () => t("presets.agencyName"), description: () => t("presets.agencyDescription"), icon: "palette", load: fromJson(() => import("./agentur.json?raw")) },
];
