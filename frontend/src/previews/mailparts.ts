// What the decode worker hands the page for a mail's body: pieces of cleaned HTML.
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

/** A plain text shows this many characters at most, each piece this many lines and characters. */
export const TEXT_CHARS = 1_000_000;
export const TEXT_PIECE = { lines: 200, chars: 16 * 1024 };

const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** A mail's plain text as pieces of preformatted text, each laid out apart: a long body in one
 * element held the page for a second; a line longer than a piece is cut inside. */
export function plainBody(text: string, max = TEXT_CHARS, piece = TEXT_PIECE): MailBody {
  const end = Math.min(text.length, max);
  const pieces: MailPiece[] = [];
  for (let from = 0; from < end; ) {
    let to = from;
    for (let lines = 0; to < end && to - from < piece.chars && lines < piece.lines; to++) if (text.charCodeAt(to) === 10) lines++;
    // a character of two code units stays whole
    if (to < end && to > from + 1 && (text.charCodeAt(to - 1) & 0xfc00) === 0xd800) to--;
    pieces.push({ into: 0, html: `<pre style="margin:0">${escapeText(text.slice(from, to))}</pre>` });
    from = to;
  }
  return { pieces, blocked: 0, ...(end < text.length ? { cut: { rows: false, chars: true, shown: end, total: text.length } } : {}) };
}
