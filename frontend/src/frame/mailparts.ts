// A mail body as the decode worker hands it to the page: pieces of cleaned HTML (the page writes
// them with ./mailwrite). Nothing here needs a document.
const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** Marks the element a later piece goes into; the mail's own data attributes never pass. */
export const PART_ATTR = "data-pv-part";

export interface MailPiece {
  /** 0 is the frame's body, k the element marked `data-pv-part="k"` by an earlier piece. */
  into: number;
  html: string;
}

export interface MailBody {
  pieces: MailPiece[];
  blocked: number;
  /** The body was past the limits: the page shows the plain text instead. */
  tooLarge?: boolean;
  /** Where the budget cut the body: table rows, the characters of a plain text, or the blocks of the element it cut in. */
  cut?: { rows: boolean; chars?: boolean; shown: number; total: number };
}

/** A plain text shows this many characters at most; a mail's text of a megabyte laid out at once
 * holds the page, so it goes in pieces of at most this many lines and characters. */
export const TEXT_CHARS = 1_000_000;
export const TEXT_PIECE = { lines: 200, chars: 16 * 1024 };

/** Where a plain text is cut into pieces: [from, to) of each, at most `max` characters whole. A
 * piece ends at a line end, or, for a line longer than a piece, at a space where there is one
 * (the next piece starts a block of its own). */
export function textSlices(text: string, max = TEXT_CHARS, piece = TEXT_PIECE): [number, number][] {
  const end = Math.min(text.length, max);
  const out: [number, number][] = [];
  for (let from = 0; from < end; from = out[out.length - 1][1]) out.push([from, sliceEnd(text, from, end, piece)]);
  return out;
}

/** Where the piece of `text` that begins at `from` ends (the text taken up to `end`): one piece of
 * `textSlices`, found alone, so a view can find each piece in the task that shows it. */
export function sliceEnd(text: string, from: number, end: number, piece = TEXT_PIECE): number {
  let to = from;
  let lines = 0;
  for (; to < end && to - from < piece.chars && lines < piece.lines; to++) if (text.charCodeAt(to) === 10) lines++;
  if (to < end && lines < piece.lines && text.charCodeAt(to - 1) !== 10) {
    const space = text.lastIndexOf(" ", to - 1);
    if (space >= from + piece.chars / 2) to = space + 1;
  }
  // a character of two code units stays whole
  if (to < end && to > from + 1 && (text.charCodeAt(to - 1) & 0xfc00) === 0xd800) to--;
  return to;
}

const textCut = (text: string, max: number): MailBody["cut"] | undefined => (text.length > max ? { rows: false, chars: true, shown: max, total: text.length } : undefined);

/** A mail's plain text as pieces of preformatted text, each a block laid out apart. */
export function plainBody(text: string, max = TEXT_CHARS, piece = TEXT_PIECE): MailBody {
  const pieces = textSlices(text, max, piece).map(([from, to]) => ({ into: 0, html: `<pre style="margin:0">${escapeHtml(text.slice(from, to))}</pre>` }));
  const cut = textCut(text, max);
  return { pieces, blocked: 0, ...(cut ? { cut } : {}) };
}

/** A refused body: the notice, then the mail's plain text as a plain mail shows it. Each piece is a
 * block of its own: text added to one growing block would lay out all of it again every time. */
export function refusedBody(notice: string, text: string): MailBody {
  const plain = plainBody(text);
  return { ...plain, pieces: [{ into: 0, html: `<p><em>${escapeHtml(notice)}</em></p>` }, ...plain.pieces], tooLarge: true };
}
