// ZIP archives of the files tab: packing nodes with their folders, and unpacking into a folder
// (unpacking itself lives with the decoders and runs in their worker; names that climb out are
// dropped).
import { zipSync } from "fflate";

import type { Member } from "../../previews/decoders";
import type { FileNode } from "../../model/files/records";
import type { Incoming } from "../../model/files/ops";

export const baseName = (name: string) => name.replace(/\.zip$/i, "");
const stem = (n: Pick<FileNode, "name" | "kind">) => (n.kind === "folder" ? n.name : n.name.replace(/\.[^.]+$/, "") || n.name);

// One item gives its own name, several the folder they lie in (or the first one's name).
export function zipNameOf(items: Pick<FileNode, "name" | "kind">[], folderName: string | null): string {
  return `${items.length === 1 ? stem(items[0]) : folderName || stem(items[0])}.zip`;
}

export { unpackZip as unpack, type Member } from "../../previews/decoders";

// What extracting brings into the target: "here" as it is, "folder" inside a folder named after
// the archive, without a single top folder of that same name.
export function toIncoming(files: Member[], archive: string, mode: "here" | "folder"): Incoming[] {
  const base = baseName(archive);
  const top = `${base}/`;
  const strip = mode === "folder" && files.length > 0 && files.every((f) => f.path.startsWith(top));
  return files.map((f) => {
    const path = strip ? f.path.slice(top.length) : f.path;
    const at = path.lastIndexOf("/");
    const dir = [mode === "folder" ? base : "", at > 0 ? path.slice(0, at) : ""].filter(Boolean).join("/");
    return { name: path.slice(at + 1), data: f.data, ...(dir ? { dir } : {}) };
  });
}

// Packs nodes and their folders' contents; `read` gives a file's bytes, `children` a folder's.
export async function pack(items: FileNode[], children: (n: FileNode) => FileNode[], read: (n: FileNode) => Promise<Uint8Array>): Promise<Uint8Array> {
  const out: Record<string, Uint8Array> = {};
  const add = async (n: FileNode, prefix: string): Promise<void> => {
    const path = `${prefix}${n.name}`;
    if (n.kind === "file") {
      out[path] = await read(n);
      return;
    }
    const kids = children(n);
    if (!kids.length) out[`${path}/`] = new Uint8Array();
    for (const k of kids) await add(k, `${path}/`);
  };
  for (const n of items) await add(n, "");
  return zipSync(out, { level: 6 });
}
