// Online file roots of the pull: drive items as file nodes of their root. A changed eTag drops
// stored content (not generated content); only a complete listing removes what is no longer listed,
// and never what lies in the trash or has unsent changes.
import type { FileNode } from "../../model/files/records";
import type { AppState, Rec } from "../../state/store";
import { idFromGraph } from "../graph/ids";
import type { Snapshot } from "../graph/pull";

const time = (v: unknown) => (typeof v === "string" && v ? Date.parse(v) : undefined);

export function applyOnlineRoots(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void): void {
  for (const l of snap.onlineRoots ?? []) {
    const files = d.files as unknown as FileNode[];
    const local = new Map(files.filter((f) => f.rootId === l.rootId && f.graph?.id).map((f) => [String(f.graph!.id), f]));
    const idOf = new Map<string, string>();
    for (const it of l.items) idOf.set(it.id, local.get(it.id)?.id ?? idFromGraph("f", it.id));
    const seen = new Set<string>();
    for (const it of l.items) {
      seen.add(it.id);
      const had = local.get(it.id);
      if (had && pending.has(had.id)) continue;
      const parent = it.parentReference?.id;
      const next: FileNode = {
        id: idOf.get(it.id)!,
        rootId: l.rootId,
        parentId: parent && parent !== l.itemId ? (idOf.get(parent) ?? null) : null,
        name: String(it.name ?? ""),
        kind: it.folder ? "folder" : "file",
        ...(it.file?.mimeType ? { mime: String(it.file.mimeType) } : {}),
        ...(it.folder ? {} : { size: Number(it.size ?? 0) }),
        createdAt: time(it.createdDateTime),
        modifiedAt: time(it.lastModifiedDateTime),
        ...(it.lastModifiedBy?.user?.displayName ? { modifiedBy: String(it.lastModifiedBy.user.displayName) } : {}),
        graph: { id: it.id, etag: it.eTag, webUrl: it.webUrl, extra: { driveId: l.driveId } },
      };
      if (!had) {
        files.push(next);
        count("files");
        continue;
      }
      const changedContent = had.graph?.etag !== next.graph!.etag;
      const fields = Object.entries(next).filter(([k, v]) => JSON.stringify((had as Rec)[k]) !== JSON.stringify(v));
      if (!fields.length) continue;
      for (const [k, v] of fields) (had as Rec)[k] = v;
      if (changedContent && had.content && !(had as Rec).generated) delete had.content;
      count("files");
    }
    if (!l.complete) continue;
    const before = files.length;
    d.files = files.filter((f) => f.rootId !== l.rootId || !f.graph?.id || seen.has(String(f.graph.id)) || f.trashedAt || pending.has(f.id)) as unknown as Rec[];
    if (d.files.length !== before) count("files");
  }
}
