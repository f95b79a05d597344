// The one cut of outside text that the page shows or keeps (a client's texts in a prompt, a
// toast, what a run stores): at most so many characters as a person counts them, "…" last when
// cut.
const CUT = "…";
// A character counts at most this many UTF-16 units: a cluster of a million combining marks
// is cut like a million characters, so no bound lets megabytes through.
const UNITS_PER_CHAR = 32;

type Segments = Iterable<{ index: number; segment: string }>;
const graphemes: ((text: string) => Segments) | null = (() => {
  const S = (Intl as unknown as { Segmenter?: new (l?: string, o?: { granularity: string }) => { segment(t: string): Segments } }).Segmenter;
  if (!S) return null;
  const s = new S(undefined, { granularity: "grapheme" });
  return (text) => s.segment(text);
})();
// code points where the engine has no segmenter
function* codePoints(text: string): Generator<{ index: number; segment: string }> {
  let index = 0;
  for (const segment of text) {
    yield { index, segment };
    index += segment.length;
  }
}

// The number of characters of `text`, counted up to `limit` + 1.
export function charCount(text: string, limit = Infinity): number {
  let n = 0;
  for (const _ of (graphemes ?? codePoints)(text)) if (++n > limit) break;
  return n;
}

// The text at most `max` characters (grapheme clusters) long, "…" last when cut; `collapse`
// makes every run of blanks and line breaks one blank first.
export function boundText(value: unknown, max: number, collapse = false): string {
  let text = typeof value === "string" ? value : String(value);
  if (collapse) text = text.replace(/\s+/g, " ").trim();
  if (text.length <= max) return text;
  const head = text.length > max * UNITS_PER_CHAR ? text.slice(0, max * UNITS_PER_CHAR) : text;
  let n = 0;
  let keep = 0;
  let last = 0;
  for (const { index } of (graphemes ?? codePoints)(head)) {
    if (n === max - 1) keep = index;
    last = index;
    if (++n > max) break;
  }
  if (n <= max && head === text) return text;
  // fewer characters than the bound in a head cut short: all but the last, which may be cut
  return text.slice(0, n > max ? keep : last) + CUT;
}
