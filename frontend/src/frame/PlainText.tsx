// A long text from outside (a mail's plain text) shown a piece per task: the first piece with the
// view, each further one as a block of its own, laid out in its own task, so no task holds the
// page however long the text.
import { useLayoutEffect, useRef } from "react";

import { TEXT_CHARS, TEXT_PIECE, textSlices } from "./mailparts";

export function PlainText({ text, className, testId, item, max = TEXT_CHARS }: { text: string; className: string; testId?: string; item?: string; max?: number }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    box.replaceChildren();
    const slices = textSlices(text, max, TEXT_PIECE);
    let i = 0;
    let timer = 0;
    const put = () => {
      const [from, to] = slices[i++];
      const piece = document.createElement("div");
      piece.textContent = text.slice(from, to);
      box.append(piece);
      // laid out here, in this piece's task
      void box.offsetHeight;
      if (i < slices.length) timer = window.setTimeout(put, 0);
      else box.dataset.filled = "1";
    };
    delete box.dataset.filled;
    if (slices.length) put();
    else box.dataset.filled = "1";
    return () => clearTimeout(timer);
  }, [text, max]);
  return <div ref={ref} className={className} data-testid={testId} data-mail={item} />;
}
