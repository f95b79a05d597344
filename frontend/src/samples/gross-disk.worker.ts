// The "gross" sample's simulated disk: a folder tree kept in this worker's memory, listed,
// changed and read the way the native file layer does it. File bytes are made up on reading.
export interface DiskEntry {
  path: string;
  kind: "folder" | "file";
  size: number;
  mtimeMs: number;
  // bytes of a text file; a generated file has none and gets filler of its size
  text?: string;
  bytes?: Uint8Array;
}
type Req = { id: number; op: string; args: unknown[] };

const disk = new Map<string, DiskEntry>();
const kids = new Map<string, Set<string>>();
const trash = new Map<string, DiskEntry[]>();
// filler bytes beyond this are not made: a read gives at most this much
const MAX_BYTES = 8 << 20;

const parentOf = (p: string) => p.slice(0, p.lastIndexOf("/")) || "/";
const nameOf = (p: string) => p.slice(p.lastIndexOf("/") + 1);

// A path the disk can hold: absolute, no empty, "." or ".." parts.
function clean(p: unknown): string {
  const s = String(p ?? "");
  const parts = s.split("/").slice(1);
  if (!s.startsWith("/") || parts.some((x) => !x || x === "." || x === "..")) throw new Error(`invalid path: ${s}`);
  return s;
}

function put(e: DiskEntry): void {
  const parent = parentOf(e.path);
  if (parent !== "/" && !disk.has(parent)) put({ path: parent, kind: "folder", size: 0, mtimeMs: e.mtimeMs });
  disk.set(e.path, e);
  (kids.get(parent) ?? kids.set(parent, new Set()).get(parent)!).add(e.path);
}

function take(path: string): DiskEntry[] {
  const out: DiskEntry[] = [];
  const walk = (p: string) => {
    const e = disk.get(p);
    if (!e) return;
    out.push(e);
    for (const c of [...(kids.get(p) ?? [])]) walk(c);
    disk.delete(p);
    kids.delete(p);
  };
  walk(path);
  kids.get(parentOf(path))?.delete(path);
  return out;
}

const moved = (list: DiskEntry[], from: string, to: string) => list.map((e) => ({ ...e, path: to + e.path.slice(from.length) }));

function scan(root: string, rel: string, maxDepth: number | null) {
  const base = rel ? `${clean(root)}/${rel}` : clean(root);
  if (disk.get(base)?.kind !== "folder" && !(rel === "" && kids.has(base))) return null;
  const out: { rel: string; kind: string; size: number; mtimeMs: number }[] = [];
  const walk = (p: string, depth: number) => {
    for (const c of kids.get(p) ?? []) {
      const e = disk.get(c)!;
      out.push({ rel: c.slice(root.length + 1), kind: e.kind, size: e.size, mtimeMs: e.mtimeMs });
      if (e.kind === "folder" && (maxDepth === null || depth < maxDepth)) walk(c, depth + 1);
    }
  };
  walk(base, 1);
  return out;
}

function bytesOf(e: DiskEntry): Uint8Array {
  if (e.bytes) return e.bytes;
  if (e.text !== undefined) return new TextEncoder().encode(e.text);
  const head = new TextEncoder().encode(`${nameOf(e.path)}\n`);
  const out = new Uint8Array(Math.min(e.size, MAX_BYTES)).fill(0x20);
  out.set(head.subarray(0, out.length));
  return out;
}

function write(path: string, bytes: Uint8Array, createNew: boolean) {
  const p = clean(path);
  if (createNew && disk.has(p)) throw new Error(`exists: ${p}`);
  if (disk.get(parentOf(p))?.kind !== "folder" && !kids.has(parentOf(p))) throw new Error(`not found: ${parentOf(p)}`);
  const e: DiskEntry = { path: p, kind: "file", size: bytes.length, mtimeMs: Date.now(), bytes };
  put(e);
  return { size: e.size, mtimeMs: e.mtimeMs };
}

function apply(ops: Record<string, unknown>[]) {
  return ops.map((o) => {
    try {
      switch (o.op) {
        case "mkdir": {
          const p = clean(o.path);
          if (!disk.has(p)) put({ path: p, kind: "folder", size: 0, mtimeMs: Date.now() });
          return { ok: true };
        }
        case "move":
        case "copy": {
          const from = clean(o.from);
          const to = clean(o.to);
          if (!disk.has(from)) return { ok: false, error: `not found: ${from}` };
          if (disk.has(to)) return { ok: false, error: `exists: ${to}` };
          if (to.startsWith(`${from}/`)) return { ok: false, error: `into itself: ${to}` };
          const list = o.op === "move" ? take(from) : [...disk.values()].filter((e) => e.path === from || e.path.startsWith(`${from}/`));
          for (const e of moved(list, from, to)) put(e);
          const top = disk.get(to)!;
          return { ok: true, stamp: { size: top.size, mtimeMs: top.mtimeMs } };
        }
        case "trash": {
          const p = clean(o.path);
          const list = take(p);
          if (!list.length) return { ok: false, error: `not found: ${p}` };
          if (!o.permanent) trash.set(String(o.id), list);
          return { ok: true };
        }
        case "restore": {
          const list = trash.get(String(o.id));
          if (!list) return { ok: false, error: "not in the trash" };
          const to = clean(o.to);
          if (disk.has(to)) return { ok: false, error: `exists: ${to}` };
          trash.delete(String(o.id));
          for (const e of moved(list, list[0].path, to)) put(e);
          return { ok: true };
        }
        case "purge":
          return { ok: true, purged: trash.delete(String(o.id)) };
        default:
          return { ok: false, error: `unknown operation ${String(o.op)}` };
      }
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  });
}

function mount(entries: DiskEntry[]): number {
  for (const e of entries) {
    try {
      clean(e.path);
    } catch {
      continue;
    }
    if (!disk.has(e.path)) put(e);
  }
  return disk.size;
}

export const OPS: Record<string, (...a: any[]) => unknown> = {
  mount,
  scan,
  apply,
  write: (path: string, bytes: Uint8Array, o?: { createNew?: boolean }) => write(path, bytes, !!o?.createNew),
  read: (path: string) => {
    const e = disk.get(clean(path));
    if (!e || e.kind !== "file") throw new Error(`not found: ${path}`);
    return bytesOf(e);
  },
  mkdirp: (path: string) => {
    const p = clean(path);
    if (!disk.has(p)) put({ path: p, kind: "folder", size: 0, mtimeMs: Date.now() });
    return null;
  },
};

// only inside a worker: tests use the operations directly
if (typeof (globalThis as { WorkerGlobalScope?: unknown }).WorkerGlobalScope !== "undefined") self.onmessage = (ev: MessageEvent<Req>) => {
  const { id, op, args } = ev.data;
  try {
    const fn = OPS[op];
    if (!fn) throw new Error(`unknown request ${op}`);
    self.postMessage({ id, ok: true, value: fn(...args) });
  } catch (e) {
    self.postMessage({ id, ok: false, error: e instanceof Error ? e.message : String(e) });
  }
};
