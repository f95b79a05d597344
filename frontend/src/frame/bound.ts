// The one cut of outside text that the page shows or keeps (a client's texts in a prompt, a
// toast, what a run stores): at most so many characters (code points, not UTF-16 units), "…"
// last when cut, and the cut never in the middle of what a person sees as one character (an
// emoji of several code points, a flag, a letter with its marks).
const CUT = "…";
// Where a cut may go is looked up in this many units before and after it: the engine's
// segmenter costs more per step the longer its text, far too much for a text of megabytes.
const AROUND = 64;

type Segments = Iterable<{ index: number }>;
const graphemes: ((text: string) => Segments) | null = (() => {
  const S = (Intl as unknown as { Segmenter?: new (l?: string, o?: { granularity: string }) => { segment(t: string): Segments } }).Segmenter;
  if (!S) return null;
  const s = new S(undefined, { granularity: "grapheme" });
  return (text) => s.segment(text);
})();

const high = (c: number) => c >= 0xd800 && c <= 0xdbff;
const low = (c: number) => c >= 0xdc00 && c <= 0xdfff;

// The number of code points of `text`, counted up to `limit` + 1.
export function charCount(text: string, limit = Infinity): number {
  let n = 0;
  for (let at = 0; at < text.length && n <= limit; n++) at += high(text.charCodeAt(at)) && low(text.charCodeAt(at + 1)) ? 2 : 1;
  return n;
}

// The start of the character that `at` lies in (`at` itself when a character begins there).
function characterStart(text: string, at: number): number {
  if (!graphemes || at <= 0) return at;
  const from = Math.max(0, at - AROUND);
  let start = from;
  for (const { index } of graphemes(text.slice(from, at + AROUND))) {
    if (from + index > at) break;
    start = from + index;
  }
  return start;
}

// The text at most `max` code points long, "…" last when cut; `collapse` makes every run of
// blanks and line breaks one blank first.
export function boundText(value: unknown, max: number, collapse = false): string {
  let text = typeof value === "string" ? value : String(value);
  if (collapse) text = text.replace(/\s+/g, " ").trim();
  if (text.length <= max) return text;
  let at = 0;
  let n = 0;
  let keep = 0;
  for (; at < text.length && n <= max; n++) {
    if (n === max - 1) keep = at;
    at += high(text.charCodeAt(at)) && low(text.charCodeAt(at + 1)) ? 2 : 1;
  }
  if (n <= max) return text;
  return text.slice(0, characterStart(text, keep)) + CUT;
}
