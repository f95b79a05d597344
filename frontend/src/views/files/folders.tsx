// Beside the files view: the further folders linked to a project (link, rename, unlink) and the
// files saved into the downloads folder that are not handled yet.
import { useEffect, useMemo, useState } from "react";
import { Check, Download, ExternalLink, Link2, Unlink } from "lucide-react";

import { Dialog } from "../../frame/primitives/primitives";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp, type Op, type OpResult } from "../../state/op";
import { store, useSelect } from "../../state/store";
import { fileLayer } from "../../model/files";
import { fileErrorText } from "../../model/files/errors";
import { rememberedValue, rememberValue } from "../../frame/prefs";
import { addLinkedFolderOp, countedDownloads, isFurtherLinked, knownStorages, markDownloadsDoneOp, mayChangeProjectFolders, openDownloads, unlinkFolderOp, updateLinkedFolderOp } from "../../model/files/ops";
import type { FileRoot } from "../../model/files/records";
import { dateTimeFormat } from "./places";
import { Name } from "../../frame/bidi";

function run<I>(op: Op<I, OpResult>, input: I, done: string, onError?: (why: string) => void): boolean {
  const r = runOp(op, input);
  if (r.ok) toast(done, { label: t("common.undo"), run: store.undoThis() });
  else if (r.reason) (onError ?? toast)(r.reason);
  return r.ok;
}

export function LinkedFoldersDialog({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const linked = useSelect((s) => (s.fileRoots as FileRoot[]).filter((r) => r.projectId === projectId && isFurtherLinked(r)));
  const allowed = useSelect((s) => mayChangeProjectFolders(s, projectId));
  const storagesRaw = useSelect((s) => knownStorages(s));
  const storages = useMemo(() => [...new Map(storagesRaw.map((x) => [`${x.kind ?? ""}|${(x.url ?? "").toLowerCase()}`, x])).values()], [storagesRaw]);
  const [label, setLabel] = useState("");
  const [at, setAt] = useState(0);
  const [path, setPath] = useState("");
  const [error, setError] = useState<string | null>(null);
  const add = () => {
    const st = storages[at];
    if (!st) return;
    setError(null);
    const ok = run(addLinkedFolderOp, { projectId, label, storage: { kind: st.kind, url: st.url, path, site: st.site, library: st.library } }, t("files.change.linked", { name: label.trim() }), setError);
    if (ok) setLabel(""), setPath("");
  };
  return (
    <Dialog title={t("files.link.title")} width={560} onClose={onClose} closeLabel={t("common.close")} icon={<Link2 size={18} />}>
      <div className="linked-folders" data-testid="linked-folders">
        {linked.length === 0 && <p className="muted">{t("files.link.none")}</p>}
        {linked.map((r) => (
          <div key={r.id} className="linked-row">
            <input
              aria-label={t("files.link.name")}
              key={r.label}
              defaultValue={r.label ?? ""}
              disabled={!allowed}
              onBlur={(e) => e.target.value.trim() !== (r.label ?? "") && run(updateLinkedFolderOp, { rootId: r.id, label: e.target.value }, t("files.change.linkChanged", { name: e.target.value.trim() }))}
            />
            <span className="muted location" title={String(r.location ?? "")}>{String(r.location ?? "")}</span>
            <button className="btn ghost" disabled={!allowed} onClick={() => run(unlinkFolderOp, { rootId: r.id }, t("files.change.unlinked", { name: r.label ?? r.id }))}>
              <Unlink size={14} aria-hidden /> {t("files.link.unlink")}
            </button>
          </div>
        ))}
        {allowed && storages.length > 0 && (
          <div className="linked-add">
            <label className="field">
              <span>{t("files.link.name")}</span>
              <input value={label} onChange={(e) => setLabel(e.target.value)} data-testid="link-label" />
            </label>
            <label className="field">
              <span>{t("files.link.storage")}</span>
              <select value={at} onChange={(e) => setAt(Number(e.target.value))}>
                {storages.map((x, i) => (
                  <option key={i} value={i}>{x.url}</option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>{t("files.link.path")}</span>
              <input value={path} onChange={(e) => setPath(e.target.value)} placeholder={t("files.link.pathExample")} data-testid="link-path" />
            </label>
            {error && <p className="error" role="alert">{error}</p>}
            <button className="btn primary" onClick={add} disabled={!label.trim()}>
              <Link2 size={14} aria-hidden /> {t("files.link.add")}
            </button>
          </div>
        )}
        {!allowed && <p className="muted">{t("files.link.noRight")}</p>}
      </div>
    </Dialog>
  );
}

// The list of open downloads; its heading counts them as the person chose, "since" meaning since
// the list was last shown on this device.
const SEEN = "downloads:seenAt";
export function DownloadList() {
  const list = useSelect((s) => openDownloads(s));
  const [seenAt] = useState(() => rememberedValue<string>(SEEN));
  useEffect(() => void rememberValue(SEEN, new Date().toISOString()), []);
  const count = useSelect((s) => countedDownloads(s, seenAt));
  const format = dateTimeFormat(currentLocaleTag());
  const open = (path: string) => {
    const layer = fileLayer();
    if (!layer) return;
    layer.openDownloaded(path, false).then(undefined, (e: unknown) => toast(fileErrorText(e)));
  };
  return (
    <div className="download-list" data-testid="download-list">
      <h3>
        {t("files.downloads.title")}
        {!!count && <span className="chip-count" data-testid="download-count">{count}</span>}
      </h3>
      {list.length === 0 && <p className="muted">{t("files.downloads.none")}</p>}
      {[...list].reverse().map((x) => (
        <div key={x.id} className="download">
          <Download size={18} aria-hidden />
          <div>
            <div className="name"><Name name={x.name} /></div>
            <div className="muted">{x.savedAt ? format.format(new Date(x.savedAt)) : ""}</div>
          </div>
          <button className="btn" onClick={() => open(x.path)}>
            <ExternalLink size={14} aria-hidden /> {t("files.downloads.open")}
          </button>
          <button className="btn ghost" onClick={() => run(markDownloadsDoneOp, { ids: [x.id] }, t("files.change.downloadsDone", { count: 1 }))}>
            <Check size={14} aria-hidden /> {t("files.downloads.done")}
          </button>
        </div>
      ))}
    </div>
  );
}
