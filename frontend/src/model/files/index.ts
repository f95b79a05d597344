// The file layer of this page: workspace files, their disk mirror and the operations on them.
// Owns model/files: records, planning, merging, paths, error texts, the layer and its ops.
import { platform } from "../../frame/platform";
import { store } from "../../state/store";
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

export async function startFileSync(): Promise<void> {
  await fileLayer()?.start();
}
