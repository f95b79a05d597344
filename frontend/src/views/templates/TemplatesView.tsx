// The templates tab: project templates filtered by name, each row with version, state,
// description and counts, and its menu (project from template, duplicate, (de)activate, delete).
import { MoreHorizontal } from "lucide-react";
import { useState, type MouseEvent } from "react";

import { openMenu } from "../../frame/shared";
import { selectItem } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { isolated } from "../../frame/bidi";
import { confirmAction, openDialog } from "../../frame/ui";
import { useAppState, type Rec } from "../../state/store";
import { deleteTemplateOp, duplicateTemplateOp, setTemplateActiveOp, templateCounts } from "../../model/templates/ops";
import type { ViewProps } from "../props";
import { act } from "../contacts/actions";
import TemplateEditor from "./Editor";
import "./templates.css";
import "./texts";

const collator = new Intl.Collator("de", { sensitivity: "base" });

export default function TemplatesView({ item }: ViewProps) {
  const s = useAppState();
  const [query, setQuery] = useState("");
  const q = query.trim().toLowerCase();
  const list = s.templates.filter((x) => !q || String(x.name ?? "").toLowerCase().includes(q)).sort((a, b) => collator.compare(String(a.name), String(b.name)));
  const menu = (e: MouseEvent, x: Rec) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    openMenu(
      [
        { label: t("tv2.edit"), run: () => selectItem(x.id) },
        { label: t("tv2.fromTemplate"), disabled: x.active === false, run: () => openDialog({ type: "new-project", templateId: x.id }) },
        { label: t("tv2.duplicate"), run: () => act(duplicateTemplateOp, { id: x.id }) },
        { label: t(x.active === false ? "tv2.activate" : "tv2.deactivate"), run: () => act(setTemplateActiveOp, { id: x.id, active: x.active === false }) },
        { label: t("tv2.delete"), danger: true, run: () => confirmAction(t("tv2.deleteTitle", { name: isolated(x.name) }), t("tv2.delete"), () => act(deleteTemplateOp, { id: x.id }), { body: t("tv2.deleteBody"), danger: true }) },
      ],
      r.left,
      r.bottom,
    );
  };
  if (item && s.templates.some((x) => x.id === item)) return <TemplateEditor id={item} />;
  return (
    <div className="tpl-view">
      <div className="tpl-tools">
        <input className="tpl-search" type="search" placeholder={t("tv2.search")} aria-label={t("tv2.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
      </div>
      {list.length === 0 && <p className="hint">{s.templates.length ? t("tv2.noHits") : t("tv2.empty")}</p>}
      <ul className="tpl-list" aria-label={t("common.templates")}>
        {list.map((x) => {
          const n = templateCounts(s, x);
          return (
            <li key={x.id} className={`tpl-row${x.active === false ? " off" : ""}`} data-testid="template-row">
              <div className="tpl-main">
                <button className="tpl-name truncate" onClick={() => selectItem(x.id)} data-testid="template-open">
                  {String(x.name)}
                </button>
                <span className="chip">{t("tv2.version", { value: x.version ?? 1 })}</span>
                {x.active === false && <span className="chip tpl-off">{t("tv2.inactive")}</span>}
              </div>
              <span className="hint truncate tpl-desc">{String(x.description ?? "")}</span>
              <span className="hint tpl-counts">
                {[t("tv2.folders", { count: n.folders }), t("tv2.tasks", { count: n.tasks }), t("tv2.properties", { count: n.properties }), t("tv2.drafts", { count: n.drafts }), t("tv2.projects", { count: n.projects })].join(" · ")}
              </span>
              <button className="icon-btn" aria-label={t("tv2.menu")} data-tip={t("tv2.menu")} onClick={(e) => menu(e, x)} data-testid="template-menu">
                <MoreHorizontal size={16} />
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
