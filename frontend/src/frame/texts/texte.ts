// Texts and languages: the German and English main catalogues (loaded lazily, German always,
// as the fallback), module catalogues, plurals, the language choice and its locale tag.
import { useSyncExternalStore } from "react";

import { createStore } from "../primitives/store";

import type { Catalogue, Entry } from "./shape";
export type { Catalogue, Entry } from "./shape";
export type Lang = "de" | "en";
export type Choice = Lang | "system";
// A plural's count is a number: `translate` writes it in the language's digits and picks the form by it.
export type Args = { count?: number } & Record<string, unknown>;

export const LANGUAGE_NAMES: Record<Lang, string> = { de: "Deutsch", en: "English" };

interface LangState {
  main: Partial<Record<Lang, Catalogue>>;
  modules: Record<Lang, Catalogue>;
  lang: Lang;
  tag: string;
  rules: Intl.PluralRules;
  choice: Choice;
  fixed: boolean; // fixed by the page parameter "lang"
  list: string[];
  version: number;
}

const st: LangState = {
  main: {},
  modules: { de: {}, en: {} },
  lang: "de",
  tag: "de-DE",
  rules: new Intl.PluralRules("de-DE"),
  choice: "system",
  fixed: false,
  list: [],
  version: 0,
};

// Re-render signal for every change of language or of the loaded catalogues.
export const languageStore = createStore(0);
const bump = () => languageStore.set(++st.version);

const loaders: Record<Lang, () => Promise<Catalogue>> = {
  de: () => import("./de").then((m) => m.default),
  en: () => import("./en").then((m) => m.default),
};
const loading: Partial<Record<Lang, Promise<void>>> = {};

export function loadCatalogue(lang: Lang): Promise<void> {
  if (st.main[lang]) return Promise.resolve();
  return (loading[lang] ??= loaders[lang]().then(
    (c) => {
      st.main[lang] = c;
    },
    (e) => {
      delete loading[lang];
      console.warn("[texte] Katalog nicht geladen", lang, e);
    },
  ));
}

// Test seam: catalogues given directly.
export function setMainCatalogues(main: Partial<Record<Lang, Catalogue>>): void {
  st.main = { ...main };
  st.modules = { de: {}, en: {} };
  bump();
}

export function registerTexts(de: Catalogue, en: Catalogue): void {
  Object.assign(st.modules.de, de);
  Object.assign(st.modules.en, en);
  bump();
}

function fill(text: string, args: Record<string, unknown>): string {
  return text.replace(/\{(\w+)\}/g, (m, name: string) =>
    Object.prototype.hasOwnProperty.call(args, name) ? String(args[name]) : m,
  );
}

function lookup(key: string): Entry | undefined {
  const en = st.lang === "en";
  return (
    (en ? st.main.en?.[key] : st.main.de?.[key]) ??
    (en ? st.modules.en[key] : undefined) ??
    st.main.de?.[key] ??
    st.modules.de[key]
  );
}

export function translate(key: string, args: Args = {}): string {
  const entry = lookup(key);
  if (entry === undefined) return key;
  if (typeof entry === "string") return fill(entry, args.count === undefined ? args : { ...args, count: countFormat(st.tag).format(args.count) });
  const count = args.count ?? 0;
  const form =
    count === 0 && entry.zero !== undefined ? entry.zero : st.rules.select(count) === "one" ? entry.one : entry.other;
  return fill(form, { ...args, count: countFormat(st.tag).format(count) });
}

// A count is a number; it is written in the language's digits here ("1.500", "1,500").
const countFormats = new Map<string, Intl.NumberFormat>();
function countFormat(tag: string): Intl.NumberFormat {
  let f = countFormats.get(tag);
  if (!f) countFormats.set(tag, (f = new Intl.NumberFormat(tag, { maximumFractionDigits: 20 })));
  return f;
}

export function translateSafe(key: string, args: Args = {}): string {
  try {
    return translate(key, args);
  } catch {
    return key;
  }
}

export const currentLanguage = (): Lang => st.lang;
export const currentLocaleTag = (): string => st.tag;
export const languageChoice = (): Choice => st.choice;
export const languageFixed = (): boolean => st.fixed;

const primary = (tag: string) => tag.split(/[-_]/)[0].toLowerCase();

// The language the system choice gives for the language list.
export function systemLanguage(list: string[] = st.list): Lang {
  for (const t of list) {
    const p = primary(t);
    if (p === "de" || p === "en") return p;
  }
  return "en";
}

export function localeTagFor(lang: Lang, list: string[] = st.list): string {
  for (const t of list) {
    const norm = t.replace(/_/g, "-");
    if (norm.toLowerCase().startsWith(lang + "-")) return norm;
  }
  return lang === "de" ? "de-DE" : "en-US";
}

export function resolveLanguage(param: string | null, pref: unknown, list: string[]): { lang: Lang; choice: Choice; fixed: boolean } {
  if (param === "de" || param === "en") return { lang: param, choice: param, fixed: true };
  if (pref === "de" || pref === "en") return { lang: pref, choice: pref, fixed: false };
  return { lang: systemLanguage(list), choice: "system", fixed: false };
}

function browserLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  return [...(navigator.languages ?? []), navigator.language].filter(Boolean);
}

// Preference access, wired by the start-up (the preference store lives in ../prefs).
let prefGet: () => unknown = () => undefined;
let prefSet: (v: Lang | undefined) => void = () => undefined;
export function bindLanguagePreference(get: () => unknown, set: (v: Lang | undefined) => void): void {
  prefGet = get;
  prefSet = set;
}

const localeListeners = new Set<(lang: Lang) => void>();
export function onLanguageChange(cb: (lang: Lang) => void): () => void {
  localeListeners.add(cb);
  return () => void localeListeners.delete(cb);
}

function hourCycle(tag: string): "12" | "24" {
  try {
    const hc = new Intl.DateTimeFormat(tag, { hour: "numeric" }).resolvedOptions().hourCycle;
    return hc === "h11" || hc === "h12" ? "12" : "24";
  } catch {
    return "24";
  }
}

// Makes `lang` current once its catalogues are loaded; tells the subscribers.
export async function applyLanguage(lang: Lang): Promise<void> {
  await loadCatalogue("de");
  if (lang === "en") await loadCatalogue("en");
  const prev = st.lang;
  st.lang = lang === "en" && st.main.en ? "en" : lang === "de" ? "de" : st.lang;
  st.tag = localeTagFor(st.lang);
  st.rules = new Intl.PluralRules(st.tag);
  if (typeof document !== "undefined") {
    document.documentElement.lang = st.lang;
    document.documentElement.dataset.clock = hourCycle(st.tag);
  }
  bump();
  void loadFlavourTexts(activeFlavour, st.lang);
  if (prev !== st.lang || !started) {
    started = true;
    for (const l of [...localeListeners]) l(st.lang);
  }
}
let started = false;

// Start-up: the page parameter, the preference, then the native list and the web view's own.
export async function selectLanguage(param: string | null, nativeLocales: string[] = []): Promise<Lang> {
  st.list = [...nativeLocales, ...browserLanguages()];
  const r = resolveLanguage(param, prefGet(), st.list);
  st.choice = r.choice;
  st.fixed = r.fixed;
  await applyLanguage(r.lang);
  return st.lang;
}

export async function setLanguageChoice(choice: Choice): Promise<void> {
  st.choice = choice;
  prefSet(choice === "system" ? undefined : choice);
  await applyLanguage(choice === "system" ? systemLanguage() : choice);
}

// The preferences changed elsewhere: re-read the choice unless the page fixed it.
export function preferenceChanged(): void {
  if (st.fixed || !st.main.de) return;
  const p = prefGet();
  const choice: Choice = p === "de" || p === "en" ? p : "system";
  if (choice === st.choice) return;
  st.choice = choice;
  void applyLanguage(choice === "system" ? systemLanguage() : choice);
}

export function useLanguage(): Lang {
  useSyncExternalStore(languageStore.subscribe, languageStore.get, languageStore.get);
  return st.lang;
}

// Runs `fn` with the other language's catalogue, tag and plural rules in force.
export function withLanguage<T>(lang: Lang, fn: () => T): T {
  const saved = { lang: st.lang, tag: st.tag, rules: st.rules };
  st.lang = lang;
  st.tag = localeTagFor(lang);
  st.rules = new Intl.PluralRules(st.tag);
  try {
    return fn();
  } finally {
    Object.assign(st, saved);
  }
}

function currentTexts(): [string, string][] {
  const out = new Map<string, string>();
  const add = (c: Catalogue | undefined) => {
    for (const [k, v] of Object.entries(c ?? {})) if (typeof v === "string" && !out.has(k)) out.set(k, v);
  };
  if (st.lang === "en") {
    add(st.main.en);
    add(st.modules.en);
  }
  add(st.main.de);
  add(st.modules.de);
  return [...out];
}

// Every text of a language's catalogues by key (German where English has none): what the checks of
// a shown page compare its words with.
export const catalogueTexts = (lang: Lang): [string, string][] => withLanguage(lang, currentTexts);

const escapeRx = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The key whose text (in the current language) `text` is.
export function keyOfText(text: string): string | null {
  const all = currentTexts();
  const hasPh = (s: string) => /\{\w+\}/.test(s);
  for (const [k, v] of all) if (!hasPh(v) && v.length >= 8 && v === text) return k;
  const patterns = all.filter(([, v]) => hasPh(v)).sort((a, b) => b[1].length - a[1].length);
  for (const [k, v] of patterns) {
    const fixed = v.replace(/\{\w+\}/g, "");
    if (fixed.length * 2 < text.length) continue;
    const rx = new RegExp("^" + v.split(/\{\w+\}/).map(escapeRx).join("[\\s\\S]*?") + "$");
    if (rx.test(text)) return k;
  }
  return null;
}

// Sample-data catalogues: only these exist.
let activeFlavour = "standard";
export function setFlavour(flavour: string | null | undefined): void {
  activeFlavour = flavour || "standard";
}
const FLAVOURS = new Set(["standard.en", "allgemein.de", "allgemein.en"]);
const flavours = new Map<string, Record<string, string>>();
const flavourLoaders = new Map<string, () => Promise<Record<string, string>>>();
export function registerFlavourLoader(name: string, load: () => Promise<Record<string, string>>): void {
  if (FLAVOURS.has(name)) flavourLoaders.set(name, load);
}
export async function loadFlavourTexts(flavour: string, lang: Lang = st.lang): Promise<void> {
  const name = `${flavour}.${lang}`;
  const load = flavourLoaders.get(name);
  if (!FLAVOURS.has(name) || flavours.has(name) || !load) return;
  try {
    flavours.set(name, await load());
    bump();
  } catch {
    // retried on the next request
  }
}
export function flavourTexts(flavour: string, lang: Lang = st.lang): Record<string, string> | undefined {
  return flavours.get(`${flavour}.${lang}`);
}
