// A stored mail body as text, by the charset its container declares: the message's code page, the
// MIME part's charset, the HTML's own meta tag, in that order. Without any, as an undeclared text
// file is read (its byte order mark, UTF-8 where the bytes are UTF-8, else windows-1252).
import { decodeText } from "./decoders";

const CODE_PAGES = new Map<number, string>([
  [65001, "utf-8"],
  [1200, "utf-16le"],
  [1201, "utf-16be"],
  [20127, "windows-1252"],
  [874, "windows-874"],
  [866, "ibm866"],
  [932, "shift_jis"],
  [936, "gbk"],
  [949, "euc-kr"],
  [950, "big5"],
  [10000, "macintosh"],
  [20866, "koi8-r"],
  [21866, "koi8-u"],
  [20932, "euc-jp"],
  [51932, "euc-jp"],
  [51949, "euc-kr"],
  [50220, "iso-2022-jp"],
  [50221, "iso-2022-jp"],
  [50222, "iso-2022-jp"],
  [54936, "gb18030"],
  ...Array.from({ length: 9 }, (_, i) => [1250 + i, `windows-${1250 + i}`] as [number, string]),
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16].map((n) => [28590 + n, `iso-8859-${n}`] as [number, string]),
]);

/** The charset a Windows code page number names, or null for one not known. */
export const codePageLabel = (cp: unknown): string | null => (typeof cp === "number" ? (CODE_PAGES.get(cp) ?? null) : null);

/** The charset an HTML document's meta tag names within its first kilobyte (read as ASCII). */
export function metaCharset(bytes: Uint8Array): string | null {
  let head = "";
  for (let i = 0; i < Math.min(bytes.length, 1024); i++) head += String.fromCharCode(bytes[i]);
  return /<meta\b[^>]*?charset\s*=\s*["']?\s*([\w.:-]+)/i.exec(head)?.[1] ?? null;
}

function decoderFor(label: string): TextDecoder | null {
  try {
    return new TextDecoder(label);
  } catch {
    return null;
  }
}

/** `bytes` as text by the first of `declared` that names a charset, then (for HTML) its meta tag. */
export function declaredText(bytes: Uint8Array, declared: (string | null | undefined)[], html: boolean): string {
  const meta = html ? metaCharset(bytes) : null;
  for (const label of [...declared, meta]) {
    const d = label ? decoderFor(label) : null;
    // a meta tag read as ASCII proves the bytes are no UTF-16
    if (!d || (label === meta && d.encoding.startsWith("utf-16"))) continue;
    return d.decode(bytes);
  }
  return decodeText(bytes).text;
}
