// A long text from outside (a mail's plain text) shown a piece per task: the first piece with the
// view, each further one as a block of its own, laid out in its own task, so no task holds the
// page however long the text.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { translate as t } from "./texts/texte";

import { TEXT_CHARS, TEXT_PIECE, sliceEnd } from "./mailparts";

/** A text longer than one piece: a view shows it with `PlainText`, whole. */
export function isLongText(text: string): boolean {
  if (text.length > TEXT_PIECE.chars) return true;
  let lines = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) if (++lines >= TEXT_PIECE.lines) return true;
  return false;
}

/** A text from outside where a view shows one line of it (a row of a list): its first line, at most
 * `max` characters; a row that lays out a megabyte holds the page, and shows no more of it. */
export function oneLine(text: string, max = 300): string {
  const end = text.indexOf("\n");
  const line = end >= 0 && end < max ? text.slice(0, end) : text.slice(0, max);
  return line.length < text.length && end !== line.length ? `${line}…` : line;
}

/** `later`: the first piece too in a task of its own, for a view whose own drawing is much work. */
export function PlainText({ text, className, testId, item, max = TEXT_CHARS, later = false }: { text: string; className: string; testId?: string; item?: string; max?: number; later?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    box.replaceChildren();
    const end = Math.min(text.length, max);
    let from = 0;
    let timer = 0;
    // each piece is found in its own task: finding them all at once is a walk over the whole text
    const put = () => {
      const to = sliceEnd(text, from, end, TEXT_PIECE);
      const piece = document.createElement("div");
      piece.textContent = text.slice(from, to);
      // a piece out of sight is not laid out again when the pane's width changes; its height is
      // guessed from its lines until it was shown once
      let lines = 1;
      for (let k = text.indexOf("\n", from); k >= 0 && k < to; k = text.indexOf("\n", k + 1)) lines++;
      piece.style.contentVisibility = "auto";
      piece.style.containIntrinsicSize = `auto ${Math.round(Math.max(lines, (to - from) / 80) * 1.4)}em`;
      box.append(piece);
      // laid out here, in this piece's task
      void box.offsetHeight;
      from = to;
      if (from < end) timer = window.setTimeout(put, 0);
      else box.dataset.filled = "1";
    };
    delete box.dataset.filled;
    if (end > 0 && later) timer = window.setTimeout(put, 0);
    else if (end > 0) put();
    else box.dataset.filled = "1";
    return () => clearTimeout(timer);
  }, [text, max, later]);
  return <div ref={ref} className={className} data-testid={testId} data-mail={item} />;
}

/** Where the pieces of a list of outside items (a page's blocks) end, as far as they are drawn: a
 * piece (at most as many items as a piece has lines, as many characters as it has) at first, one
 * more in each later task, until all are; from the start again when the list changes. A view
 * draws each piece as a part of its own that is not drawn again when the next one comes. */
export function useInPieces<T>(items: T[], size: (item: T) => number): number[] {
  const ends = useMemo(() => {
    const out: number[] = [];
    let chars = 0;
    for (let i = 0; i < items.length; i++) {
      chars += size(items[i]);
      if (i + 1 - (out[out.length - 1] ?? 0) >= TEXT_PIECE.lines || chars >= TEXT_PIECE.chars) out.push(i + 1), (chars = 0);
    }
    if ((out[out.length - 1] ?? 0) < items.length) out.push(items.length);
    return out;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items]);
  const [at, setAt] = useState({ items, k: 1 });
  const k = at.items === items ? at.k : 1;
  useEffect(() => {
    if (k >= ends.length) return;
    const timer = window.setTimeout(() => setAt({ items, k: k + 1 }), 0);
    return () => clearTimeout(timer);
  }, [k, items, ends]);
  return useMemo(() => ends.slice(0, k), [ends, k]);
}

/** A field of a long text from outside (a contact's notes written elsewhere): shown a piece per
 * task, and made a field when the person asks, since a field lays all of its text out at once.
 * `field(ask)`: the field, focused when it was asked for. */
export function LongTextField({ value, testId, field }: { value: string; testId?: string; field: (asked: boolean) => ReactNode }) {
  const [asked, setAsked] = useState(false);
  if (asked || !isLongText(value)) return <>{field(asked)}</>;
  return (
    <div className="long-field">
      <button className="btn ghost" onClick={() => setAsked(true)}>
        {t("common.editLongText")}
      </button>
      <PlainText className="long-field-text" testId={testId} text={value} max={Infinity} />
    </div>
  );
}
