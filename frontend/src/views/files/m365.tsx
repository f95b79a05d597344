// The files tab's Microsoft 365 commands: the menu entries for items and roots of online roots,
// and the share and version history dialogs. The work is done by model/files/online.
import { useEffect, useState } from "react";
import { Copy, History, Link2, Trash2 } from "lucide-react";

import { isolated } from "../../frame/bidi";
import { copyText } from "../../frame/clipboard";
import { platform } from "../../frame/platform";
import { Dialog, type MenuItem } from "../../frame/primitives/primitives";
import { navigate } from "../../frame/route";
import { currentLocaleTag, translate as t, useLanguage } from "../../frame/texts/texte";
import { closeDialog, confirmAction, getUI, openDialog, progressToast, toast, type DialogRequest } from "../../frame/ui";
import { runOp } from "../../state/op";
import { store, undoThis, useAppState } from "../../state/store";
import { fileLayer } from "../../model/files";
import type { FileNode, FileRoot } from "../../model/files/records";
import {
  fileLinks,
  fileVersions,
  filesAsAttachments,
  isOnlineRoot,
  librarySyncUrl,
  m365ErrorText,
  m365Refusal,
  officeAppOf,
  officeUrl,
  removeShareLink,
  restoreFileVersion,
  setRootLocationOp,
  shareLink,
  type FileVersion,
  type LinkScope,
  type LinkType,
  type OnlineNode,
  type SharingLink,
} from "../../model/files/online";
import { requestMail } from "../mail/requests";
import { readNode } from "./commands";
import { formatSize } from "./places";
import "../../model/files/texts";
import { localeText } from "../../frame/dates/format";
import { oneLine } from "../../frame/PlainText";

const failed = (e: unknown) => toast(t("files.m365.failed", { reason: m365ErrorText(e) }));
const rootOf = (id: string) => (store.getState().fileRoots as FileRoot[]).find((r) => r.id === id);
const openOutside = (url: string) => void platform.openUrl(url).catch(failed);

// The item menu's submenu, shown for items of an online root; greyed with the reason elsewhere.
export function m365ItemMenu(node: FileNode, sel: FileNode[]): MenuItem[] {
  if (!isOnlineRoot(rootOf(node.rootId))) return [];
  const why = m365Refusal(store.getState(), store.getMode(), sel);
  const off = why ? { disabled: true, hint: t(why) } : {};
  const one = sel.length === 1;
  const file = one && node.kind === "file";
  const app = file ? officeAppOf(node.name) : null;
  const Name = app === "excel" ? "Excel" : "Word";
  const items: MenuItem[] = [
    ...(app
      ? [
          { label: t(`files.m365.openDesktop${Name}`), ...off, run: () => openOffice(node, "desktop") },
          { label: t(`files.m365.openWeb${Name}`), ...off, run: () => openOffice(node, "web") },
        ]
      : []),
    ...(one ? [{ label: t("files.m365.share"), opens: true, ...off, run: () => openDialog({ type: "files-share", fileId: node.id }) }] : []),
    ...(file ? [{ label: t("files.m365.versions"), opens: true, ...off, run: () => openDialog({ type: "files-versions", fileId: node.id }) }] : []),
    ...(sel.every((n) => n.kind === "file") ? [{ label: t("files.m365.sendByMail"), ...off, run: () => void sendByMail(sel) }] : []),
  ];
  return items.length ? [{ label: t("files.m365.menu"), items }] : [];
}

// The background menu of a folder of an online root: open it online, sync the library on this
// computer; at the root also link it to a folder of this computer.
export function m365FolderMenu(rootId: string, folderId: string | null): MenuItem[] {
  const root = rootOf(rootId);
  if (!isOnlineRoot(root)) return [];
  const off = store.getMode() !== "real" ? { disabled: true, hint: t("files.m365.notReal") } : {};
  const folder = folderId ? (store.getState().files as FileNode[]).find((f) => f.id === folderId) : null;
  const url = folderId ? folder?.graph?.webUrl : root!.graph?.webUrl;
  const web = typeof url === "string" && /^https:\/\//i.test(url) ? url : null;
  return [
    { divider: true },
    ...(web ? [{ label: t("files.m365.openOnline"), ...off, run: () => openOutside(web) }] : []),
    { label: t("files.m365.syncLibrary"), ...off, run: () => void librarySyncUrl(rootId).then(openOutside, failed) },
    ...(folderId === null ? [{ label: t("files.m365.changeLocation"), opens: true, ...off, run: () => void changeLocation(rootId) }] : []),
  ];
}

function openOffice(node: FileNode, where: "desktop" | "web"): void {
  const url = officeUrl(node, where);
  if (!url) return void toast(t(officeAppOf(node.name) ? "files.m365.noAddress" : "files.m365.noOfficeApp"));
  openOutside(url);
}

async function sendByMail(nodes: FileNode[]): Promise<void> {
  const s = store.getState();
  const box = s.mailboxes.find((b) => b.kind !== "shared" && b.ownerId === s.me) ?? s.mailboxes.find((b) => b.kind !== "shared");
  if (!box) return void toast(t("files.m365.noMailbox"));
  // the mail being written is the result: the toast goes when it opens
  const p = nodes.length > 3 ? progressToast(t("files.m365.mailReading")) : null;
  try {
    const attachments = await filesAsAttachments(nodes.map((n) => n.id), readNode);
    const projectId = rootOf(nodes[0].rootId)?.projectId ?? null;
    requestMail({ compose: { mailboxId: String(box.id), to: [], cc: [], subject: nodes.length === 1 ? nodes[0].name : "", body: "", attachments, projectId } });
    navigate({ scope: projectId ? "company" : "personal", projectId, tab: "mail", item: null });
  } catch (e) {
    failed(e);
  } finally {
    p?.drop();
  }
}

async function changeLocation(rootId: string): Promise<void> {
  const layer = fileLayer();
  const picked = await layer?.pickFolder(t("files.m365.pickLocation"), null).catch(failed);
  if (typeof picked !== "string" || !picked) return;
  const r = runOp(setRootLocationOp, { rootId, deviceId: platform.info.deviceId, path: picked });
  if (!r.ok) return void toast(r.reason ?? t("errors.generic"));
  toast(t("files.m365.locationChanged", { name: isolated(rootOf(rootId)?.label ?? "") }), { label: t("common.undo"), run: undoThis() });
}

// --- share dialog -------------------------------------------------------------------------------

let removing: Promise<unknown> = Promise.resolve();

export function ShareDialog({ request }: { request: DialogRequest }) {
  useLanguage();
  const fileId = String(request.fileId);
  const s = useAppState();
  const node = (s.files as OnlineNode[]).find((f) => f.id === fileId);
  const [scope, setScope] = useState<LinkScope>("organization");
  const [type, setType] = useState<LinkType>("view");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // what Microsoft 365 lists, once it answered; the links the file keeps until then
  const [remote, setRemote] = useState<SharingLink[] | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    if (!m365Refusal(store.getState(), store.getMode(), node ? [node] : [])) void removing.then(() => fileLinks(fileId)).then((l) => live && setRemote(l), () => undefined);
    return () => void (live = false);
  }, [fileId, round]); // eslint-disable-line react-hooks/exhaustive-deps
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(m365ErrorText(e));
    } finally {
      setBusy(false);
      setRound((n) => n + 1);
    }
  };
  const create = () => run(async () => {
    const link = await shareLink(fileId, type, scope);
    if (await copyText(link.url)) toast(t("files.m365.linkCopied"));
  });
  // the confirmation takes the dialog's place; the dialog comes back and lists anew
  const remove = (linkId: string) =>
    confirmAction(t("files.m365.removeLinkAsk"), t("files.m365.removeLink"), () => {
      removing = removeShareLink(fileId, linkId).catch(failed);
    }, { danger: true });
  const links = remote ?? node?.links ?? [];
  return (
    <Dialog title={t("files.m365.shareTitle", { name: node?.name ?? "" })} width={600} onClose={closeDialog} closeLabel={t("common.close")} icon={<Link2 size={18} aria-hidden />} className="files-m365" footer={
      <button className="btn" onClick={closeDialog}>{t("common.close")}</button>
    }>
      <div className="m365-share" data-testid="files-share">
        <fieldset className="m365-linkkind">
          <legend>{t("files.m365.linkKind")}</legend>
          <select aria-label={t("files.m365.linkKind")} value={scope} onChange={(e) => setScope(e.target.value as LinkScope)} data-testid="share-scope">
            <option value="organization">{t("files.m365.scopeOrganization")}</option>
            <option value="anonymous">{t("files.m365.scopeAnonymous")}</option>
          </select>
          <select aria-label={t("files.m365.linkRights")} value={type} onChange={(e) => setType(e.target.value as LinkType)} data-testid="share-type">
            <option value="view">{t("files.m365.typeView")}</option>
            <option value="edit">{t("files.m365.typeEdit")}</option>
          </select>
          <button className="btn primary" disabled={busy || !node} onClick={() => void create()} data-testid="share-create">
            {t("files.m365.createLink")}
          </button>
        </fieldset>
        {error && <p className="m365-error" role="alert" data-testid="share-error">{error}</p>}
        <h3>{t("files.m365.links")}</h3>
        {links.length === 0 ? (
          <p className="hint">{t("files.m365.noLinks")}</p>
        ) : (
          <ul className="m365-links">
            {links.map((l) => (
              <li key={l.id} data-testid="share-link">
                <span className="m365-linkwho">
                  {t(l.scope === "anonymous" ? "files.m365.scopeAnonymous" : "files.m365.scopeOrganization")} · {t(l.type === "edit" ? "files.m365.typeEdit" : "files.m365.typeView")}
                </span>
                <input readOnly value={oneLine(l.url, 2048)} aria-label={t("files.m365.links")} onFocus={(e) => e.target.select()} />
                <button className="btn ghost" title={t("files.m365.copyLink")} onClick={() => void copyText(l.url).then((ok) => ok && toast(t("files.m365.linkCopied")))}>
                  <Copy size={14} aria-hidden /> {t("files.m365.copyLink")}
                </button>
                <button className="btn ghost danger" disabled={busy} onClick={() => remove(l.id)} data-testid="share-remove">
                  <Trash2 size={14} aria-hidden /> {t("files.m365.removeLink")}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Dialog>
  );
}

// --- version history ----------------------------------------------------------------------------

let restoring: Promise<unknown> = Promise.resolve();

export function VersionsDialog({ request }: { request: DialogRequest }) {
  useLanguage();
  const fileId = String(request.fileId);
  const load = (request.load as ((id: string) => Promise<FileVersion[]>) | undefined) ?? ((id: string) => fileVersions(id));
  const node = useAppState().files.find((f) => f.id === fileId) as FileNode | undefined;
  const [versions, setVersions] = useState<FileVersion[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const round = request.round;
  useEffect(() => {
    let live = true;
    setError(null);
    setBusy(true);
    void restoring.then(() => load(fileId)).finally(() => live && setBusy(false)).then((v) => live && setVersions(v), (e) => live && (setError(m365ErrorText(e)), setVersions([])));
    return () => void (live = false);
  }, [fileId, round]); // eslint-disable-line react-hooks/exhaustive-deps
  const locale = currentLocaleTag();
  const when = (iso: string) => (iso ? localeText(new Date(iso), locale, { dateStyle: "medium", timeStyle: "short" }) : "");
  // the confirmation takes the dialog's place; the dialog comes back and reads the list anew
  // once the restore is through
  const restore = (v: FileVersion) =>
    confirmAction(t("files.m365.restoreAsk", { version: v.id }), t("files.m365.restore"), () => {
      restoring = restoreFileVersion(fileId, v.id).then(
        () => toast(t("files.m365.versionRestored", { name: isolated(node?.name ?? ""), version: v.id })),
        failed,
      );
      void restoring.then(() => {
        const open = getUI().dialog;
        if (open?.type === "files-versions" && open.fileId === fileId) openDialog({ ...open, round: Date.now() });
      });
    });
  return (
    <Dialog title={t("files.m365.versionsTitle", { name: node?.name ?? "" })} width={620} onClose={closeDialog} closeLabel={t("common.close")} icon={<History size={18} aria-hidden />} className="files-m365" footer={
      <button className="btn" onClick={closeDialog}>{t("common.close")}</button>
    }>
      <div className="m365-versions" data-testid="files-versions">
        {error && <p className="m365-error" role="alert" data-testid="versions-error">{error}</p>}
        {versions === null ? (
          <p className="hint">{t("files.m365.loading")}</p>
        ) : versions.length === 0 ? (
          !error && <p className="hint">{t("files.m365.noVersions")}</p>
        ) : (
          <table>
            <thead>
              <tr>
                <th>{t("files.m365.version")}</th>
                <th>{t("files.m365.modified")}</th>
                <th>{t("files.m365.by")}</th>
                <th className="num">{t("files.m365.size")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {versions.map((v, i) => (
                <tr key={v.id} data-testid="version-row">
                  <td>{v.id}</td>
                  <td>{when(v.modifiedAt)}</td>
                  <td>{v.modifiedBy}</td>
                  <td className="num">{formatSize(v.size, locale)}</td>
                  <td>
                    {i === 0 ? (
                      <span className="m365-current">{t("files.m365.current")}</span>
                    ) : (
                      <button className="btn ghost" disabled={busy} onClick={() => restore(v)} data-testid="version-restore">
                        {t("files.m365.restore")}
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </Dialog>
  );
}
