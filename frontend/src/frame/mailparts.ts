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

/** A mail's plain text as pieces of preformatted text, each laid out apart; a line longer than a
 * piece is cut inside. */
export function plainBody(text: string, max = TEXT_CHARS, piece = TEXT_PIECE): MailBody {
  const end = Math.min(text.length, max);
  const pieces: MailPiece[] = [];
  for (let from = 0; from < end; ) {
    let to = from;
    for (let lines = 0; to < end && to - from < piece.chars && lines < piece.lines; to++) if (text.charCodeAt(to) === 10) lines++;
    // a character of two code units stays whole
    if (to < end && to > from + 1 && (text.charCodeAt(to - 1) & 0xfc00) === 0xd800) to--;
    pieces.push({ into: 0, html: `<pre style="margin:0">${escapeHtml(text.slice(from, to))}</pre>` });
    from = to;
  }
  return { pieces, blocked: 0, ...(end < text.length ? { cut: { rows: false, chars: true, shown: end, total: text.length } } : {}) };
}

/** A refused body: the notice, then the mail's plain text in pieces cut at line ends. */
export function refusedBody(notice: string, text: string): MailBody {
  const pieces: MailPiece[] = [{ into: 0, html: `<p><em>${escapeHtml(notice)}</em></p><pre ${PART_ATTR}="1"></pre>` }];
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + TEXT_PIECE.chars);
    const nl = text.lastIndexOf("\n", end);
    if (end < text.length && nl > at) end = nl + 1;
    pieces.push({ into: 1, html: escapeHtml(text.slice(at, end)) });
    at = end;
  }
  return { pieces, blocked: 0, tooLarge: true };
}
