// Files dragged onto a project: what the drag carries, and the filing dialog it opens.
import { openDialog } from "../../frame/ui";

// The drag type our own file rows set: JSON {ids: [...]} of file nodes.
export const FILE_DRAG = "application/x-tolvenar-files";

export interface Filing {
  files?: File[];
  nodeIds?: string[];
  copy: boolean;
}

export const acceptsFileDrag = (dt: DataTransfer | null) => !!dt && (dt.types.includes("Files") || dt.types.includes(FILE_DRAG));

export function filingFromDrag(dt: DataTransfer | null, copy: boolean): Filing | null {
  if (!dt) return null;
  const own = dt.getData(FILE_DRAG);
  if (own) {
    try {
      const ids = (JSON.parse(own) as { ids?: unknown }).ids;
      if (Array.isArray(ids) && ids.every((x) => typeof x === "string")) return { nodeIds: ids as string[], copy };
    } catch {
      return null;
    }
  }
  const files = [...(dt.files ?? [])];
  // files from the operating system are always copied
  return files.length ? { files, copy: true } : null;
}

export function dropFiles(projectId: string, filing: Filing, _anchor?: HTMLElement): void {
  openDialog({ type: "file-into", projectId, filing });
}
