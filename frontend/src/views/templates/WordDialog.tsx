// The Word template dialog "In {folder}": the templates of the project's and the company's
// template folders, the placeholders the chosen file uses with their values or a field for a
// missing property, the new file's name, and the optional PDF copy.
import { useEffect, useMemo, useState } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, openDialog, toast, type DialogRequest } from "../../frame/ui";
import { store, undoThis, useAppState } from "../../state/store";
import { fileLayer, nodeByteSource } from "../../model/files";
import { putBlob } from "../../model/files/blobs";
import type { FileNode } from "../../model/files/records";
import { mainStorage } from "../../model/projects/ops";
import { projectRootId, type Project } from "../../model/projects/records";
import { docxPlaceholdersOffPage } from "../../model/templates/fillJob";
import { docxToPdf } from "../../model/templates/pdf";
import { canonicalPath, fillContextOf, fillPlaceholders, shownPlaceholder } from "../../model/templates/placeholders";
import { fillWordTemplate, templateFolders, wordFileName, wordTemplates, wordToast } from "../../model/templates/word";
import { graphTransport } from "../../sync/graph";
import "./templates.css";
import "./texts";
import { append } from "../../frame/lists";

// Template folders are listed one level at a time: walk down to each and below it.
async function listTemplateFolders(paths: string[]): Promise<void> {
  const layer = fileLayer();
  if (!layer) return;
  const folders = (rootId: string, parentId: string | null) => (store.getState().files as FileNode[]).filter((f) => f.rootId === rootId && f.parentId === parentId && f.kind === "folder" && !f.trashedAt);
  for (const root of store.getState().fileRoots.filter((r) => r.kind === "company")) {
    const rootId = String(root.id);
    await layer.ensureListed(rootId, null);
    for (const path of paths) {
      let at: string | null = null;
      for (const seg of path.split("/").filter(Boolean)) {
        const next: FileNode | undefined = folders(rootId, at).find((f) => f.name.toLowerCase() === seg.toLowerCase());
        if (!next) break;
        at = next.id;
        await layer.ensureListed(rootId, at);
      }
      if (!at) continue;
      const queue: string[] = [at];
      for (let n = 0; queue.length && n < 200; n++) {
        const id = queue.shift()!;
        if (id !== at) await layer.ensureListed(rootId, id);
        append(queue, folders(rootId, id).map((f) => f.id));
      }
    }
  }
}

export default function WordDialog({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const p = s.doraduza.find((x) => x.id === request.projectId) as Project | undefined;
  const tpl = s.templates.find((x) => x.id === p?.templateId);
  const rootId = String(request.rootId ?? (p ? projectRootId(p.id) : ""));
  const folderId = (request.folderId as string | null | undefined) ?? null;
  const folderName = String(s.files.find((f) => f.id === folderId)?.name ?? s.fileRoots.find((r) => r.id === rootId)?.label ?? p?.name ?? "");
  const list = useMemo(() => wordTemplates(s, tpl), [s.files, s.fileRoots, tpl, s.setup]);
  const folders = templateFolders(s, tpl);
  const [chosen, setChosen] = useState<string | null>(request.templateNodeId ? String(request.templateNodeId) : null);
  const [used, setUsed] = useState<string[] | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [name, setName] = useState("");
  const [pdf, setPdf] = useState(false);
  const [busy, setBusy] = useState(false);
  const node = list.find((x) => x.node.id === chosen)?.node;
  const project = p ? { ...p, variables: p.variables.map((v) => (values[v.key] !== undefined ? { ...v, value: values[v.key] } : v)) } : null;
  const ctx = project ? fillContextOf(s, project) : null;
  const canPdf = store.getMode() === "real" && !!graphTransport();

  const folderKey = folders.map((f) => f.path).join("|");
  useEffect(() => {
    const main = mainStorage(store.getState()).path ?? "";
    void listTemplateFolders(folders.flatMap((f) => [f.path, main ? `${main}/${f.path}` : ""]).filter(Boolean)).catch(() => undefined);
  }, [folderKey]);

  useEffect(() => {
    setUsed(null);
    setReadError(null);
    if (!node || !ctx) return;
    setName(wordFileName(node.name, ctx));
    nodeByteSource(node)
      .then(docxPlaceholdersOffPage)
      .then(setUsed)
      .catch(() => setReadError(t("tp.word.failed")));
    // the file name follows the chosen file, not each value typed
  }, [chosen]);

  if (!p || !ctx) return null;
  const create = async () => {
    if (!node) return;
    setBusy(true);
    const graph = graphTransport();
    const r = await fillWordTemplate(store.getState(), { projectId: p.id, templateNodeId: node.id, name: wordFileName(name.trim() || node.name, ctx), rootId, folderId, values }, {
      read: nodeByteSource,
      put: (k, b) => putBlob(k, "application/octet-stream", b),
      ...(pdf && graph ? { pdf: (b: Uint8Array) => docxToPdf(graph, b) } : {}),
    });
    setBusy(false);
    if (!r.ok) return void toast(r.reason ?? t("tp.word.failed"));
    closeDialog();
    toast(r.pdfError ? `${wordToast(r)} · ${t("tv2.word.pdfFailed", { reason: r.pdfError })}` : wordToast(r), { label: t("common.undo"), run: undoThis() });
  };

  const row = (path: string) => {
    const canon = canonicalPath(path);
    const f = fillPlaceholders(`f{${path}}`, ctx);
    let what;
    if (!canon) what = <span className="field-error">{t("tv2.word.unknown")}</span>;
    else if (!f.missing.length && !f.unknown.length) what = <span className="truncate">{f.text}</span>;
    else if (canon.startsWith("variables.")) {
      const v = p.variables.find((x) => x.key.toLowerCase() === canon.slice(10).toLowerCase());
      what = v ? (
        <input aria-label={t("tv2.word.missing", { label: v.label })} placeholder={t("tv2.word.missing", { label: v.label })} value={values[v.key] ?? ""} onChange={(e) => setValues({ ...values, [v.key]: e.target.value })} />
      ) : (
        <span className="hint">{t("tv2.word.noValue")}</span>
      );
    } else if (canon.startsWith("roles.")) {
      const key = canon.split(".")[1];
      what = key !== "lead" && p.roles.some((r) => r.key === key) ? (
        <button className="btn ghost" onClick={() => openDialog({ type: "contact-pick", projectId: p.id, roleKey: key })}>
          {t("tv2.word.assign")}
        </button>
      ) : (
        <span className="hint">{t("tv2.word.noValue")}</span>
      );
    } else what = <span className="hint">{t("tv2.word.noValue")}</span>;
    return (
      <li key={path} className="tpl-line" data-testid="word-ph">
        <code className="tpl-ph">{shownPlaceholder(path)}</code>
        {what}
      </li>
    );
  };

  const groups = [...new Set(list.map((x) => x.group))];
  return (
    <Dialog
      title={t("tv2.word.title", { folder: folderName })}
      width={560}
      onClose={closeDialog}
      closeLabel={t("common.close")}
      footer={
        <>
          <button className="btn ghost" onClick={closeDialog}>
            {t("common.cancel")}
          </button>
          <button className="btn primary" disabled={!node || busy || !!readError} onClick={() => void create()} data-testid="word-create">
            {t("tv2.word.create")}
          </button>
        </>
      }
    >
      <div className="tpl-form" data-testid="word-dialog">
        {folders.length === 0 && <p className="hint">{t("tv2.word.noFolder")}</p>}
        {folders.length > 0 && list.length === 0 && <p className="hint">{t("tv2.word.empty", { folder: folders.map((f) => f.path).join(", ") })}</p>}
        {list.length > 0 && (
          <label className="tpl-field">
            {t("tv2.word.template")}
            <select value={chosen ?? ""} onChange={(e) => setChosen(e.target.value || null)} data-testid="word-pick">
              <option value="">{t("tv2.word.choose")}</option>
              {groups.map((g) => (
                <optgroup key={g} label={g}>
                  {list
                    .filter((x) => x.group === g)
                    .map((x) => (
                      <option key={x.node.id} value={x.node.id}>
                        {x.node.name}
                      </option>
                    ))}
                </optgroup>
              ))}
            </select>
          </label>
        )}
        {readError && <p className="field-error">{readError}</p>}
        {node && used && (
          <>
            <ul className="tpl-rows">{used.length ? used.map(row) : <li className="hint">{t("tv2.word.none")}</li>}</ul>
            <p className="hint">{t("tv2.word.visible")}</p>
            <label className="tpl-field">
              {t("tv2.word.name")}
              <input value={name} onChange={(e) => setName(e.target.value)} data-testid="word-name" />
            </label>
            {canPdf && (
              <label className="tpl-check">
                <input type="checkbox" checked={pdf} onChange={(e) => setPdf(e.target.checked)} />
                {t("tv2.word.pdf")}
              </label>
            )}
          </>
        )}
      </div>
    </Dialog>
  );
}
