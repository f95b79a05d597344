// The shape of a catalogue: text keys to a text or its plural forms. Apart from the lookup, so
// the lazily loaded main catalogues need nothing of the module that loads them.
export type Entry = string | { one: string; other: string; zero?: string };
export type Catalogue = Record<string, Entry>;
