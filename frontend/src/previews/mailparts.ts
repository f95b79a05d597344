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
  /** Where the budget cut the body: table rows, or the blocks of the element it cut in. */
  cut?: { rows: boolean; shown: number; total: number };
}
