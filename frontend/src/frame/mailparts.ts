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
  /** Where the budget cut the body: table rows, or the blocks of the element it cut in. */
  cut?: { rows: boolean; shown: number; total: number };
}

// a mail's text of a megabyte laid out at once holds the page; in lines of this much at a time
const TEXT_PIECE = 16 * 1024;

/** A refused body: the notice, then the mail's plain text in pieces cut at line ends. */
export function refusedBody(notice: string, text: string): MailBody {
  const pieces: MailPiece[] = [{ into: 0, html: `<p><em>${escapeHtml(notice)}</em></p><pre ${PART_ATTR}="1"></pre>` }];
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + TEXT_PIECE);
    const nl = text.lastIndexOf("\n", end);
    if (end < text.length && nl > at) end = nl + 1;
    pieces.push({ into: 1, html: escapeHtml(text.slice(at, end)) });
    at = end;
  }
  return { pieces, blocked: 0, tooLarge: true };
}
