// A mail body's pieces written into its shown frame, a piece per task, each piece
// through the page's second guard on its way in.
import { PART_ATTR, type MailPiece } from "./mailparts";
import { guardMailPiece } from "./sanitize";
import { bigTablesAround, holdColumns, isHeld } from "./tablehold";

// the rows of a held table's section before its next rows go into a section of their own
const SECTION_ROWS = 100;

// Writes a mail body's pieces into its shown frame, a piece per task: each goes
// into the body or into the element an earlier piece marked for it. `step` follows each task (the
// frame's height), `live` turns false once the view moved on. The frame is marked once its first
// task is in ("shown") and once all are ("filled"). A table grown big has its columns held at their
// widths, in a task of its own, before more of it goes in: a later wider cell then wraps instead of
// having the frame lay out all of the table again.
export function addPartsInTasks(doc: Document, pieces: MailPiece[], live: () => boolean, o: { allowRemote?: boolean; step?: (done: boolean) => void } = {}): void {
  const into = new Map<number, Element>([[0, doc.body]]);
  const frame = doc.defaultView?.frameElement as HTMLElement | null | undefined;
  let i = 0;
  let hold: HTMLTableElement[] = [];
  const put = ({ into: at, html }: MailPiece) => {
    const el = into.get(at);
    if (!el) return;
    for (const n of guardMailPiece(el, html, o.allowRemote === true)) {
      el.appendChild(n);
      if (n.nodeType !== 1) continue;
      const part = (n as Element).getAttribute(PART_ATTR);
      if (part === null) continue;
      into.set(Number(part), n as Element);
      (n as Element).removeAttribute(PART_ATTR);
    }
    hold = bigTablesAround(el);
    // a held table's rows go on in a section like theirs every so many rows: the frame lays out only
    // the section a piece went into (a section with a style of its own could show its borders)
    const t = el.parentElement;
    if (el.tagName === "TBODY" && t?.tagName === "TABLE" && isHeld(t as HTMLTableElement) && (el as HTMLTableSectionElement).rows.length >= SECTION_ROWS && !el.hasAttribute("style")) {
      const next = el.cloneNode(false) as Element;
      el.after(next);
      into.set(at, next);
    }
  };
  const step = () => {
    if (!live()) return;
    // one piece a task, laid out in it: new rows of a table cost the frame many times their
    // writing, and left to the next paint, the rows of several tasks would be laid out in one
    if (hold.length) for (const t of hold.splice(0)) holdColumns(t);
    else if (i < pieces.length) put(pieces[i++]);
    void doc.documentElement?.scrollHeight;
    if (frame) frame.dataset.shown = "1";
    const more = i < pieces.length || hold.length > 0;
    o.step?.(!more);
    if (more) setTimeout(step, 0);
    else if (frame) frame.dataset.filled = "1";
  };
  setTimeout(step, 0);
}
