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

export function formatBytes(n: number, locale = currentLocaleTag()): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  let v = n;
  while (v >= 1024 && i < units.length - 1) (v /= 1024), i++;
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: i === 0 ? 0 : 1 }).format(v)} ${units[i]}`;
}

/** What says that some paragraphs or rows show only their beginning. */
export const longNotes = (long?: { paragraphs: number; rows: number }): string[] =>
  long ? [long.paragraphs ? t("pv.longParagraphs", { count: long.paragraphs }) : "", long.rows ? t("pv.longRows", { count: long.rows }) : ""].filter(Boolean) : [];
