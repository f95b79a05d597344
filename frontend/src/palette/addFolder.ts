// Adding a folder that belongs to no project as a project parent folder: a sharing or web link
// resolved through Microsoft 365, or a local or network path, refused when it steps out of
// itself or lies in a place that is already known.
import { addProjectBaseOp } from "../model/projects/adopt";
import type { StorageLocation } from "../model/projects/records";
import { runOp, type OpTarget } from "../state/op";
import { store } from "../state/store";
import type { GraphHttp } from "../sync/graph/http";
import { encodePath } from "../sync/graph/ids";
import { shareIdOf } from "../sync/graph/storage";
import { appLog } from "../frame/log";
import { translate as t } from "../frame/texts/texte";
import { confirmAction, toast } from "../frame/ui";
import { cloudPlaceOf, type SyncRoot } from "./diskFolders";
import { cleanLocation, isWebAddress, resolveLocation } from "./resolve";
import "./texts";

export interface AddDeps {
  target: OpTarget;
  graph(): Promise<GraphHttp | null>;
  syncRoots(): Promise<SyncRoot[]>;
  // after a parent folder was added: synchronise and read the parent folders again
  after?(): void;
}

type Outcome = { storage: StorageLocation; label: string } | { reason: string };

// A local or network path, normalised: "\\server\share\…", "C:\…" or "/…"; null when a part is
// empty, "." or "..", or the text is no such path.
export function normalPath(text: string): string | null {
  const m = /^(\\\\[^\\/]+|[a-z]:|)([\\/].*)$/i.exec(text);
  if (!m) return null;
  const parts = m[2].split(/[\\/]/).slice(1);
  if (parts.length && parts[parts.length - 1] === "") parts.pop();
  if (!parts.length || parts.some((p) => p.trim() === "" || p === "." || p === "..")) return null;
  const sep = m[1] ? "\\" : "/";
  return `${m[1]}${sep}${parts.join(sep)}`;
}

async function fromLink(graph: GraphHttp | null, url: string): Promise<Outcome> {
  if (!graph) return { reason: t("storage.linkNoAccess") };
  const res = await graph.request({ path: `/shares/${shareIdOf(url)}/driveItem?$select=id,name,root,folder,parentReference,webUrl` }).catch(() => ({ status: 0, headers: {}, body: null }));
  if (res.status === 400) return { reason: t("storage.linkNotSharePoint") };
  if (res.status === 401 || res.status === 403) return { reason: t("storage.linkNoAccess") };
  const item = res.body as { id?: string; name?: string; root?: unknown; folder?: unknown; webUrl?: string; parentReference?: { driveId?: string; path?: string } } | null;
  const driveId = item?.parentReference?.driveId;
  if (res.status < 200 || res.status > 299 || !item || !driveId) return { reason: t("storage.linkNotFound", { status: res.status || "?" }) };
  if (!item.folder) return { reason: t("storage.linkNotFolder") };
  const read = (path: string) => graph.request({ path }).then((r) => (r.status >= 200 && r.status <= 299 ? r.body : null), () => null);
  const [drive, mine] = await Promise.all([read(`/drives/${encodePath(driveId)}?$select=id,webUrl,name,driveType,owner`), read("/me/drive?$select=id")]);
  const kind = mine?.id && mine.id === driveId ? "onedrive" : "sharepoint";
  const sub = !item.root;
  appLog("info", "hauptablage", `Link aufgelöst: ${kind}, Bibliothek ${drive?.driveType ?? "?"}, Unterordner ${sub ? "ja" : "nein"}`);
  const above = (item.parentReference?.path ?? "").replace(/^.*?root:/, "");
  const path = sub ? [...above.split("/"), item.name ?? ""].filter(Boolean).join("/") : "";
  const storage: StorageLocation = { kind, site: "", library: String(drive?.name ?? ""), path, url: String(drive?.webUrl ?? item.webUrl ?? url), driveId, itemId: item.id };
  return { storage, label: item.name || String(drive?.name ?? url) };
}

async function fromPath(deps: AddDeps, text: string): Promise<Outcome> {
  const path = normalPath(text);
  if (!path) return { reason: t("locate.badPath") };
  const at = resolveLocation(deps.target.getState(), path);
  if (at.kind === "project" || at.kind === "root") {
    const root = deps.target.getState().fileRoots.find((r) => r.id === at.rootId);
    return { reason: t("locate.inRoot", { name: String(root?.label ?? "") }) };
  }
  const label = path.split(/[\\/]/).pop()!;
  const cloud = cloudPlaceOf(path, await deps.syncRoots().catch(() => []));
  return { storage: cloud ?? { kind: "network", site: "", library: "", path: "", url: path }, label };
}

// Adds the folder a text names; tells why not in a toast. True when it was added.
// The parent folder a text names, or why it can't be one.
export async function locateProjectFolder(text: string, deps: AddDeps): Promise<Outcome> {
  const clean = cleanLocation(text);
  return !clean ? { reason: t("locate.badPath") } : isWebAddress(clean) ? await fromLink(await deps.graph(), clean) : await fromPath(deps, clean);
}

export async function addAsProjectFolder(text: string, deps: AddDeps = pageDeps()): Promise<boolean> {
  // the sample company reads no folder, neither on this computer nor in Microsoft 365: added, it
  // would stay empty under a message of success
  if (deps.target.getMode?.() === "demo") {
    toast(t("locate.demoNoFolder"));
    return false;
  }
  const got = await locateProjectFolder(text, deps);
  if ("reason" in got) {
    toast(got.reason);
    return false;
  }
  const r = runOp(addProjectBaseOp, got, deps.target);
  if (!r.ok) {
    if (r.reason) toast(r.reason);
    return false;
  }
  toast(t("locate.added", { name: got.label }));
  deps.after?.();
  return true;
}

// The outside toast's action: asks first.
export function confirmAddAsProjectFolder(text: string): void {
  const shown = cleanLocation(text) ?? text;
  confirmAction(t("locate.addAsProjectFolder"), t("locate.add"), () => void addAsProjectFolder(text), { body: t("locate.addBody", { path: shown }) });
}

export function pageDeps(): AddDeps {
  return {
    target: store,
    graph: async () => (await import("../sync/graph/boot")).graphTransport(),
    syncRoots: async () => {
      const { platform } = await import("../frame/platform");
      return ((await platform.files?.syncRoots?.()) as SyncRoot[] | null) ?? [];
    },
    after: () => {
      void import("../sync/engine/sync").then((m) => m.runningSync()?.syncNow());
      void import("./diskFolders").then((m) => m.readPageDiskFoldersNow());
    },
  };
}
