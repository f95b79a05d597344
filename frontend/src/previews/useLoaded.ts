// A kind module's one load: the value once there, failures handed to the preview's `fail`. The
// load's signal aborts once the view moves on, so its decoding stops with it.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { Session } from "./budget";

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

// A worker kept for the file shown: `open` starts it (or answers null where none is kept), its
// first answer goes to `ready`, and it ends when the file is left; the signal aborts then.
export function useSession<T>(open: (live: () => boolean, signal: AbortSignal) => Promise<Session<T> | null>, ready: (v: T) => void, fail: (e: unknown) => void, deps: unknown[]): RefObject<Session<T> | null> {
  const session = useRef<Session<T> | null>(null);
  useEffect(() => {
    let live = true;
    const moved = new AbortController();
    let s: Session<T> | null = null;
    (async () => {
      s = await open(() => live, moved.signal);
      if (!s) return;
      if (!live) return s.close();
      session.current = s;
      const v = await s.ready;
      if (live) ready(v);
    })().catch((e) => live && fail(e));
    return () => {
      live = false;
      moved.abort();
      s?.close();
      session.current = null;
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
  return session;
}
