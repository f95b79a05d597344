// Sample data: the sample company of demo mode, its catalogues and variants, and the sample
// states the store starts from, returns to on sign-out and resets to.
import { registerEntries } from "../frame/entries";
import { loadFlavourTexts, registerFlavourLoader, registerTexts } from "../frame/texts/texte";
import type { AppState } from "../state/store";
import { de, en } from "./texts";
import { loadVariant, seedFlavor, standardSeed, variant, variantSeed } from "./variant";

registerTexts(de, en);
registerFlavourLoader("standard.en", () => import("./catalogues/standard.en").then((m) => m.default));
registerFlavourLoader("allgemein.de", () => import("./catalogues/allgemein.de").then((m) => m.default));
registerFlavourLoader("allgemein.en", () => import("./catalogues/allgemein.en").then((m) => m.default));

export { variant, seedFlavor, loadVariant, loadStandardSeed, seedReady, standardSeed, variantSeed } from "./variant";

// The sample a state of this page is built from; "signedOut" is the same company before sign-in.
export function sampleState(kind: "demo" | "signedOut"): AppState {
  const s = variantSeed() ?? standardSeed();
  if (kind === "signedOut") s.signedIn = false;
  return s;
}

registerEntries({
  sampleStates: async () => {
    const v = variant();
    await loadVariant(v);
    const flavour = seedFlavor(v);
    await Promise.all([loadFlavourTexts(flavour, "de"), loadFlavourTexts(flavour, "en"), loadFlavourTexts("standard", "en")]);
    return sampleState;
  },
  loadSeed: async () => {
    const flavour = seedFlavor();
    await Promise.all([loadFlavourTexts(flavour, "de"), loadFlavourTexts(flavour, "en")]);
    return { flavour };
  },
});
