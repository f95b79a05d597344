// The sample-text lookup in force while a sample is built: a catalogue from German sample texts
// (or "tag|text") to the text to use; "-" leaves the item out.
let active: Record<string, string> | null = null;

export function sampleText(text: string, tag?: string): string {
  if (!active) return text;
  return (tag ? active[`${tag}|${text}`] : active[text]) ?? text;
}

export const removed = (text: string, tag?: string) => sampleText(text, tag) === "-";

export function withCatalogue<T>(catalogue: Record<string, string> | null, fn: () => T): T {
  const saved = active;
  active = catalogue;
  try {
    return fn();
  } finally {
    active = saved;
  }
}
