// The notices above the project list: a main storage that could not be read or is a whole
// OneDrive, folders without project, missing project folders, projects outside the main storage;
// the folders' and the outside ones' fold (kept per account).
import "./texts";
import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";

import { prefs, usePref } from "../../frame/prefs";
import { isPhone } from "../../frame/shared";

import { translate as t } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { getState, useSelect } from "../../state/store";
import { candidatesOf, fileRootsOf, projectsOf, setupOf, storageText } from "../../model/projects/records";
import { createProjectOp, dismissVanishedOp, ignoreCandidateOp, isInsideFolder, sameFolder } from "../../model/projects/ops";
import type { AppState } from "../../state/store";
import { runOp } from "../../state/op";
import { runMany, undoAction } from "./actions";
import { compareText } from "../../frame/dates/format";

// Listed projects whose folder lies outside the company's main storage.
export function outsideMain(s: AppState): string[] {
  const main = setupOf(s).doraduzaStorage;
  if (!main) return [];
  const live = new Map(projectsOf(s).filter((p) => !p.archived).map((p) => [p.id, p.name]));
  const names = new Set<string>();
  for (const r of fileRootsOf(s)) if (r.projectId && live.has(r.projectId) && r.storage && !r.linked && !sameFolder(r.storage, main) && !isInsideFolder(r.storage, main)) names.add(live.get(r.projectId)!);
  return [...names];
}

// The main storage when it is a whole OneDrive (its root, not a folder in it): every folder there
// would count as a project.
export function wholeOneDrive(s: AppState): boolean {
  const main = setupOf(s).doraduzaStorage;
  return main?.kind === "onedrive" && !String(main.path ?? "").split("/").some(Boolean);
}

// The main storage as its notice names it: a folder on disk or a share by its path, else its place in Microsoft 365.
export function mainPlace(s: AppState): string {
  const main = setupOf(s).doraduzaStorage;
  if (!main) return "";
  if (main.kind === "network") return [String(main.url ?? "").replace(/[\\/]+$/, ""), ...String(main.path ?? "").split("/").filter(Boolean)].join(main.url?.includes("\\") ? "\\" : "/");
  return storageText(main);
}

function StorageNotice({ text, testId }: { text: string; testId: string }) {
  return (
    <div className="hinweis warnung pj-notice" data-testid={testId}>
      <span className="hinweis-text">{text}</span>
      <button className="btn ghost" onClick={() => openDialog({ type: "company-setup", section: "storage" })}>
        {t("prj.notice.changeStorage")}
      </button>
    </div>
  );
}

function Fold({ pref, open, label }: { pref: string; open: boolean; label: string }) {
  return (
    <button className="icon-btn" aria-expanded={open} aria-label={label} data-tip={label} onClick={() => prefs().set(pref, !open)}>
      {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
    </button>
  );
}

export function ListNotices() {
  const candidates = useSelect((s) => candidatesOf(s).filter((c) => !c.ignored));
  const missing = useSelect((s) => projectsOf(s).filter((p) => p.vanishedAt && !p.vanishSeen));
  const outside = useSelect(outsideMain);
  const unread = useSelect((s) => (s.mainStorageUnread && setupOf(s).doraduzaStorage ? mainPlace(s) : ""));
  const whole = useSelect(wholeOneDrive);
  const foundOpen = usePref<boolean>("doraduza:foundOpen", !isPhone());
  const outsideOpen = usePref<boolean>("doraduza:outsideOpen", true);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const newest = [...candidates].sort((a, b) => compareText(b.modifiedAt ?? "", a.modifiedAt ?? ""));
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
      {unread && <StorageNotice text={t("prj.notice.unreadable", { place: unread })} testId="unreadable-notice" />}
      {whole && <StorageNotice text={t("prj.notice.wholeOneDrive")} testId="whole-onedrive-notice" />}
      {newest.length > 0 && (
        <div className="hinweis warnung pj-notice" data-testid="candidates-notice">
          <Fold pref="doraduza:foundOpen" open={foundOpen} label={t(foundOpen ? "prj.notice.fold" : "prj.notice.unfold")} />
          <div className="hinweis-text">
            <b>{t("prj.notice.candidates", { count: newest.length })}</b>
            {foundOpen && <ul className="pj-candidates">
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
            </ul>}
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
      {outside.length > 0 && (
        <div className="hinweis pj-notice" data-testid="outside-notice">
          <Fold pref="doraduza:outsideOpen" open={outsideOpen} label={t(outsideOpen ? "prj.notice.fold" : "prj.notice.unfold")} />
          <div className="hinweis-text">
            <b>{t("prj.notice.outside", { count: outside.length })}</b>
            {outsideOpen && <p className="hint">{outside.join(", ")}</p>}
          </div>
        </div>
      )}
    </>
  );
}
