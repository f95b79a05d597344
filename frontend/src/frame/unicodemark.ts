// The Unicode form a text file names by its byte order mark, for every reader of text files.

export type MarkedForm = { encoding: "utf-8" | "utf-16le" | "utf-16be"; skip: number };

export function unicodeMark(b: Uint8Array): MarkedForm | null {
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return { encoding: "utf-8", skip: 3 };
  if (b[0] === 0xff && b[1] === 0xfe) return { encoding: "utf-16le", skip: 2 };
  if (b[0] === 0xfe && b[1] === 0xff) return { encoding: "utf-16be", skip: 2 };
  return null;
}

// A file's text when its mark says UTF-16, else null (its bytes then carry their own charsets).
export function utf16Text(b: Uint8Array): string | null {
  const m = unicodeMark(b);
  return m && m.encoding !== "utf-8" ? new TextDecoder(m.encoding).decode(b.subarray(m.skip)) : null;
}
