// The platform adapter: the page's single object for native access. In the desktop shell it is
// filled with the desktop members (commands, events, window operations); in a plain browser a
// browser adapter of the same shape with fewer members stands in.
import { commandRequest, emitTo, invoke, listen, onCloseRequested, shellPresent, WINDOW_EVENTS, type InvokeOptions } from "./bridge";
import type { AppInfo, Platform } from "./platformTypes";
import type { DiskKv } from "./mirror";
import { pieces, Utf8Out } from "./utf8";

export type { AppInfo, Caps, Platform } from "./platformTypes";

type Cb = (payload: any) => void;
type Unlisten = Promise<() => void>;

// Members of the file-type and shell group: on the desktop only where the native side
// implements them.
export const SHELL_FILE_MEMBERS = [
  "typeInfo",
  "openWithList",
  "openWith",
  "openWithDialog",
  "print",
  "systemProperties",
  "setOffline",
] as const;

// Linux counts like Windows for each member whose native side exists there.
const LINUX_NATIVE = new Set<string>([
  "typeInfo",
  "openWithList",
  "openWith",
  "openWithDialog",
  "print",
  "systemProperties",
]);

export function nativeHas(platform: string, member: string): boolean {
  return platform === "win32" || (platform === "linux" && LINUX_NATIVE.has(member));
}

const enc = (s: string) => new TextEncoder().encode(s);
const utf8 = (b: Uint8Array) => new TextDecoder().decode(b);

// The next task of the event loop (a message hop: timers would be clamped).
const nextTurn = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(0);
  });

// Encodes the chunks to UTF-8 into one buffer (grown when the text needs more than its first
// guess), yielding to the event loop after every 8 ms of work.
export async function encodeChunks(chunks: string[]): Promise<Uint8Array> {
  let chars = 0;
  for (const c of chunks) chars += c.length;
  const out = new Utf8Out(chars * 1.1 + 16);
  let started = performance.now();
  for (const c of chunks)
    for (const piece of pieces(c)) {
      out.push(piece);
      if (performance.now() - started > 8) {
        await nextTurn();
        started = performance.now();
      }
    }
  return out.bytes();
}

function bytesOf(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  return new Uint8Array();
}

// The saved state, gzipped on the way where the page can unpack it.
async function loadNative(args: { refuse?: string; keep?: boolean }): Promise<string | Uint8Array[] | null> {
  if (typeof DecompressionStream === "undefined") {
    const text = utf8(bytesOf(await invoke("state_load", args)));
    return text === "" ? null : text;
  }
  const bytes = bytesOf(await invoke("state_load", { gzip: true, ...args }));
  if (bytes.length === 0) return null;
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    return [new Uint8Array(await new Response(stream).arrayBuffer())];
  }
  return [bytes];
}

// The most a download's bytes go in one call.
export const DOWNLOAD_PIECE = 4 << 20;

export function desktopPlatform(): Platform {
  let rawAsText = false;
  const raw = (bytes: Uint8Array, options?: InvokeOptions) =>
    rawAsText ? { args: { text: new TextDecoder().decode(bytes) }, options } : { args: bytes, options };
  // given: the caller gives the bytes up, so a large body is sent off the page's thread
  const callRaw = <T>(cmd: string, bytes: Uint8Array, headers?: Record<string, string>, given = false) => {
    const r = raw(bytes, headers || given ? { headers, handOver: given } : undefined);
    return invoke<T>(cmd, r.args, r.options);
  };
  // the whole state, encoded here from its chunks: the bytes are the store's own to give up
  const saveWhole = async (chunks: string[] | Uint8Array, headers?: Record<string, string>) => {
    const r = raw(chunks instanceof Uint8Array ? chunks : await encodeChunks(chunks), { headers, handOver: true });
    return invoke<void>("state_save", r.args, r.options);
  };
  const on = (event: string) => (cb: Cb): Unlisten => listen(event, cb);

  const p: Platform = {
    kind: "desktop",
    caps: { localFiles: true, windowControls: true, reveal: true, mobile: false },
    info: { deviceId: "", platform: "linux" },
    async init() {
      p.info = await invoke<AppInfo>("app_info");
      (globalThis as any).__tolvenarAppVersion = p.info.version;
      rawAsText = p.info.platform === "android";
      const mobile = !!p.info.mobile;
      p.caps = {
        localFiles: !mobile,
        windowControls: !mobile && p.info.platform !== "darwin",
        reveal: !mobile,
        mobile,
      };
      prune(p);
    },
    loadState: () => loadNative({}),
    saveState: (text) => saveWhole(typeof text === "string" ? [text] : text),
    journal: {
      load: async () =>
        utf8(bytesOf(await invoke("state_journal")))
          .split("\n")
          .filter((l) => l !== ""),
      append: (lines) => callRaw("state_append", enc(lines.join("\n"))),
      snapshot: (chunks, seq) => saveWhole(chunks, { "x-tolvenar-seq": String(seq) }),
      keepAside: (reason) => invoke("state_keep", { reason, account: null }),
      refuse: (why, keep) => loadNative({ refuse: why, keep }),
    },
    openUrl: (url) => invoke("open_url", { url }),
    setLocale: (lang) => void invoke("set_locale", { lang }).catch(() => undefined),
    durable: {
      all: () => invoke<Record<string, string>>("durable_all"),
      put: (key, value) => invoke<void>("durable_put", { key, value }),
    },
    files: {
      setRoots: (roots: unknown) => invoke("files_set_roots", { roots }),
      scan: (root: string, rel: string, maxDepth: number | null) => invoke("files_scan", { root, rel, maxDepth: maxDepth ?? null }),
      apply: (ops: unknown) => invoke("files_apply", { ops }),
      // a copy is handed over: the caller may write the same bytes again under another name, and a
      // fetch of megabytes would copy them on the page's thread all the same
      write: (path: string, bytes: Uint8Array, opts?: { createNew?: boolean }) =>
        callRaw(
          "files_write",
          bytes.slice(),
          {
            "x-tolvenar-path": encodeURIComponent(path),
            ...(opts?.createNew ? { "x-tolvenar-new": "1" } : {}),
          },
          true,
        ),
      read: async (path: string, opts?: { download?: boolean }) =>
        bytesOf(await invoke("files_read", { path, download: opts?.download ?? null })),
      readRequest: (path: string, opts?: { download?: boolean }) => commandRequest("files_read", { path, download: opts?.download ?? null }),
      readRange: async (path: string, offset: number, length: number) =>
        bytesOf(await invoke("files_read_range", { path, offset, length })),
      trashIndex: () => invoke("files_trash_index"),
      syncRoots: () => invoke("files_sync_roots"),
      listLocalDirs: (path: string) => invoke("list_local_dirs", { path }),
      mkdirp: (path: string, base: string | null) => invoke("files_mkdirp", { path, base: base ?? null }),
      open: (path: string) => invoke("open_path", { path }),
      reveal: (path: string) => invoke("reveal_path", { path }),
      pickFolder: (title: string | null, defaultPath: string | null) =>
        invoke("pick_folder", { title: title ?? null, defaultPath: defaultPath ?? null }),
      knownFolder: async (name: string) => {
        const ids: Record<string, number> = { desktop: 18, documents: 6, downloads: 7, pictures: 8 };
        if (!(name in ids)) return null;
        try {
          return await invoke<string>("plugin:path|resolve_directory", { directory: ids[name] });
        } catch {
          return null;
        }
      },
      onChange: on("files-changed"),
      onAdded: on("files-added"),
      takeAdded: () => invoke("files_added_take"),
      typeInfo: (exts: string[]) => invoke("files_type_info", { exts }),
      openWithList: (path: string) => invoke("files_open_with_list", { path }),
      openWith: (path: string, id: string) => invoke("files_open_with", { path, id }),
      openWithDialog: (path: string) => invoke("files_open_with_dialog", { path }),
      print: (path: string) => invoke("files_print", { path }),
      systemProperties: (path: string) => invoke("files_system_properties", { path }),
      setOffline: (path: string, keep: boolean) => invoke("files_set_offline", { path, keep }),
      presence: (path: string) => invoke("files_presence", { path }),
      copyProgress: () => invoke("files_copy_progress"),
      dragOut: (paths: string[]) => invoke("files_drag_out", { paths }),
      saveDownload: async (name: string, bytes: Uint8Array, given?: boolean) => {
        const named = { "x-tolvenar-name": encodeURIComponent(name) };
        if (bytes.length <= DOWNLOAD_PIECE) return callRaw("downloads_save", bytes, named, given);
        // in pieces, each its own call: the window's engine takes a request's body in on the
        // page's thread, 70 MB of it in one task of about 90 ms. Each piece is a copy of its own
        // (a view cannot move without its whole buffer), sent off the page's thread: a fetch of
        // 4 MB from the page took the test browser's page 70-100 ms
        const part = { "x-tolvenar-part": crypto.randomUUID() };
        let at = 0;
        for (; bytes.length - at > DOWNLOAD_PIECE; at += DOWNLOAD_PIECE) await callRaw("downloads_save", bytes.slice(at, at + DOWNLOAD_PIECE), part, true);
        return callRaw("downloads_save", bytes.slice(at), { ...part, ...named }, true);
      },
      openDownload: (path: string, reveal: boolean) => invoke("downloads_open", { path, reveal }),
      // the folder the saves go to: {path, chosen, problem?}; only the native picker changes it
      downloadsFolder: () => invoke("downloads_folder"),
      pickDownloadsFolder: () => invoke("downloads_pick"),
      resetDownloadsFolder: () => invoke("downloads_reset"),
      preview: {
        dwgToDxf: async (path: string) => bytesOf(await invoke("preview_dwg", { path })),
        pointCloud: (path: string, size: number) => invoke("preview_points", { path, size }),
        officeText: (path: string) => invoke<{ page?: number; text: string }[]>("preview_office_text", { path }),
        shellImage: async (path: string, size: number) => {
          const r = await invoke("preview_shell_image", { path, size });
          const b = bytesOf(r);
          return b.length ? b : null;
        },
        tempFile: (name: string, bytes: Uint8Array) =>
          callRaw("preview_temp_file", bytes, { "x-tolvenar-name": encodeURIComponent(name) }),
      },
      index: {
        list: (rootId: string, rel: string, o: { sort?: string; desc?: boolean; offset?: number; limit?: number } = {}) =>
          invoke("files_index_list", {
            rootId,
            rel,
            sort: o.sort ?? null,
            desc: o.desc ?? null,
            offset: o.offset ?? null,
            limit: o.limit ?? null,
          }),
        search: (query: string, scope: unknown, limit: number | null) =>
          invoke("files_index_search", { query, scope: scope ?? null, limit: limit ?? null }),
        stat: (rootId: string, rel: string) => invoke("files_index_stat", { rootId, rel }),
        stats: (rootId: string, rels: string[]) => invoke("files_index_stats", { rootId, rels }),
        status: () => invoke("files_index_status"),
        fulltext: (query: string, roots: string[] | null, limit: number | null) =>
          invoke("files_fulltext_search", { query, roots: roots ?? null, limit: limit ?? null }),
        fulltextText: (rootId: string, rel: string) => invoke("files_fulltext_text", { rootId, rel }),
        setFulltext: (enabled: boolean) => invoke("files_fulltext_set", { enabled }),
        fulltextStatus: () => invoke("files_fulltext_status"),
        onFulltext: (cb: () => void): Unlisten => listen("files-fulltext", () => cb()),
        onChange: on("files-index"),
      },
    },
    drives: {
      list: () => invoke("drives_list"),
      onChange: on("drives-changed"),
      eject: (path: string) => invoke("drives_eject", { path }),
    },
    window: {
      minimize: () => invoke("plugin:window|minimize"),
      toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
      close: () => invoke("plugin:window|close"),
      startDragging: () => invoke("plugin:window|start_dragging"),
      isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
      onResized: (cb: Cb): Unlisten => listen(WINDOW_EVENTS.resized, cb),
      onMoved: (cb: Cb): Unlisten => listen(WINDOW_EVENTS.moved, cb),
      onFocusChanged: (cb: Cb): Unlisten => listen(WINDOW_EVENTS.focus, cb),
      onCloseRequested: (cb: () => Promise<boolean> | boolean) => onCloseRequested(cb),
    },
    net: { fetch: (request: unknown) => invoke("net_fetch", { request }) },
    background: {
      set: (keep: boolean, autostart: boolean | null) => invoke("app_background_set", { keep, autostart: autostart ?? null }),
      keep: () => invoke<boolean>("app_background_keep"),
    },
  };
  return p;
}

// Removes what this platform does not offer.
export function prune(p: Platform): void {
  if (p.files) {
    for (const m of SHELL_FILE_MEMBERS) if (!nativeHas(p.info.platform, m)) delete p.files[m];
  }
  if (p.caps.mobile) {
    delete p.files;
    delete p.drives;
    delete p.background;
    p.notifications = {
      permission: (request: boolean) => invoke("notify_permission", { request }),
      show: (n: Record<string, unknown>) => invoke("notify_show", n),
      schedule: (items: unknown[]) => invoke("reminders_schedule", { items }),
      take: () => invoke("notify_take"),
    };
  }
  if (!p.caps.windowControls) delete p.window;
}

const WEB_STATE_KEY = "tolvenar-projects:v3";

// A sample of the browser that brings its own disk and drives, handed over by the sample's
// start-up before the page starts; its state stays in a database of its own, never in local
// storage.
let sampleDisk: string | null = null;
export function handOverSampleDisk(name: string, parts: Required<Pick<Platform, "files" | "drives">>): void {
  if (platform.kind !== "web") return;
  sampleDisk = name;
  platform.files = parts.files;
  platform.drives = parts.drives;
}

// A snapshot piece's key: its generation, then its place; pieces of about a megabyte.
const PIECE = 1 << 20;
const pieceKey = (gen: number, i: number) => `p:${gen}:${String(i).padStart(6, "0")}`;

export function browserPlatform(): Platform {
  const db = () =>
    new Promise<IDBDatabase>((resolve, reject) => {
      const rq = indexedDB.open(sampleDisk ? `tolvenar-projects-${sampleDisk}` : "tolvenar-projects-state", 1);
      rq.onupgradeneeded = () => {
        rq.result.createObjectStore("snapshot");
        rq.result.createObjectStore("journal");
      };
      rq.onsuccess = () => resolve(rq.result);
      rq.onerror = () => reject(rq.error);
    });
  const tx = async <T>(stores: string[], mode: IDBTransactionMode, fn: (t: IDBTransaction) => IDBRequest<T> | void) => {
    const d = await db();
    return new Promise<T | undefined>((resolve, reject) => {
      const t = d.transaction(stores, mode);
      const rq = fn(t);
      t.oncomplete = () => resolve(rq ? rq.result : undefined);
      t.onerror = () => reject(t.error);
    });
  };
  // Pieces made as they are stored go each in a transaction of its own, under a generation
  // the saved head does not name yet; the head, the other generations' pieces and the journal
  // lines up to `seq` change together at the end, so a save cut short leaves the older one.
  const snapshotInPieces: NonNullable<Platform["journal"]["snapshotInPieces"]> = async (make, seq) => {
    const gen = Date.now();
    const d = await db();
    const stored: Promise<void>[] = [];
    let count = 0;
    try {
      await make((piece) => {
        const t = d.transaction(["snapshot"], "readwrite");
        // the database copies the piece here
        t.objectStore("snapshot").put(piece, pieceKey(gen, count++));
        stored.push(new Promise((resolve, reject) => ((t.oncomplete = () => resolve()), (t.onerror = t.onabort = () => reject(t.error)))));
      });
    } finally {
      await Promise.allSettled(stored);
    }
    await Promise.all(stored);
    await tx(["snapshot", "journal"], "readwrite", (t) => {
      const s = t.objectStore("snapshot");
      s.delete(IDBKeyRange.bound("p:", pieceKey(gen, 0), false, true));
      s.delete(IDBKeyRange.bound(`p:${gen};`, "p;"));
      t.objectStore("journal").delete(IDBKeyRange.upperBound(seq));
      s.put({ gen, count, lines: "each" }, "state");
    });
    if (!sampleDisk) localStorage.removeItem(WEB_STATE_KEY);
  };
  return {
    kind: "web",
    caps: { localFiles: false, windowControls: false, reveal: false, mobile: false },
    info: { deviceId: "web", platform: "web", separator: "/" },
    async init() {},
    async loadState() {
      if (sampleDisk) return null;
      return localStorage.getItem(WEB_STATE_KEY);
    },
    // The whole state in local storage; the database's snapshot and journal go with it.
    async saveState(text) {
      if (sampleDisk) return;
      localStorage.setItem(WEB_STATE_KEY, typeof text === "string" ? text : text instanceof Uint8Array ? utf8(text) : text.join(""));
      // local storage wins at the next load; the database is only tidied
      await tx(["snapshot", "journal"], "readwrite", (t) => {
        t.objectStore("snapshot").clear();
        t.objectStore("journal").clear();
      }).catch(() => undefined);
    },
    journal: {
      async loadSnapshot() {
        const head = await tx<{ gen: number; count: number } | undefined>(["snapshot"], "readonly", (t) => t.objectStore("snapshot").get("state"));
        if (!head) return null;
        const parts: (string | Uint8Array)[] = [];
        await tx(["snapshot"], "readonly", (t) => {
          const s = t.objectStore("snapshot");
          for (let i = 0; i < head.count; i++) {
            const rq = s.get(pieceKey(head.gen, i));
            rq.onsuccess = () => (parts[i] = rq.result instanceof Uint8Array ? rq.result : String(rq.result ?? ""));
          }
        });
        return parts;
      },
      async load() {
        const all = await tx<any[]>(["journal"], "readonly", (t) => t.objectStore("journal").getAll());
        return (all ?? []).map(String);
      },
      async append(lines) {
        await tx(["journal"], "readwrite", (t) => {
          for (const l of lines) {
            const seq = Number((JSON.parse(l) as { seq?: number }).seq ?? Date.now());
            t.objectStore("journal").put(l, seq);
          }
        });
      },
      snapshotInPieces,
      // chunks made whole before: stored as their bytes the same way, a piece at a time
      snapshot: (chunks, seq) =>
        snapshotInPieces(async (write) => {
          if (chunks instanceof Uint8Array) {
            for (let i = 0; i < chunks.length; i += PIECE) write(chunks.slice(i, i + PIECE));
            return;
          }
          const out = new Utf8Out(PIECE, write);
          let started = performance.now();
          for (const c of chunks) {
            out.push(c);
            if (performance.now() - started > 8) {
              await nextTurn();
              started = performance.now();
            }
          }
          out.flush();
        }, seq),
    },
    async openUrl(url) {
      window.open(url, "_blank", "noopener");
    },
    setLocale() {},
  };
}

// The adapter of this page, chosen once.
export const platform: Platform = shellPresent() ? desktopPlatform() : browserPlatform();

export { emitTo };
