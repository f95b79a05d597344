// The file layer of this page: workspace files, their disk mirror and the operations on them.
// Owns model/files: records, planning, merging, paths, error texts, the layer and its ops, and the
// writes of roots that live only in Microsoft 365 (capture, confirmed deletions, executors).
import type { CommandRequest } from "../../frame/bridge";
import { platform } from "../../frame/platform";
import { store } from "../../state/store";
import { getBlob } from "./blobs";
import type { FileNode } from "./records";
import { createFileLayer, type FileLayer, type FilesApi } from "./sync";

export { BIG_FOLDER, numberedFileName, localKey } from "./records";
export { addFolderTree } from "./ops";

let layer: FileLayer | null = null;

// The page's layer; null where the platform offers no files.
export function fileLayer(): FileLayer | null {
  if (layer) return layer;
  if (!platform.files) return null;
  const idle = (fn: () => void) => {
    const ric = (globalThis as any).requestIdleCallback as ((f: () => void, o: { timeout: number }) => void) | undefined;
    if (ric) ric(fn, { timeout: 500 });
    else setTimeout(fn, 16);
  };
  layer = createFileLayer({ store, files: platform.files as FilesApi, info: platform.info, later: idle });
  return layer;
}

// A file's bytes: from the disk mirror where the page has one, else as kept in the state.
export async function readNodeBytes(node: FileNode): Promise<Uint8Array> {
  const layer = fileLayer();
  if (layer) return layer.readBytes(node);
  const c = node.content;
  if (c?.type === "text") return new TextEncoder().encode(c.text);
  if (c?.type === "blob") {
    const b = await getBlob(c.key);
    if (b) return b.data instanceof Uint8Array ? b.data : new Uint8Array(b.data as ArrayBuffer);
  }
  throw new Error("missing");
}

// A file's bytes as a worker can take them: where they come from disk, a request the worker makes
// itself (an answer of megabytes is then not received on the page's thread) and the way to read
// them here should it not reach the endpoint; else the bytes.
export type ByteSource = Uint8Array | { request: CommandRequest; read: () => Promise<Uint8Array> };

export async function nodeByteSource(node: FileNode): Promise<ByteSource> {
  const layer = fileLayer();
  if (!layer) return readNodeBytes(node);
  const s = await layer.readSource(node);
  return "bytes" in s ? s.bytes : { request: s.request, read: () => layer.readBytes(node) };
}

export async function startFileSync(): Promise<void> {
  await fileLayer()?.start();
}
