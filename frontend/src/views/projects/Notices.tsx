// The notices above the project list: folders without project, missing project folders.
import "./texts";
import { useState } from "react";

import { translate as t } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { getState, useSelect } from "../../state/store";
import { candidatesOf, projectsOf } from "../../model/projects/records";
import { createProjectOp, dismissVanishedOp, ignoreCandidateOp } from "../../model/projects/ops";
import { runOp } from "../../state/op";
import { runMany, undoAction } from "./actions";

export function ListNotices() {
  const candidates = useSelect((s) => candidatesOf(s).filter((c) => !c.ignored));
  const missing = useSelect((s) => projectsOf(s).filter((p) => p.vanishedAt && !p.vanishSeen));
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const newest = [...candidates].sort((a, b) => (b.modifiedAt ?? "").localeCompare(a.modifiedAt ?? ""));
  const createChosen = () => {
    const ids = chosen.size ? [...chosen] : newest.map((c) => c.id);
    const me = getState().me;
    const byId = new Map(newest.map((c) => [c.id, c]));
    const n = runMany(createProjectOp, ids.map((id) => ({ name: byId.get(id)?.name ?? "", number: "", ownerId: me, candidateId: id })));
    if (!n) return;
    setChosen(new Set());
    toast(t("prj.notice.created", { count: n }), undoAction());
  };
  return (
    <>
      {newest.length > 0 && (
        <div className="hinweis warnung pj-notice" data-testid="candidates-notice">
          <div className="hinweis-text">
            <b>{t("prj.notice.candidates", { count: newest.length })}</b>
            <ul className="pj-candidates">
              {newest.slice(0, 8).map((c) => (
                <li key={c.id}>
                  {newest.length > 1 && (
                    <input
                      type="checkbox"
                      aria-label={c.name}
                      checked={chosen.has(c.id)}
                      onChange={(e) => {
                        const n = new Set(chosen);
                        if (e.target.checked) n.add(c.id);
                        else n.delete(c.id);
                        setChosen(n);
                      }}
                    />
                  )}
                  <span className="truncate">{c.name}</span>
                  <button className="btn ghost" onClick={() => runOp(ignoreCandidateOp, { id: c.id })}>
                    {t("prj.notice.noProject")}
                  </button>
                  <button className="btn ghost" onClick={() => openDialog({ type: "new-project", folderId: c.id })}>
                    {t("prj.notice.asProject")}
                  </button>
                </li>
              ))}
            </ul>
          </div>
          {newest.length > 1 && (
            <button className="btn" onClick={createChosen}>
              {chosen.size ? t("prj.notice.createSome", { count: chosen.size }) : t("prj.notice.createAll")}
            </button>
          )}
        </div>
      )}
      {missing.length > 0 && (
        <div className="hinweis pj-notice" data-testid="missing-notice">
          <span className="hinweis-text">{t("prj.notice.missing", { count: missing.length })}</span>
          <button className="btn ghost" onClick={() => runMany(dismissVanishedOp, missing.map((p) => ({ id: p.id })))}>
            {t("prj.notice.hide")}
          </button>
        </div>
      )}
    </>
  );
}
