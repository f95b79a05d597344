// Sends a large body to the native side off the page's thread: the page hands its bytes over
// (moved, not copied) and gets the answer back, a command's error too (sent again it would run
// twice); bytes not sent, or refused by the endpoint for this caller (403), go back to the page.
// Sent bytes go back with the answer as well: a worker that waits allocates nothing, so its
// collector would not let go of them until the next body came (a whole state's worth).
export {}; // a module: its test loads it

interface Ask {
  id: number;
  url: string;
  headers: Record<string, string>;
  body: Uint8Array;
}
const post = (m: unknown, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer);
self.onmessage = async (e: MessageEvent<Ask>) => {
  const { id, url, headers, body } = e.data;
  try {
    const r = await fetch(url, { method: "POST", headers, body });
    const bytes = await r.arrayBuffer();
    if (r.status !== 403) return post({ id, status: r.status, type: r.headers.get("content-type") ?? "", bytes }, [bytes, body.buffer]);
    post({ id, refused: true, body }, [body.buffer]);
  } catch {
    post({ id, refused: true, body }, [body.buffer]);
  }
};
post({ ready: true });
