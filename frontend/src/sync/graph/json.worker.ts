// Reads large Graph answers off the page's thread: the bytes come in, the parsed value goes back
// (null when the text is no JSON).
self.onmessage = (e: MessageEvent<{ id: number; bytes: Uint8Array }>) => {
  const { id, bytes } = e.data;
  let value: unknown = null;
  try {
    value = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    value = null;
  }
  (self as unknown as Worker).postMessage({ id, value });
};
