// Which sample a page starts from: the page parameter "seed" picks a variant in the browser; the
// desktop always uses the standard sample. Generators are loaded on demand.
import { platform } from "../frame/platform";
import type { Lang } from "../frame/texts/texte";
import type { AppState } from "../state/store";

export const VARIANTS = ["edge", "empty", "agentur", "allgemein", "gross", "neu", "beitritt"] as const;
export type Variant = (typeof VARIANTS)[number];

type Generator = () => AppState;
type SeedModule = typeof import("./seed");

export function variant(kind: string = platform.kind, search: string = typeof location === "undefined" ? "" : location.search): Variant | null {
  if (kind !== "web") return null;
  const v = new URLSearchParams(search).get("seed");
  return (VARIANTS as readonly string[]).includes(v ?? "") ? (v as Variant) : null;
}

export const seedFlavor = (v: Variant | null = variant()): string => (v === "allgemein" ? "allgemein" : "standard");

let standard: SeedModule | null = null;
let variantGen: Generator | null = null;

// `first`: nothing was stored, the page starts from the sample, in `lang`
const LOADERS: Partial<Record<Variant, (first: boolean, lang?: Lang) => Promise<Generator>>> = {
  empty: () => import("./variants").then((m) => () => m.emptySeed()),
  edge: () => import("./variants").then((m) => () => m.edgeSeed()),
  neu: () => import("./variants").then((m) => () => m.seedFirstStart("neu")),
  beitritt: () => import("./variants").then((m) => () => m.seedFirstStart("beitritt")),
  agentur: () => import("./agentur").then((m) => () => m.seedAgenturForApp()),
  // the first start's sample is made ahead in slices; a later reset makes it at once
  gross: (first, lang) =>
    import("./gross").then(async (m) => {
      let made = first ? await m.seedGrossInSlices(new Date(), undefined, lang) : null;
      return () => {
        const s = made ?? m.seedGross();
        made = null;
        return s;
      };
    }),
};

export async function loadStandardSeed(): Promise<SeedModule> {
  return (standard ??= await import("./seed"));
}

// The variant's generator; the standard one too when there is none and the variant is the
// general flavour or nothing was stored.
export async function loadVariant(v: Variant | null = variant(), savedFound = false, lang?: Lang): Promise<void> {
  const load = v ? LOADERS[v] : undefined;
  variantGen = load ? await load(!savedFound, lang) : null;
  if (!variantGen && (v === "allgemein" || !savedFound)) await loadStandardSeed();
}

export const seedReady = (): boolean => !!standard || !!variantGen;

export function standardSeed(flavour = seedFlavor()): AppState {
  if (!standard) throw new Error("Beispieldaten nicht geladen (loadStandardSeed)");
  return standard.seedForApp(flavour);
}

export const variantSeed = (): AppState | null => (variantGen ? variantGen() : null);
