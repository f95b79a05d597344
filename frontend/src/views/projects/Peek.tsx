// The properties panel of the routed project: name, number, lead, team, properties with their
// placeholders, roles, and the project's actions.
import "./texts";
import { Archive, Link2, Plus, Save } from "lucide-react";

import { copyText } from "../../frame/clipboard";
import { IconButton } from "../../frame/primitives/primitives";
import { PersonSelect } from "../../frame/primitives/PersonSelect";
import { absoluteLink } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { useAppState } from "../../state/store";
import { projectById, type Project, type ProjectVariable } from "../../model/projects/records";
import { renameProjectInline, updateProjectOp } from "../../model/projects/ops";
import { archive, undoAction } from "./actions";
import { uniqueKey } from "./keys";
import { ProjectIcon } from "./ProjectIcon";
import { VariableInput } from "./VariableInput";

const update = (id: string, patch: Partial<Project>) => {
  const r = runOp(updateProjectOp, { id, patch });
  if (r.ok) toast(t("pj.label.changed"), undoAction());
};

export default function ProjectPeek({ projectId }: { projectId: string }) {
  const s = useAppState();
  const p = projectById(s, projectId);
  if (!p) return <p className="hint">{t("prj.peek.none")}</p>;
  const vars = p.variables ?? [];
  const setVars = (variables: ProjectVariable[]) => update(p.id, { variables });
  return (
    <div className="peek" data-testid="project-peek">
      <header className="peek-head">
        <IconButton label={t("prj.new.icon")} onClick={() => openDialog({ type: "project-settings", projectId: p.id, section: "general" })}>
          <ProjectIcon project={p} size={20} />
        </IconButton>
        <input
          className="peek-name"
          key={p.name}
          defaultValue={p.name}
          aria-label={t("prj.new.name")}
          onBlur={(e) => {
            if (e.target.value === p.name) return;
            const r = renameProjectInline(p.id, e.target.value);
            if (r.ok) toast(t("pj.label.renamed"), undoAction());
            else if (r.reason) toast(r.reason);
          }}
        />
      </header>
      <label className="field">
        {t("prj.new.number")}
        <input key={p.number} defaultValue={p.number} onBlur={(e) => e.target.value !== p.number && update(p.id, { number: e.target.value })} />
      </label>
      <label className="field">
        {t("prj.new.lead")}
        <PersonSelect people={s.people} value={p.ownerId} nobody={t("prj.new.nobody")} onChange={(ownerId) => update(p.id, { ownerId })} />
      </label>
      <fieldset className="field">
        <legend>{t("prj.col.team")}</legend>
        <div className="peek-team">
          {s.people.map((x) => (
            <label key={x.id} className="chip">
              <input
                type="checkbox"
                checked={p.memberIds.includes(x.id)}
                disabled={x.id === p.ownerId}
                onChange={(e) => update(p.id, { memberIds: e.target.checked ? [...p.memberIds, x.id] : p.memberIds.filter((m) => m !== x.id) })}
              />
              {String(x.name)}
            </label>
          ))}
        </div>
      </fieldset>
      {vars.map((v, i) => (
        <label key={v.key} className="field">
          <span className="peek-var">
            {v.label}
            <button className="chip mono" data-tip={t("prj.settings.placeholder")} onClick={async (e) => (e.preventDefault(), (await copyText(`f{variables.${v.key}}`)) && toast(t("prj.settings.placeholderCopied")))}>
              {`f{variables.${v.key}}`}
            </button>
          </span>
          {v.type === "boolean" ? (
            <input type="checkbox" checked={v.value === "true"} onChange={(e) => setVars(vars.map((x, j) => (j === i ? { ...x, value: String(e.target.checked) } : x)))} />
          ) : (
            <VariableInput type={v.type} value={v.value} onChange={(value) => setVars(vars.map((x, j) => (j === i ? { ...x, value } : x)))} />
          )}
        </label>
      ))}
      <button className="btn ghost" onClick={() => setVars([...vars, { key: uniqueKey(t("prj.peek.addVariable"), vars.map((x) => x.key)), label: t("prj.peek.addVariable"), type: "text", value: "" }])}>
        <Plus size={14} aria-hidden /> {t("prj.peek.addVariable")}
      </button>
      {(p.roles ?? []).map((r) => (
        <div key={r.key} className="field">
          {r.label}
          <span className="hint">
            {(r.kind === "person" ? r.personIds.map((id) => s.people.find((x) => x.id === id)?.name) : r.contactIds.map((id) => s.contacts.find((x) => x.id === id)?.name)).filter(Boolean).join(", ") || "—"}
          </span>
        </div>
      ))}
      <footer className="peek-actions">
        <IconButton label={t("prj.peek.copyLink")} onClick={async () => (await copyText(absoluteLink(`/project/${p.id}/files`))) && toast(t("common.linkCopied"))}>
          <Link2 size={16} aria-hidden />
        </IconButton>
        <IconButton label={t("prj.menu.saveTemplate")} onClick={() => openDialog({ type: "save-template", projectId: p.id })}>
          <Save size={16} aria-hidden />
        </IconButton>
        <IconButton label={t(p.archived ? "prj.menu.restore" : "prj.menu.archive")} onClick={() => archive([p.id], !p.archived)}>
          <Archive size={16} aria-hidden />
        </IconButton>
      </footer>
    </div>
  );
}
