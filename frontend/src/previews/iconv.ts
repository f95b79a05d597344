// What the Outlook message reader asks of its character set library, on the web view's own
// decoders: that library's browser build needs Node's Buffer, which a web view has not, and the
// reader failed at its first use. Every code page a message names has a decoder here.
export function decode(bytes: Uint8Array, encoding: string): string {
  return new TextDecoder(encoding).decode(bytes);
}

// The reader writes nothing; its writer's one call is answered in UTF-8.
export function encode(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

export function encodingExists(encoding: string): boolean {
  try {
    new TextDecoder(encoding);
    return true;
  } catch {
    return false;
  }
}

export default { decode, encode, encodingExists };
