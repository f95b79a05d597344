// The sample generators: the standard sample in a flavour and language, and the state a desktop
// start uses (folder candidates taken in as folder-only projects).
import { DEFAULT_ICON, projectRootId } from "../model/projects/records";
import { currentLanguage, flavourTexts, withLanguage, type Lang } from "../frame/texts/texte";
import type { AppState } from "../state/store";
import { buildStandard } from "./standard";
import { withCatalogue } from "./text";

export { harmonizedFolders } from "./standard";
export { sampleText } from "./text";

// A catalogue that is not loaded yet gives the German standard sample.
export function seed(flavour = "standard", lang: Lang = currentLanguage(), now = new Date()): AppState {
  const plain = flavour === "standard" && lang === "de";
  const catalogue = plain ? null : (flavourTexts(flavour, lang) ?? null);
  if (!plain && !catalogue) return seed("standard", "de", now);
  const s = withLanguage(lang, () => withCatalogue(catalogue, () => buildStandard(now)));
  if (flavour !== "standard") s.demoFlavor = flavour;
  if (lang !== "de") s.demoLang = lang;
  return s;
}

export function seedForApp(flavour = "standard", lang: Lang = currentLanguage(), now = new Date()): AppState {
  const s = seed(flavour, lang, now);
  const candidates = (s.folderCandidates as { id: string; name: string; storage: unknown; modifiedAt?: string; ignored?: boolean }[] | undefined) ?? [];
  for (const c of candidates.filter((x) => !x.ignored)) {
    const id = `p-${c.id}`;
    const at = c.modifiedAt ?? now.toISOString();
    s.doraduza.push({
      id,
      number: "",
      name: c.name,
      icon: DEFAULT_ICON,
      createdAt: at,
      lastActivity: at,
      ownerId: "",
      memberIds: [],
      archived: false,
      variables: [],
      roles: [],
      outlookFolderIds: [],
      links: { outlook: "none", sharedMailbox: false, channel: false, notes: "none" },
      folderOnly: true,
    });
    s.fileRoots.push({ id: projectRootId(id), kind: "project", projectId: id, label: c.name, storage: c.storage });
  }
  s.folderCandidates = candidates.filter((x) => x.ignored);
  return s;
}
