// The dialog "Projektordner hinzufügen": the project parent folders there are (the company's main
// storage and the ones added), and a field for a path or link that becomes another one.
import { useState } from "react";

import { addAsProjectFolder } from "../../palette/addFolder";
import { Dialog } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog } from "../../frame/ui";
import { projectBasesOf } from "../../model/projects/adopt";
import { useAppState, type Rec } from "../../state/store";
import "./projects.css";
import "./texts";

// Where a storage lies, as a person would paste it: the path or the web address and its path.
const placeOf = (st: unknown) => {
  const s = (st ?? {}) as Rec;
  return [String(s.url ?? ""), String(s.path ?? "")].filter(Boolean).join(s.kind === "network" ? "\\" : "/");
};

export default function FoldersDialog() {
  const s = useAppState();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const main = (s.setup as Rec | undefined)?.doraduzaStorage;
  const rows = [...(main ? [{ id: "main", label: t("prj.folders.main"), place: placeOf(main) }] : []), ...projectBasesOf(s).map((b) => ({ id: b.id, label: b.label, place: placeOf(b.storage) }))];
  const add = async () => {
    setBusy(true);
    const ok = await addAsProjectFolder(text);
    setBusy(false);
    if (ok) setText("");
  };
  return (
    <Dialog
      title={t("sidebar.addProjectFolder")}
      width={560}
      onClose={closeDialog}
      closeLabel={t("common.close")}
      footer={
        <button className="btn ghost" onClick={closeDialog}>
          {t("common.close")}
        </button>
      }
    >
      <div className="pf">
        {rows.length ? (
          <ul className="pf-list" data-testid="project-folders">
            {rows.map((r) => (
              <li key={r.id}>
                <strong>{r.label}</strong>
                <span className="hint truncate">{r.place}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="hint">{t("prj.folders.none")}</p>
        )}
        <label className="pf-add">
          {t("prj.folders.pathOrLink")}
          <span className="pf-row">
            <input value={text} onChange={(e) => setText(e.target.value)} onKeyDown={(e) => e.key === "Enter" && text.trim() && !busy && void add()} placeholder={t("prj.folders.placeholder")} data-testid="project-folder-path" autoFocus />
            <button className="btn primary" disabled={!text.trim() || busy} onClick={() => void add()} data-testid="project-folder-add">
              {t("locate.add")}
            </button>
          </span>
        </label>
        <p className="hint">{t("prj.folders.hint")}</p>
      </div>
    </Dialog>
  );
}
