// What a kind module receives from the preview pane, and the size and shortening texts they share. Apart from the
// pane, which loads the kind modules.
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import type { PreviewFile, Spot } from "./source";

export interface KindProps {
  file: PreviewFile;
  head: Uint8Array;
  ext: string;
  kind: string;
  spot?: Spot;
  /** The kind module gives up: too large (TooLarge) or not possible (anything else). */
  fail: (e: unknown) => void;
  /** Open a file found inside this one (an archive member, an attachment) in its own preview. */
  openInner?: (f: PreviewFile) => void;
}

// a formatter is made once per language and precision: a mail's thousand attachments made one each
const formats = new Map<string, Intl.NumberFormat>();
const format = (locale: string, digits: number) => {
  const key = `${locale}/${digits}`;
  return formats.get(key) ?? formats.set(key, new Intl.NumberFormat(locale, { maximumFractionDigits: digits })).get(key)!;
};

export function formatBytes(n: number, locale = currentLocaleTag()): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  let v = n;
  while (v >= 1024 && i < units.length - 1) (v /= 1024), i++;
  return `${format(locale, i === 0 ? 0 : 1).format(v)} ${units[i]}`;
}

type Shortened = { shown: number; total: number; rows?: { shown: number; total: number }; long?: { paragraphs: number; rows: number } };

/** The line that says how much of a long document is shown (`blocks`: how its blocks are told),
 * empty when all of it is. */
export function cutNote(c: Shortened, blocks: "pv.blocksCut" | "pv.mdCut"): string {
  const total = (n: number) => n.toLocaleString(currentLocaleTag());
  return [
    c.rows ? t("pv.rowsOfCut", { count: c.rows.shown, total: total(c.rows.total) }) : c.shown < c.total ? t(blocks, { count: c.shown, total: total(c.total) }) : "",
    c.long?.paragraphs ? t("pv.longParagraphs", { count: c.long.paragraphs }) : "",
    c.long?.rows ? t("pv.longRows", { count: c.long.rows }) : "",
  ]
    .filter(Boolean)
    .join(" · ");
}
