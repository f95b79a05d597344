// A kind module's one load: the value once there, failures handed to the preview's `fail`. The
// load's signal aborts once the view moves on, so its decoding stops with it.
import { useEffect, useState } from "react";

export function useLoaded<T>(load: (signal: AbortSignal) => Promise<T>, fail: (e: unknown) => void, deps: unknown[]): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    const moved = new AbortController();
    setValue(null);
    load(moved.signal).then(
      (v) => live && setValue(() => v),
      (e) => live && fail(e),
    );
    return () => {
      live = false;
      moved.abort();
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
  return value;
}

export function useObjectUrl(bytes: Uint8Array | null, type: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!bytes) return setUrl(null);
    const u = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [bytes, type]);
  return url;
}
