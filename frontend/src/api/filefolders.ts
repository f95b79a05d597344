// The catalogue's entries for where files land and lie: the company's inbox folder, further
// folders linked to a project, and the files saved into the downloads folder.
import { translate as t } from "../frame/texts/texte";
import { addLinkedFolderOp, downloadsOf, intakeFolderProblem, isFurtherLinked, markDownloadsDoneOp, openDownloads, setIntakeFolderOp, updateLinkedFolderOp, type DownloadRecord } from "../model/files/ops";
import type { FileRoot, Storage } from "../model/files/records";
import { type ApiContext, apply, notFound, projectRef, tx, type Wiring } from "./common";
import { ApiError } from "./errors";
import { id, list, nullable, obj, str } from "./schema";
import { companyRight } from "./work";
import "./texts";

const STORAGE = obj(
  {
    kind: str({ enum: ["network", "sharepoint", "onedrive"] }),
    url: str({ maxLength: 2000, description: tx("api.f.storageUrl") }),
    path: str({ maxLength: 2000, description: tx("api.f.storagePath") }),
    site: str({ maxLength: 500 }),
    library: str({ maxLength: 500 }),
  },
  ["url"],
);
const LABEL = str({ maxLength: 255, description: tx("api.f.linkLabel") });

const rootView = (r: FileRoot) => ({ id: r.id, projectId: r.projectId, label: r.label ?? "", location: String(r.location ?? ""), storage: r.storage ?? null, linked: true });
const downloadView = (x: DownloadRecord) => ({ id: x.id, name: x.name, path: x.path, savedAt: x.savedAt, ...(x.doneAt ? { doneAt: x.doneAt } : {}) });

function linkedRoot(c: ApiContext, projectId: string, rootId: string): FileRoot {
  const p = projectRef(c.state(), projectId);
  const r = (c.state().fileRoots as FileRoot[]).find((x) => x.id === rootId && x.projectId === p.id && isFurtherLinked(x));
  if (!r) throw notFound("linkedFolder", rootId);
  return r;
}

export const FILE_FOLDERS: Record<string, Wiring> = {
  intake_folder_set: {
    in: { name: nullable(str({ maxLength: 255, description: tx("api.f.intakeName") })) },
    req: ["name"],
    describe: (_s, i) => String(i.name ?? ""),
    run: (c, i, title) => {
      const problem = intakeFolderProblem(i.name);
      if (problem) throw new ApiError(400, problem);
      companyRight(c.state());
      const before = String((c.state().setup as { inboxPattern?: string } | undefined)?.inboxPattern ?? "");
      if (before !== String(i.name ?? "").trim()) apply(c, title, setIntakeFolderOp, { name: i.name });
      return { inboxPattern: String((c.state().setup as { inboxPattern?: string } | undefined)?.inboxPattern ?? "") || null };
    },
  },
  linked_folder_add: {
    in: { label: LABEL, storage: STORAGE, location: str({ maxLength: 2000 }) },
    req: ["label", "storage"],
    describe: (_s, i) => String(i.label ?? ""),
    run: (c, i, title) => {
      const p = projectRef(c.state(), i.projectId);
      const r = apply(c, title, addLinkedFolderOp, { projectId: p.id, label: i.label, storage: i.storage as Storage, ...(i.location ? { location: i.location } : {}) });
      return rootView((c.state().fileRoots as FileRoot[]).find((x) => x.id === r.id)!);
    },
  },
  linked_folder_update: {
    in: { label: LABEL, storage: STORAGE, location: str({ maxLength: 2000 }) },
    describe: (s, i) => String((s.fileRoots as FileRoot[]).find((r) => r.id === i.rootId)?.label ?? i.rootId),
    run: (c, i, title) => {
      const r = linkedRoot(c, i.projectId, i.rootId);
      const { projectId: _p, rootId: _r, ...patch } = i;
      try {
        apply(c, title, updateLinkedFolderOp, { rootId: r.id, ...patch });
      } catch (e) {
        // the same values again are no refusal
        const same = e instanceof ApiError && e.status === 409 && e.message === t("api.e.refused", { reason: title });
        if (!same) throw e;
      }
      return rootView((c.state().fileRoots as FileRoot[]).find((x) => x.id === r.id)!);
    },
  },
  downloads_open: {
    run: (c) => ({ downloads: openDownloads(c.state()).map(downloadView) }),
  },
  downloads_done: {
    in: { ids: list(id(), { maxItems: 500, description: tx("api.f.downloadIds") }) },
    req: ["ids"],
    run: (c, i, title) => {
      const known = new Set(downloadsOf(c.state()).map((x) => x.id));
      const missing = (i.ids as string[]).find((x) => !known.has(x));
      if (missing) throw notFound("download", missing);
      const open = new Set(openDownloads(c.state()).map((x) => x.id));
      const ids = (i.ids as string[]).filter((x) => open.has(x));
      if (ids.length) apply(c, title, markDownloadsDoneOp, { ids });
      return { done: i.ids };
    },
  },
};
