// The Unicode form a text file names by its byte order mark, for every reader of text files.

export type MarkedForm = { encoding: "utf-8" | "utf-16le" | "utf-16be"; skip: number };

export function unicodeMark(b: Uint8Array): MarkedForm | null {
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return { encoding: "utf-8", skip: 3 };
  if (b[0] === 0xff && b[1] === 0xfe) return { encoding: "utf-16le", skip: 2 };
  if (b[0] === 0xfe && b[1] === 0xff) return { encoding: "utf-16be", skip: 2 };
  return null;
}

// UTF-16 without a mark, told by the text a file of its kind starts with (ASCII, any case):
// every second byte of it 0.
function unmarkedUtf16(b: Uint8Array, head: string): MarkedForm | null {
  if (!head || b.length < head.length * 2) return null;
  for (const [encoding, at] of [["utf-16le", 0], ["utf-16be", 1]] as const) {
    let same = true;
    for (let i = 0; i < head.length && same; i++) same = b[2 * i + 1 - at] === 0 && String.fromCharCode(b[2 * i + at]).toUpperCase() === head[i].toUpperCase();
    if (same) return { encoding, skip: 0 };
  }
  return null;
}

// A file's text when its mark says UTF-16, or, without a mark, when it starts with `head` in
// UTF-16; else null (its bytes then carry their own charsets).
export function utf16Text(b: Uint8Array, head = ""): string | null {
  const m = unicodeMark(b) ?? unmarkedUtf16(b, head);
  return m && m.encoding !== "utf-8" ? new TextDecoder(m.encoding).decode(b.subarray(m.skip)) : null;
}
