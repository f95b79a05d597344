// Text written as UTF-8 into one buffer that grows as needed, piece by piece.

// A text's pieces of about `size` characters, never splitting a pair of surrogates (the encoder
// would write each half of an emoji as a replacement character).
export function* pieces(text: string, size = 1 << 16): Generator<string, void> {
  for (let i = 0; i < text.length; ) {
    let end = Math.min(text.length, i + size);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last < 0xdc00) end++;
    yield text.slice(i, end);
    i = end;
  }
}

// With `full`, the buffer keeps its size: each time it is full its bytes go to `full` (and at
// `flush`), and writing starts again at its beginning.
export class Utf8Out {
  private buf: Uint8Array;
  private at = 0;
  private readonly encoder = new TextEncoder();
  constructor(
    sizeHint: number,
    private readonly full?: (bytes: Uint8Array) => void,
  ) {
    this.buf = new Uint8Array(Math.max(1 << 16, Math.ceil(sizeHint)));
  }
  push(...text: string[]): void {
    for (const t of text)
      for (let piece of pieces(t)) {
        for (;;) {
          const r = this.encoder.encodeInto(piece, this.buf.subarray(this.at));
          this.at += r.written;
          if (r.read === piece.length) break;
          piece = piece.slice(r.read);
          if (this.full) this.flush();
          else this.grow(piece.length * 3);
        }
      }
  }
  // bytes that are UTF-8 already
  pushBytes(b: Uint8Array): void {
    if (this.full) {
      for (let from = 0; from < b.length; ) {
        if (this.at === this.buf.length) this.flush();
        const n = Math.min(b.length - from, this.buf.length - this.at);
        this.buf.set(b.subarray(from, from + n), this.at);
        this.at += n;
        from += n;
      }
      return;
    }
    if (this.at + b.length > this.buf.length) this.grow(b.length);
    this.buf.set(b, this.at);
    this.at += b.length;
  }
  // the bytes so far to `full`, as a copy of their own length (a stored view takes its whole
  // buffer along)
  flush(): void {
    if (!this.full) return;
    if (this.at) this.full(this.buf.slice(0, this.at));
    this.at = 0;
  }
  bytes(): Uint8Array {
    return this.buf.subarray(0, this.at);
  }
  private grow(more: number): void {
    const bigger = new Uint8Array(Math.max(this.buf.length * 2, this.at + more));
    bigger.set(this.buf.subarray(0, this.at));
    this.buf = bigger;
  }
}
