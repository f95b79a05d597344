// The browser's demo disk and drives of the "gross" sample: the files the sample put into the
// state, laid out under "/gross" in a worker, behind the file layer's interface.
import { registerTexts, translate as t } from "../frame/texts/texte";
import type { AppState, Rec } from "../state/store";
import type { DiskEntry } from "./gross-disk.worker";
import { de, en } from "./texts";

registerTexts(de, en);

export const GROSS_DISK = "/gross";
export const USB_DISK = "/media/demo-usb";
const DEVICE = "web";
const MOUNT_SLICE = 5_000;

// One path part: what would make it several becomes "-".
const part = (s: unknown) => String(s ?? "").replace(/[/\\]/g, "-").trim().replace(/^\.+$/, "-") || "-";

// Where each file root of the sample lies on the demo disk.
export function grossRootPath(root: Rec, projects: Map<string, Rec>): string {
  if (root.kind === "project") {
    const p = projects.get(String(root.projectId));
    return `${GROSS_DISK}/Projekte/${part(p ? [p.number, p.name].filter(Boolean).join(" ") : root.id)}`;
  }
  if (root.kind === "company") return `${GROSS_DISK}/Firma`;
  return `${GROSS_DISK}/Persönlich/${part(root.ownerId ?? root.id)}`;
}

// Gives every file root its folder on the demo disk.
export function placeGrossRoots(s: AppState): void {
  const projects = new Map(s.doraduza.map((p) => [p.id, p]));
  for (const r of s.fileRoots) r.localPaths = { ...(r.localPaths ?? {}), [DEVICE]: grossRootPath(r, projects) };
}

// The disk's entries for the state's files: every folder and file below a root on the disk.
export const diskEntries = (s: AppState, now = Date.now()): DiskEntry[] => [...diskEntryChunks(s, now)].flat();

// The same entries in pieces of about `per`, each made when asked for.
export function* diskEntryChunks(s: AppState, now = Date.now(), per = Infinity): Generator<DiskEntry[], void> {
  let out: DiskEntry[] = [];
  // the files by id in pieces too (empty ones): made at once for 200,000 files it held the page
  // for about 90 ms
  const byId = new Map<string, Rec>();
  for (let i = 0; i < s.files.length; i++) {
    byId.set(s.files[i].id, s.files[i]);
    if (i % per === per - 1) yield [];
  }
  const paths = new Map<string, string | null>();
  const rootPaths = new Map<string, string>();
  for (const r of s.fileRoots) {
    const p = (r.localPaths as Record<string, string> | undefined)?.[DEVICE];
    if (p?.startsWith(`${GROSS_DISK}/`)) {
      rootPaths.set(r.id, p);
      out.push({ path: p, kind: "folder", size: 0, mtimeMs: now });
    }
  }
  const pathOf = (f: Rec, depth = 0): string | null => {
    if (paths.has(f.id)) return paths.get(f.id)!;
    let p: string | null = null;
    const name = String(f.name ?? "");
    if (!f.trashedAt && name && name === part(name) && depth < 64) {
      const base = f.parentId == null ? (rootPaths.get(String(f.rootId)) ?? null) : byId.get(f.parentId) ? pathOf(byId.get(f.parentId)!, depth + 1) : null;
      p = base && `${base}/${name}`;
    }
    paths.set(f.id, p);
    return p;
  };
  for (const f of s.files) {
    const p = pathOf(f);
    if (!p) continue;
    const mtimeMs = typeof f.modifiedAt === "number" ? f.modifiedAt : Date.parse(String(f.modifiedAt)) || now;
    const text = f.content?.type === "text" ? String(f.content.text ?? "") : undefined;
    const size = f.kind === "folder" ? 0 : text !== undefined ? new TextEncoder().encode(text).length : Number(f.size) || 0;
    out.push({ path: p, kind: f.kind === "folder" ? "folder" : "file", size, mtimeMs, ...(text !== undefined ? { text } : {}) });
    if (out.length >= per) {
      yield out;
      out = [];
    }
  }
  // the demo stick: a few photos and a list
  for (const [i, name] of ["Baustelle 1.jpg", "Baustelle 2.jpg", "Baustelle 3.jpg"].entries()) out.push({ path: `${USB_DISK}/Fotos/${name}`, kind: "file", size: 180_000 + i * 7_000, mtimeMs: now - i * 86_400_000 });
  out.push({ path: `${USB_DISK}/Messpunkte.csv`, kind: "file", size: 0, mtimeMs: now, text: "Punkt;Rechts;Hoch\n1;412345.10;5312345.20\n" });
  yield out;
}

export const demoDrives = () => [
  { path: GROSS_DISK, label: t("samples.driveProjects"), kind: "network" as const },
  { path: USB_DISK, label: t("samples.driveUsb"), kind: "removable" as const },
];

// The adapter's `files` and `drives`; the disk is laid out from the state at the first request.
export function grossDisk(state: () => Promise<AppState>) {
  let worker: Worker | null = null;
  let mounted: Promise<unknown> | null = null;
  let seq = 0;
  const waiting = new Map<number, { ok: (v: unknown) => void; fail: (e: Error) => void }>();
  const send = (op: string, ...args: unknown[]) =>
    new Promise<unknown>((ok, fail) => {
      if (!worker) {
        worker = new Worker(new URL("./gross-disk.worker.ts", import.meta.url), { type: "module", name: "gross-disk" });
        worker.onmessage = (ev: MessageEvent<{ id: number; ok: boolean; value?: unknown; error?: string }>) => {
          const w = waiting.get(ev.data.id);
          waiting.delete(ev.data.id);
          if (ev.data.ok) w?.ok(ev.data.value);
          else w?.fail(new Error(ev.data.error));
        };
        worker.onerror = (e) => {
          for (const w of waiting.values()) w.fail(new Error(e.message || "demo disk failed"));
          waiting.clear();
        };
      }
      const id = ++seq;
      waiting.set(id, { ok, fail });
      worker.postMessage({ id, op, args });
    });
  // laid out in pieces, each handed over on its own: the entries of 200,000 files made and handed
  // over at once held the page for half a second
  const ready = () =>
    (mounted ??= state().then(async (s) => {
      for (const chunk of diskEntryChunks(s, Date.now(), MOUNT_SLICE)) await (chunk.length ? send("mount", chunk) : new Promise((r) => setTimeout(r, 0)));
    }));
  const call = async (op: string, ...args: unknown[]) => (await ready(), send(op, ...args));
  const notHere = async () => {
    throw new Error(t("samples.notOnThisDevice"));
  };
  const files = {
    setRoots: async () => null,
    syncRoots: async () => [],
    trashIndex: async () => ({}),
    scan: (root: string, rel: string, maxDepth: number | null) => call("scan", root, rel, maxDepth),
    apply: (ops: unknown) => call("apply", ops),
    write: (path: string, bytes: Uint8Array, o?: { createNew?: boolean }) => call("write", path, bytes, o ?? {}),
    read: async (path: string) => (await call("read", path)) as Uint8Array,
    mkdirp: (path: string) => call("mkdirp", path),
    open: notHere,
    reveal: notHere,
    onChange: async () => () => undefined,
  };
  // the stick can be ejected: it leaves the list until the page reloads
  let ejected = false;
  const listDrives = () => demoDrives().filter((d) => !(ejected && d.path === USB_DISK));
  const heard = new Set<(l: unknown) => void>();
  const drives = {
    list: async () => listDrives(),
    onChange: async (cb: (l: unknown) => void) => (heard.add(cb), () => void heard.delete(cb)),
    eject: async (path: string) => {
      if (path === USB_DISK) ejected = true;
      for (const cb of heard) cb(listDrives());
      return null;
    },
  };
  return { files, drives };
}
