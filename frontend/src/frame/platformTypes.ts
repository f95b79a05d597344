// The platform adapter's shape: what the page may ask of the native side, whichever adapter stands
// in. Apart from the adapter, so the state store can name it without loading it.
import type { DiskKv } from "./mirror";

export interface AppInfo {
  deviceId: string;
  hostName?: string;
  userName?: string;
  platform: string;
  version?: string;
  sep?: string;
  separator?: string;
  mobile?: boolean;
  e2e?: boolean;
  locales?: string[];
}

export interface Caps {
  localFiles: boolean;
  windowControls: boolean;
  reveal: boolean;
  mobile: boolean;
}

// A snapshot made as it is stored: calls `write` with each piece of its UTF-8 text, in order.
export type SnapshotPieces = (write: (piece: Uint8Array) => void) => Promise<void>;

export interface Platform {
  kind: "desktop" | "web";
  caps: Caps;
  info: AppInfo;
  init(): Promise<void>;
  loadState(): Promise<Uint8Array[] | string | null>;
  // the whole state, as one text, in chunks (encoded in slices where the platform can) or as
  // its UTF-8 bytes
  saveState(text: string | string[] | Uint8Array): Promise<void>;
  journal: {
    load(): Promise<string[]>;
    append(lines: string[]): Promise<void>;
    snapshot(chunks: string[] | Uint8Array, seq: number): Promise<void>;
    // the same, its pieces stored as they are made
    snapshotInPieces?(pieces: SnapshotPieces, seq: number): Promise<void>;
    // the journal's own snapshot, where it keeps one apart from the saved state
    loadSnapshot?(): Promise<(string | Uint8Array)[] | null>;
    // keeps the saved state and journal as they are in a backup before they are written over
    keepAside?(reason: string): Promise<unknown>;
    // the saved state loaded again after this page could not use it: kept aside (or, with `keep`,
    // left in place) and the newest backup this page reads given instead; the journal then
    // loads onto that
    refuse?(why: string, keep: boolean): Promise<string | Uint8Array[] | null>;
  };
  openUrl(url: string): Promise<void>;
  setLocale(lang: string): void;
  // the native key-value store, for values that must outlive the web view's own storage
  durable?: DiskKv;
  files?: Record<string, any>;
  drives?: Record<string, any>;
  window?: Record<string, any>;
  net?: Record<string, any>;
  background?: Record<string, any>;
  notifications?: Record<string, any>;
}
