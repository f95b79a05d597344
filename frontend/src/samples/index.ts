// Sample data: the sample company of demo mode, its catalogues and variants, and the sample
// states the store starts from, returns to on sign-out and resets to.
import { registerEntries } from "../frame/entries";
import { handOverSampleDisk, type Platform } from "../frame/platform";
import { registerScreens } from "../frame/screens";
import { loadFlavourTexts, registerFlavourLoader, registerTexts, type Lang } from "../frame/texts/texte";
import type { AppState } from "../state/store";
import { de, en } from "./texts";
import { loadStandardSeed, loadVariant, seedFlavor, seedReady, standardSeed, variant, variantSeed } from "./variant";

registerTexts(de, en);
registerFlavourLoader("standard.en", () => import("./catalogues/standard.en").then((m) => m.default));
registerFlavourLoader("allgemein.de", () => import("./catalogues/allgemein.de").then((m) => m.default));
registerFlavourLoader("allgemein.en", () => import("./catalogues/allgemein.en").then((m) => m.default));

export { variant, seedFlavor, loadVariant, loadStandardSeed, seedReady, standardSeed, variantSeed } from "./variant";

// The sample a state of this page is built from; "signedOut" is the same company before sign-in.
// Nothing while the generator is still loading: the store then starts from an empty state.
export function sampleState(kind: "demo" | "signedOut"): AppState | null {
  const s = variantSeed() ?? (seedReady() ? standardSeed() : null);
  if (s && kind === "signedOut") s.signedIn = false;
  return s;
}

registerScreens(() => loadStandardSeed().then(() => import("./e2e_screens")));

// The large sample brings its demo disk and drives; the disk is loaded with the first request.
function grossDiskParts(): Required<Pick<Platform, "files" | "drives">> {
  const disk = import("./grossDisk").then((m) => m.grossDisk(() => import("../state/store").then((st) => st.getState())));
  const via = (part: "files" | "drives", names: string[]) =>
    Object.fromEntries(names.map((n) => [n, async (...a: unknown[]) => ((await disk)[part] as Record<string, (...x: unknown[]) => unknown>)[n](...a)]));
  return {
    files: via("files", ["setRoots", "syncRoots", "trashIndex", "scan", "apply", "write", "read", "mkdirp", "open", "reveal", "onChange"]),
    drives: via("drives", ["list", "onChange", "eject"]),
  };
}
if (variant() === "gross") handOverSampleDisk("gross", grossDiskParts());

registerEntries({
  sampleStates: async (savedFound = false, lang?: Lang) => {
    const v = variant();
    const flavour = seedFlavor(v);
    // the texts first: a sample made ahead is made with them
    await Promise.all([loadFlavourTexts(flavour, "de"), loadFlavourTexts(flavour, "en"), loadFlavourTexts("standard", "en")]);
    await loadVariant(v, savedFound, lang);
    // a reset of a saved demo state needs the generator later
    if (savedFound) void loadStandardSeed();
    return sampleState;
  },
  loadSeed: async () => {
    const flavour = seedFlavor();
    await Promise.all([loadFlavourTexts(flavour, "de"), loadFlavourTexts(flavour, "en")]);
    return { flavour };
  },
});
