// "Ablegen in": files dropped on a project go into one of its folders (to depth 3), moved or
// copied, with a choice for names that already exist there.
import "./texts";
import { Folder } from "lucide-react";
import { useMemo, useState } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, openDialog, toast, type DialogRequest } from "../../frame/ui";
import { getState, undoThis, useAppState } from "../../state/store";
import { projectById, projectRootId } from "../../model/projects/records";
import * as files from "../../model/files/ops";
import type { Filing } from "./drop";
import { compareText } from "../../frame/dates/format";

type Clash = "keep-both" | "replace" | "skip";
interface FolderRow {
  rootId: string;
  id: string | null; // null: the root itself
  name: string;
  depth: number;
}

const INCOMING = /^(eingang|incoming)$/i;

export function projectFolders(s: ReturnType<typeof getState>, projectId: string): FolderRow[] {
  const roots = s.fileRoots.filter((r) => r.projectId === projectId);
  const out: FolderRow[] = [];
  for (const r of roots) {
    const folders = s.files.filter((f) => f.rootId === r.id && f.kind === "folder" && !f.trashedAt);
    const kids = new Map<string | null, typeof folders>();
    for (const f of folders) {
      const k = (f.parentId as string | null) ?? null;
      if (!kids.has(k)) kids.set(k, []);
      kids.get(k)!.push(f);
    }
    out.push({ rootId: r.id, id: null, name: String(r.label ?? ""), depth: 0 });
    const walk = (parent: string | null, depth: number) => {
      if (depth > 3) return;
      for (const f of (kids.get(parent) ?? []).sort((a, b) => compareText(String(a.name), String(b.name)))) {
        out.push({ rootId: r.id, id: f.id, name: String(f.name), depth });
        walk(f.id, depth + 1);
      }
    };
    walk(null, 1);
  }
  return out;
}

export default function DropDialog({ request }: { request: DialogRequest }) {
  const projectId = String(request.projectId);
  const filing = request.filing as Filing;
  const state = useAppState();
  const project = projectById(state, projectId);
  const folders = useMemo(() => projectFolders(state, projectId), [state.files, state.fileRoots, projectId]);
  const own = folders.filter((f) => f.rootId === projectRootId(projectId));
  const initial = own.find((f) => f.depth === 1 && INCOMING.test(f.name)) ?? own[0] ?? folders[0];
  const [target, setTarget] = useState<FolderRow | undefined>(initial);
  const [copy, setCopy] = useState(filing.copy);
  const [clash, setClash] = useState<Clash>("keep-both");
  const names = useMemo(() => {
    const s = getState();
    if (filing.nodeIds) return filing.nodeIds.map((id) => String(s.files.find((f) => f.id === id)?.name ?? ""));
    return (filing.files ?? []).map((f) => f.name);
  }, [filing]);
  const clashes = useMemo(() => {
    if (!target) return 0;
    const there = new Set(
      state.files.filter((f) => f.rootId === target.rootId && (f.parentId ?? null) === target.id && !f.trashedAt).map((f) => String(f.name).toLowerCase()),
    );
    return names.filter((n) => there.has(n.toLowerCase())).length;
  }, [state.files, target, names]);

  const run = async () => {
    if (!target) return;
    closeDialog();
    let count = 0;
    const where = { rootId: target.rootId, folderId: target.id };
    if (filing.nodeIds) {
      const r = files.placeNodes(filing.nodeIds, where, copy ? "copy" : "move", clash);
      if (r.error) return void toast(t(r.error));
      count = r.placed.length;
    } else {
      const incoming = await Promise.all((filing.files ?? []).map(async (f) => ({ name: f.name, type: f.type, data: new Uint8Array(await f.arrayBuffer()) })));
      count = await files.importIncoming(where, incoming, clash, t("prj.drop.label", { count: incoming.length }));
    }
    if (!count) return void toast(t("prj.drop.nothing"));
    const back = undoThis();
    toast(t("prj.drop.filed", { count, folder: target.name }), { label: t("prj.undo"), run: back });
  };

  return (
    <Dialog
      title={t("prj.drop.title")}
      width={440}
      onClose={closeDialog}
      closeLabel={t("common.close")}
      footer={
        <>
          <button className="btn ghost" onClick={closeDialog}>
            {t("common.cancel")}
          </button>
          <button className="btn primary" disabled={!target} onClick={() => void run()} data-testid="drop-go">
            {t("prj.drop.file")}
          </button>
        </>
      }
    >
      <p className="hint">{project?.name}</p>
      {folders.length === 0 ? (
        <div className="pj-noroot">
          <p>{t("prj.drop.noRoot")}</p>
          <button className="btn" onClick={() => openDialog({ type: "project-settings", projectId, section: "links" })}>
            {t("prj.drop.makeRoot")}
          </button>
        </div>
      ) : (
        <ul className="drop-folders" role="radiogroup" aria-label={t("prj.drop.title")}>
          {folders.map((f) => (
            <li key={`${f.rootId}|${f.id}`} style={{ paddingLeft: f.depth * 16 }}>
              <label>
                <input type="radio" name="drop-target" checked={target?.rootId === f.rootId && target?.id === f.id} onChange={() => setTarget(f)} />
                <Folder size={14} aria-hidden /> {f.name}
              </label>
            </li>
          ))}
        </ul>
      )}
      <fieldset className="segmented">
        <label>
          <input type="radio" name="drop-how" checked={!copy} onChange={() => setCopy(false)} disabled={!filing.nodeIds} /> {t("prj.drop.move")}
        </label>
        <label>
          <input type="radio" name="drop-how" checked={copy} onChange={() => setCopy(true)} /> {t("prj.drop.copy")}
        </label>
      </fieldset>
      {clashes > 0 && (
        <fieldset className="drop-clash" data-testid="drop-clash">
          <legend>{t("prj.drop.clash", { count: clashes })}</legend>
          {(["keep-both", "replace", "skip"] as Clash[]).map((c) => (
            <label key={c}>
              <input type="radio" name="drop-clash" checked={clash === c} onChange={() => setClash(c)} />
              {t(c === "keep-both" ? "prj.drop.keepBoth" : c === "replace" ? "prj.drop.replace" : "prj.drop.skip")}
            </label>
          ))}
        </fieldset>
      )}
    </Dialog>
  );
}
