// The template editor: fields, folder tree, statuses, tasks, properties, roles, mail drafts,
// links, notebook page, number scheme, the Word template folder and automations. Only for people allowed to
// edit templates; each field change is one labelled change on leaving the field.
import { ArrowLeft, FolderPlus, Plus, Trash2 } from "lucide-react";
import type { ReactNode } from "react";

import { selectItem } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { useAppState, type Rec } from "../../state/store";
import { linksFor, mayEditTemplates } from "../../model/projects/ops";
import { PALETTE } from "../../model/projects/records";
import type { StatusDef } from "../../model/tasks/records";
import { addTemplateRoleOp, addTemplateTaskOp, ownNotesPage, removeTemplateRoleOp, removeTemplateStatusOp, startStatusIndex, templateFolderOp, updateTemplateOp, type FolderNode, type TemplatePatch } from "../../model/templates/editor";
import { templateEditors } from "../../model/templates/ops";
import { canonicalText, shownPlaceholder, shownText } from "../../model/templates/placeholders";
import { act } from "../contacts/actions";
import { TemplateAutomations } from "./Automations";

type Row = Record<string, any>;

// A text field that commits when left and changed.
function Text(p: { value: string; onCommit: (v: string) => void; label: string; area?: boolean; testId?: string }) {
  const common = { defaultValue: p.value, "aria-label": p.label, placeholder: p.label, "data-testid": p.testId, key: p.value };
  const blur = (v: string) => v !== p.value && p.onCommit(v);
  return p.area ? <textarea rows={3} {...common} onBlur={(e) => blur(e.target.value)} /> : <input {...common} onBlur={(e) => blur(e.target.value)} />;
}

function Section(p: { title: string; children: ReactNode; add?: { label: string; run: () => void; testId?: string } }) {
  return (
    <section className="tpl-sec">
      <header>
        <h3>{p.title}</h3>
        {p.add && (
          <button className="btn ghost" onClick={p.add.run} data-testid={p.add.testId}>
            <Plus size={14} /> {p.add.label}
          </button>
        )}
      </header>
      {p.children}
    </section>
  );
}

export default function TemplateEditor({ id }: { id: string }) {
  const s = useAppState();
  const tpl = s.templates.find((x) => x.id === id);
  if (!tpl) return <p className="hint">{t("tp.err.notFound")}</p>;
  const back = (
    <button className="btn ghost" onClick={() => selectItem(null)} data-testid="tpl-back">
      <ArrowLeft size={14} /> {t("common.templates")}
    </button>
  );
  if (!mayEditTemplates(s)) return <div className="tpl-ed">{back}<p className="hint" data-testid="tpl-refused">{t("tp.err.rights", { join: templateEditors(s).join(", ") || "–" })}</p></div>;
  const up = (patch: TemplatePatch) => act(updateTemplateOp, { id, patch });
  const list = <T,>(k: string) => structuredClone((tpl[k] as T[] | undefined) ?? []) as T[];
  const setIn = (k: "tasks" | "variables" | "roles" | "mailDrafts" | "buckets", i: number, change: Row) => {
    const l = list<Row>(k);
    l[i] = { ...l[i], ...change };
    up({ [k]: l });
  };
  const buckets = (tpl.buckets as StatusDef[] | undefined) ?? [];
  const roles = (tpl.roles as Row[] | undefined) ?? [];
  const author = s.people.find((p) => p.id === tpl.createdBy);
  const source = s.doraduza.find((p) => p.id === tpl.sourceProjectId);
  const page = tpl.notesPage === undefined ? "standard" : tpl.notesPage === null ? "none" : "own";

  const folders = (nodes: FolderNode[], path: number[]): ReactNode => (
    <ul className="tpl-tree">
      {nodes.map((n, i) => (
        <li key={`${path.join(".")}.${i}:${n.name}`}>
          <div className="tpl-line">
            <Text value={n.name} label={t("tv2.ed.folder")} onCommit={(name) => act(templateFolderOp, { id, action: { kind: "rename", path: [...path, i], name } })} />
            <button className="icon-btn" aria-label={t("tv2.ed.subfolder")} data-tip={t("tv2.ed.subfolder")} onClick={() => act(templateFolderOp, { id, action: { kind: "add", path: [...path, i] } })}>
              <FolderPlus size={14} />
            </button>
            <button className="icon-btn" aria-label={t("tv2.ed.remove")} data-tip={t("tv2.ed.remove")} onClick={() => act(templateFolderOp, { id, action: { kind: "delete", path: [...path, i] } })}>
              <Trash2 size={14} />
            </button>
          </div>
          {n.children?.length ? folders(n.children, [...path, i]) : null}
        </li>
      ))}
    </ul>
  );

  return (
    <div className="tpl-ed" data-testid="template-editor">
      <div className="tpl-ed-head">
        {back}
        <span className="hint">
          {t("tv2.ed.meta", { value: tpl.version ?? 1, date: String(tpl.createdAt ?? "").slice(0, 10) || "–", name: String(author?.name ?? "–") })}
          {source ? ` · ${t("tv2.ed.source", { name: source.name })}` : ""}
        </span>
      </div>
      <div className="tpl-ed-grid">
        <Section title={t("tv2.ed.general")}>
          <label className="tpl-field">
            {t("tv2.save.name")}
            <Text value={String(tpl.name ?? "")} label={t("tv2.save.name")} onCommit={(name) => up({ name })} testId="tpl-ed-name" />
          </label>
          <label className="tpl-field">
            {t("tv2.save.description")}
            <Text area value={String(tpl.description ?? "")} label={t("tv2.save.description")} onCommit={(description) => up({ description })} />
          </label>
          <div className="tpl-palette" role="radiogroup" aria-label={t("tv2.ed.colour")}>
            {PALETTE.map((c) => (
              <button key={c} role="radio" aria-checked={tpl.iconColor === c} aria-label={c} className={`tpl-swatch pal-${c}${tpl.iconColor === c ? " on" : ""}`} onClick={() => up({ iconColor: c })} />
            ))}
          </div>
          <label className="tpl-field">
            {t("tv2.ed.docFolder")}
            <Text value={String(tpl.docFolder ?? "")} label={t("tv2.ed.docFolder")} onCommit={(v) => up({ docFolder: v.trim() || undefined })} />
          </label>
          <label className="tpl-field">
            {t("tv2.ed.scheme")}
            <Text value={String(tpl.numberScheme ?? "")} label={t("tv2.ed.schemeDefault")} onCommit={(v) => up({ numberScheme: v.trim() || undefined })} />
          </label>
          <label className="tpl-field">
            {t("tv2.ed.page")}
            <select value={page} onChange={(e) => up({ notesPage: e.target.value === "standard" ? undefined : e.target.value === "none" ? null : ownNotesPage(tpl) })}>
              <option value="standard">{t("tv2.ed.page.standard")}</option>
              <option value="own">{t("tv2.ed.page.own")}</option>
              <option value="none">{t("tv2.ed.page.none")}</option>
            </select>
          </label>
          {page === "own" && (
            <Text area value={String((tpl.notesPage as Rec).text ?? "")} label={t("tv2.ed.pageText")} onCommit={(text) => up({ notesPage: { ...(tpl.notesPage as object), text } })} />
          )}
          <label className="tpl-check">
            <input type="checkbox" checked={tpl.links === undefined} onChange={(e) => up({ links: e.target.checked ? undefined : structuredClone(linksFor(s, undefined)) })} />
            {t("tv2.ed.linksDefault")}
          </label>
        </Section>

        <Section title={t("tv2.part.folders")} add={{ label: t("tp.newFolder"), run: () => act(templateFolderOp, { id, action: { kind: "add", path: [] } }), testId: "tpl-add-folder" }}>
          {folders((tpl.folders as FolderNode[] | undefined) ?? [], [])}
        </Section>

        <Section title={t("tv2.part.statuses")}>
          {buckets.length === 0 && <p className="hint">{t("tv2.ed.companyWorkflow")}</p>}
          <ul className="tpl-rows">
            {buckets.map((b, i) => (
              <li key={`${i}:${b.name}`} className="tpl-line">
                <Text value={b.name} label={t("tv2.ed.status")} onCommit={(name) => name.trim() && setIn("buckets", i, { name: name.trim() })} />
                <span className="hint">{t(`tv2.kind.${b.kind}`)}</span>
                {buckets.length > 1 && (
                  <select aria-label={t("tv2.ed.removeStatus")} value="" onChange={(e) => e.target.value !== "" && act(removeTemplateStatusOp, { id, index: i, target: Number(e.target.value) })}>
                    <option value="">{t("tv2.ed.removeStatus")}</option>
                    {buckets.map((o, j) => (j === i ? null : <option key={j} value={j}>{t("tv2.ed.moveTo", { name: o.name })}{j === startStatusIndex(buckets) ? ` · ${t("tv2.ed.start")}` : ""}</option>))}
                  </select>
                )}
              </li>
            ))}
          </ul>
        </Section>

        <Section title={t("tv2.part.tasks")} add={{ label: t("tp.newTask"), run: () => act(addTemplateTaskOp, { id }), testId: "tpl-add-task" }}>
          <ul className="tpl-rows">
            {list<Row>("tasks").map((task, i) => (
              <li key={`${i}:${task.title}`} className="tpl-task">
                <div className="tpl-line">
                  <Text value={String(task.title ?? "")} label={t("tv2.ed.taskTitle")} onCommit={(title) => setIn("tasks", i, { title })} />
                  {buckets.length > 0 && (
                    <select aria-label={t("tv2.ed.status")} value={Number(task.bucket ?? 0)} onChange={(e) => setIn("tasks", i, { bucket: Number(e.target.value) })}>
                      {buckets.map((b, j) => <option key={j} value={j}>{b.name}</option>)}
                    </select>
                  )}
                  <select aria-label={t("tv2.ed.assignee")} value={String(task.assigneeRole ?? "")} onChange={(e) => setIn("tasks", i, { assigneeRole: e.target.value || undefined })}>
                    <option value="">{t("tv2.ed.nobody")}</option>
                    <option value="lead">{t("tv2.ed.lead")}</option>
                    {roles.map((r) => <option key={r.key} value={r.key}>{r.label}</option>)}
                  </select>
                  <button className="icon-btn" aria-label={t("tv2.ed.remove")} data-tip={t("tv2.ed.remove")} onClick={() => up({ tasks: list<Row>("tasks").filter((_, j) => j !== i) })}>
                    <Trash2 size={14} />
                  </button>
                </div>
                <div className="tpl-sub">
                  {((task.checklist as string[] | undefined) ?? []).map((c, k) => (
                    <Text key={`${k}:${c}`} value={c} label={t("tv2.ed.item")} onCommit={(v) => setIn("tasks", i, { checklist: (task.checklist as string[]).map((x, j) => (j === k ? v : x)).filter((x) => x.trim()) })} />
                  ))}
                  <button className="btn ghost" onClick={() => setIn("tasks", i, { checklist: [...((task.checklist as string[] | undefined) ?? []), t("tp.newItem")] })}>
                    <Plus size={14} /> {t("tp.newItem")}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        </Section>

        <Section title={t("tv2.part.properties")}>
          <ul className="tpl-rows">
            {list<Row>("variables").map((v, i) => (
              <li key={`${i}:${v.label}`} className="tpl-line">
                <Text value={String(v.label ?? "")} label={t("tv2.ed.label")} onCommit={(label) => label.trim() && setIn("variables", i, { label: label.trim() })} />
                <code className="tpl-ph">{shownPlaceholder(`variables.${v.key}`)}</code>
                <label className="tpl-check">
                  <input type="checkbox" checked={!!v.required} onChange={(e) => setIn("variables", i, { required: e.target.checked || undefined })} />
                  {t("tv2.ed.required")}
                </label>
              </li>
            ))}
          </ul>
        </Section>

        <Section title={t("tv2.part.roles")} add={{ label: t("tp.newRole"), run: () => act(addTemplateRoleOp, { id }) }}>
          <ul className="tpl-rows">
            <li className="tpl-line">
              <span className="tpl-fixed">{t("tv2.ed.lead")}</span>
              <code className="tpl-ph">{shownPlaceholder("roles.lead.name")}</code>
            </li>
            {roles.map((r, i) => (
              <li key={r.key} className="tpl-line">
                <Text value={String(r.label ?? "")} label={t("tv2.ed.label")} onCommit={(label) => label.trim() && setIn("roles", i, { label: label.trim() })} />
                <select aria-label={t("tv2.ed.kind")} value={r.kind === "person" ? "person" : "contact"} onChange={(e) => setIn("roles", i, { kind: e.target.value === "person" ? "person" : undefined })}>
                  <option value="contact">{t("tv2.ed.kind.contact")}</option>
                  <option value="person">{t("tv2.ed.kind.person")}</option>
                </select>
                <label className="tpl-check">
                  <input type="checkbox" checked={!!r.required} onChange={(e) => setIn("roles", i, { required: e.target.checked || undefined })} />
                  {t("tv2.ed.required")}
                </label>
                <button className="icon-btn" aria-label={t("tv2.ed.remove")} data-tip={t("tv2.ed.remove")} onClick={() => act(removeTemplateRoleOp, { id, key: r.key })}>
                  <Trash2 size={14} />
                </button>
              </li>
            ))}
          </ul>
        </Section>

        <Section title={t("tv2.part.drafts")} add={{ label: t("tv2.ed.newDraft"), run: () => up({ mailDrafts: [...list<Row>("mailDrafts"), { to: "", subject: "", body: "" }] }) }}>
          <ul className="tpl-rows">
            {list<Row>("mailDrafts").map((m, i) => (
              <li key={i} className="tpl-draft">
                {(["to", "subject", "body"] as const).map((k) => (
                  <Text key={k} area={k === "body"} value={shownText(String(m[k] ?? ""))} label={t(`tv2.ed.${k}`)} onCommit={(v) => setIn("mailDrafts", i, { [k]: canonicalText(v) })} />
                ))}
                <button className="btn ghost" onClick={() => up({ mailDrafts: list<Row>("mailDrafts").filter((_, j) => j !== i) })}>
                  <Trash2 size={14} /> {t("tv2.ed.remove")}
                </button>
              </li>
            ))}
          </ul>
        </Section>

        <Section title={t("tv2.part.automations")}>
          <TemplateAutomations s={s} id={id} />
        </Section>
      </div>
    </div>
  );
}
