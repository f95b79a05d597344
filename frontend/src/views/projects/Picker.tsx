// The project picker: a dialog (a full-screen sheet on phones) with search, the suggestion, a
// "clear" entry, recent projects and all projects; arrows move, Enter picks, Escape closes.
import "./texts";
import { useMemo, useState, type KeyboardEvent } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { noteProjectUse, recentProjectIds } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, type DialogRequest } from "../../frame/ui";
import { useAppState } from "../../state/store";
import type { Project } from "../../model/projects/records";
import { pickEntries, rankHits, type PickEntry } from "./list";
import { ProjectIcon } from "./ProjectIcon";
import { contextSuggestion, type Suggestion } from "./suggest";
import { usePhone } from "./phone";

export interface PickOptions {
  projects?: Project[];
  current?: string | null;
  suggestion?: Suggestion | null;
  clear?: boolean;
  onPick: (id: string | null) => void;
}

export function ProjectPickList(o: PickOptions & { onDone?: () => void }) {
  const s = useAppState();
  const all = useMemo(() => o.projects ?? (s.doraduza as unknown as Project[]).filter((p) => !p.archived), [o.projects, s.doraduza]);
  const [query, setQuery] = useState("");
  const [cursor, setCursor] = useState(0);
  const recent = recentProjectIds();
  const suggestion = o.suggestion === undefined ? contextSuggestion(s) : o.suggestion;
  const entries: PickEntry<Project>[] = query.trim()
    ? rankHits(all, query, recent).map((p) => ({ kind: "all", project: p }))
    : pickEntries(all, { current: o.current, suggestion, recent, clear: o.clear ?? true });
  const pick = (e: PickEntry<Project>) => {
    const id = e.kind === "clear" ? null : e.project.id;
    if (id) noteProjectUse(id);
    o.onDone?.();
    o.onPick(id);
  };
  const key = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setCursor((c) => Math.min(entries.length - 1, c + 1));
    else if (e.key === "ArrowUp") setCursor((c) => Math.max(0, c - 1));
    else if (e.key === "Enter" && entries[cursor]) pick(entries[cursor]);
    else return;
    e.preventDefault();
  };
  let lastKind = "";
  return (
    <div className="pick" onKeyDown={key}>
      <input
        className="pick-search"
        type="search"
        autoFocus
        placeholder={t("prj.pick.search")}
        aria-label={t("prj.pick.search")}
        aria-controls="pick-list"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setCursor(0);
        }}
      />
      <ul className="pick-list" id="pick-list" role="listbox" aria-label={t("prj.pick.title")}>
        {entries.length === 0 && <li className="hint">{t("prj.pick.none")}</li>}
        {entries.map((e, i) => {
          const head = e.kind !== lastKind && (e.kind === "recent" || (e.kind === "all" && !query.trim()) || e.kind === "suggestion");
          lastKind = e.kind;
          const label = e.kind === "clear" ? t("prj.pick.clear") : `${e.project.number ? `${e.project.number} ` : ""}${e.project.name}`;
          return [
            head ? (
              <li key={`h-${e.kind}`} className="pick-head" role="presentation">
                {t(e.kind === "recent" ? "prj.pick.recent" : e.kind === "suggestion" ? "prj.pick.suggested" : "prj.pick.all")}
              </li>
            ) : null,
            <li
              key={`${e.kind}-${e.kind === "clear" ? "" : e.project.id}`}
              role="option"
              aria-selected={i === cursor}
              className={`pick-item${i === cursor ? " on" : ""}`}
              onMouseEnter={() => setCursor(i)}
              onClick={() => pick(e)}
            >
              {e.kind !== "clear" && <ProjectIcon project={e.project} />}
              <span className="truncate">{label}</span>
              {e.kind === "suggestion" && e.why && <span className="hint">{e.why}</span>}
            </li>,
          ];
        })}
      </ul>
    </div>
  );
}

export function ProjectPickDialog(o: PickOptions & { onClose: () => void; title?: string; subtitle?: string }) {
  const phone = usePhone();
  return (
    <Dialog title={o.title ?? t("prj.pick.title")} width={phone ? window.innerWidth : 480} onClose={o.onClose} closeLabel={t("common.close")}>
      {o.subtitle && <p className="hint">{o.subtitle}</p>}
      <ProjectPickList {...o} onDone={o.onClose} />
    </Dialog>
  );
}

// The dialog request "project-pick" {onPick, current, clear, title, subtitle, exclude, onClose}.
export default function PickRequest({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const exclude = (request.exclude as string[] | undefined) ?? [];
  const projects = useMemo(() => (exclude.length ? (s.doraduza as unknown as Project[]).filter((p) => !p.archived && !exclude.includes(p.id)) : undefined), [s.doraduza, exclude.join()]);
  return (
    <ProjectPickDialog
      current={(request.current as string | null) ?? null}
      clear={request.clear !== false}
      title={request.title as string | undefined}
      subtitle={request.subtitle as string | undefined}
      projects={projects}
      onPick={request.onPick as (id: string | null) => void}
      onClose={() => {
        closeDialog();
        (request.onClose as (() => void) | undefined)?.();
      }}
    />
  );
}
