// The project settings dialog: general, statuses, properties, roles, links and automations.
import "./texts";
import { ArrowLeft, ArrowRight, Copy, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { copyText } from "../../frame/clipboard";
import { Dialog, IconButton } from "../../frame/primitives/primitives";
import { PersonSelect } from "../../frame/primitives/PersonSelect";
import { translate as t } from "../../frame/texts/texte";
import { isolated } from "../../frame/bidi";
import { closeDialog, toast, type DialogRequest } from "../../frame/ui";
import { runOp } from "../../state/op";
import { useAppState } from "../../state/store";
import { fileRootsOf, PALETTE, projectById, type Project, type ProjectRole, type ProjectVariable, type VariableType } from "../../model/projects/records";
import { renameProjectOp, settleConflictOp, updateProjectOp } from "../../model/projects/ops";
import { KINDS, projectStatuses, type StatusKind } from "../../model/tasks/records";
import { createStatusOp, deleteStatusOp, moveStatusOp, renameStatusOp, setStatusKindOp } from "../../model/tasks/ops";
import { undoAction } from "./actions";
import { uniqueKey } from "./keys";
import { VariableInput } from "./VariableInput";

const SECTIONS = ["general", "statuses", "properties", "roles", "links", "automations"] as const;
type Section = (typeof SECTIONS)[number];

// Up and down walk the sections; only the open one is a tab stop.
function moveTab(e: React.KeyboardEvent<HTMLElement>, at: Section, go: (s: Section) => void): void {
  const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
  if (!step) return;
  e.preventDefault();
  const nav = e.currentTarget;
  const next = SECTIONS[(SECTIONS.indexOf(at) + step + SECTIONS.length) % SECTIONS.length];
  go(next);
  requestAnimationFrame(() => nav.querySelector<HTMLElement>("[aria-selected=true]")?.focus());
}
const TYPES: VariableType[] = ["text", "number", "money", "date", "boolean", "address"];

function report(r: { ok: boolean; reason?: string }): void {
  if (r.ok) toast(t("pj.label.changed"), undoAction());
  else if (r.reason) toast(r.reason);
}
const update = (id: string, patch: Partial<Project>) => report(runOp(updateProjectOp, { id, patch }));

export default function SettingsDialog({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const id = String(request.projectId);
  const p = projectById(s, id);
  const want = String(request.section ?? "general");
  const [section, setSection] = useState<Section>((SECTIONS as readonly string[]).includes(want) ? (want as Section) : want === "variables" ? "properties" : "general");
  // the dialog focuses its first control; the open section's tab is where the keys start
  const nav = useRef<HTMLElement>(null);
  useEffect(() => nav.current?.querySelector<HTMLElement>("[aria-selected=true]")?.focus(), []);
  if (!p) {
    return (
      <Dialog title={t("prj.menu.settings")} onClose={closeDialog} closeLabel={t("common.close")}>
        <p>{t("common.projectNotFound")}</p>
      </Dialog>
    );
  }
  return (
    <Dialog title={t("prj.settings.title", { name: isolated(p.name) })} width={760} onClose={closeDialog} closeLabel={t("common.close")}>
      <div className="ps">
        <nav ref={nav} className="ps-nav" role="tablist" aria-orientation="vertical" onKeyDown={(e) => moveTab(e, section, setSection)}>
          {SECTIONS.map((x) => (
            <button key={x} role="tab" aria-selected={x === section} tabIndex={x === section ? 0 : -1} className={`np-step${x === section ? " on" : ""}`} onClick={() => setSection(x)}>
              {t(`prj.settings.${x}`)}
            </button>
          ))}
        </nav>
        <div className="ps-body" role="tabpanel">
          {section === "general" && <General p={p} others={s.doraduza as unknown as Project[]} />}
          {section === "statuses" && <Statuses projectId={id} />}
          {section === "properties" && <Properties p={p} />}
          {section === "roles" && <Roles p={p} />}
          {section === "links" && <Links p={p} />}
          {section === "automations" && <Automations p={p} />}
        </div>
      </div>
    </Dialog>
  );
}

function General({ p, others }: { p: Project; others: Project[] }) {
  const [name, setName] = useState(p.name);
  const [number, setNumber] = useState(p.number ?? "");
  const [nameError, setNameError] = useState<string | null>(null);
  const taken = number.trim() !== "" && others.some((o) => o.id !== p.id && (o.number ?? "").trim().toLowerCase() === number.trim().toLowerCase());
  return (
    <div className="np-fields">
      <label className="field">
        {t("prj.new.name")}
        <input
          value={name}
          data-testid="ps-name"
          onChange={(e) => setName(e.target.value)}
          onBlur={() => {
            const r = runOp(renameProjectOp, { id: p.id, name });
            setNameError(r.ok ? null : (r.reason ?? null));
            if (r.ok) toast(t("pj.label.renamed"), undoAction());
          }}
        />
        {nameError && <span className="field-error">{nameError}</span>}
      </label>
      <label className="field">
        {t("prj.new.number")}
        <input value={number} onChange={(e) => setNumber(e.target.value)} onBlur={() => !taken && number !== (p.number ?? "") && update(p.id, { number })} />
        {taken && <span className="field-error">{t("prj.settings.numberTaken")}</span>}
      </label>
      <div className="field">
        {t("prj.new.icon")}
        <div className="np-palette" role="radiogroup">
          {PALETTE.map((c) => (
            <button key={c} role="radio" aria-checked={p.iconColor === c} aria-label={t(`prj.colour.${c}`)} className={`np-swatch pal-${c}${p.iconColor === c ? " on" : ""}`} onClick={() => update(p.id, { iconColor: c })} />
          ))}
        </div>
      </div>
      <label className="switch">
        <input type="checkbox" checked={!!p.archived} onChange={(e) => update(p.id, { archived: e.target.checked })} />
        {t("prj.settings.archived")}
      </label>
    </div>
  );
}

// "Neuer Status" goes before the done statuses.
function beforeDone(list: { id: string; kind: string }[]): string | undefined {
  const i = list.findIndex((x) => x.kind === "done");
  return i > 0 ? list[i - 1].id : i === 0 ? undefined : list[list.length - 1]?.id;
}

function Statuses({ projectId }: { projectId: string }) {
  const s = useAppState();
  const list = projectStatuses(s, projectId);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [target, setTarget] = useState("");
  return (
    <div className="ps-list">
      {list.map((b, i) => (
        <div key={b.id} className="ps-row" data-testid="status-row">
          <input
            defaultValue={b.name}
            aria-label={t("prj.settings.label")}
            onBlur={(e) => e.target.value !== b.name && report(runOp(renameStatusOp, { id: b.id, name: e.target.value }))}
          />
          <select value={b.kind} aria-label={t("prj.settings.kind")} onChange={(e) => report(runOp(setStatusKindOp, { id: b.id, kind: e.target.value as StatusKind }))}>
            {KINDS.map((k) => (
              <option key={k} value={k}>
                {t(`prj.kind.${k}`)}
              </option>
            ))}
          </select>
          <IconButton label={t("prj.settings.left")} disabled={i === 0} onClick={() => report(runOp(moveStatusOp, { id: b.id, by: -1 }))}>
            <ArrowLeft size={14} aria-hidden />
          </IconButton>
          <IconButton label={t("prj.settings.right")} disabled={i === list.length - 1} onClick={() => report(runOp(moveStatusOp, { id: b.id, by: 1 }))}>
            <ArrowRight size={14} aria-hidden />
          </IconButton>
          <IconButton
            label={t("prj.settings.deleteStatus")}
            onClick={() => {
              setDeleting(b.id);
              const same = list.find((x) => x.id !== b.id && x.kind === b.kind) ?? list.find((x) => x.id !== b.id && x.isDefault) ?? list.find((x) => x.id !== b.id);
              setTarget(same?.id ?? "");
            }}
          >
            <Trash2 size={14} aria-hidden />
          </IconButton>
          {deleting === b.id && (
            <span className="ps-delete">
              {t("prj.settings.moveTasksTo")}
              <select value={target} onChange={(e) => setTarget(e.target.value)}>
                {list
                  .filter((x) => x.id !== b.id)
                  .map((x) => (
                    <option key={x.id} value={x.id}>
                      {x.name}
                    </option>
                  ))}
              </select>
              <button
                className="btn danger"
                onClick={() => {
                  report(runOp(deleteStatusOp, { id: b.id, targetId: target || undefined }));
                  setDeleting(null);
                }}
              >
                {t("prj.settings.deleteStatus")}
              </button>
            </span>
          )}
        </div>
      ))}
      <button className="btn" onClick={() => report(runOp(createStatusOp, { projectId, name: t("prj.settings.newStatus"), kind: "open", afterId: beforeDone(list) }))}>
        {t("prj.settings.addStatus")}
      </button>
    </div>
  );
}

function Properties({ p }: { p: Project }) {
  const set = (variables: ProjectVariable[]) => update(p.id, { variables });
  const vars = p.variables ?? [];
  return (
    <div className="ps-list">
      {vars.map((v, i) => (
        <div key={v.key} className="ps-row" data-testid="property-row">
          <input
            defaultValue={v.label}
            aria-label={t("prj.settings.label")}
            onBlur={(e) => {
              if (e.target.value === v.label) return;
              const others = vars.filter((_, j) => j !== i).map((x) => x.key);
              const derived = uniqueKey(e.target.value, others, v.key);
              set(vars.map((x, j) => (j === i ? { ...x, label: e.target.value, key: derived } : x)));
            }}
          />
          <select value={v.type} aria-label={t("prj.settings.type")} onChange={(e) => set(vars.map((x, j) => (j === i ? { ...x, type: e.target.value as VariableType } : x)))}>
            {TYPES.map((ty) => (
              <option key={ty} value={ty}>
                {t(`prj.type.${ty}`)}
              </option>
            ))}
          </select>
          <VariableInput type={v.type} value={v.value} aria-label={t("prj.settings.value")} onChange={(value) => set(vars.map((x, j) => (j === i ? { ...x, value } : x)))} />
          <IconButton label={t("prj.settings.placeholder")} onClick={async () => (await copyText(`f{variables.${v.key}}`)) && toast(t("prj.settings.placeholderCopied"))}>
            <Copy size={14} aria-hidden />
          </IconButton>
          <IconButton label={t("prj.settings.remove")} onClick={() => set(vars.filter((_, j) => j !== i))}>
            <Trash2 size={14} aria-hidden />
          </IconButton>
        </div>
      ))}
      <button className="btn" onClick={() => set([...vars, { key: uniqueKey("eigenschaft", vars.map((x) => x.key)), label: t("prj.settings.newProperty"), type: "text", value: "" }])}>
        {t("prj.settings.addProperty")}
      </button>
    </div>
  );
}

// What was changed elsewhere at the same time and lost against the earlier version: the lead can
// be taken over or kept, any other field kept.
export function conflictRows(p: Project, fieldName: (field: string) => string): { field: string; who: string; text: string; adopt: boolean }[] {
  const out = [];
  for (const [field, entries] of Object.entries(p.conflicts ?? {}))
    for (const [who, e] of Object.entries(entries)) out.push({ field, who, text: t("prj.conflict.text", { field: fieldName(field), by: e.byName || e.by }), adopt: field === "ownerId" && typeof e.value === "string" });
  return out;
}

function Conflicts({ p }: { p: Project }) {
  const roleLabel = new Map((p.roles ?? []).map((r) => [r.key, r.label]));
  const name = (field: string) => (field === "ownerId" ? t("prj.new.lead") : roleLabel.get(field.replace(/^roles\./, "")) ?? (p.variables ?? []).find((v) => v.key === field.replace(/^variables\./, ""))?.label ?? field);
  const settle = (field: string, who: string, choice: "keep" | "adopt") => {
    const r = runOp(settleConflictOp, { id: p.id, field, who, choice });
    if (r.ok) toast(t(choice === "adopt" ? "pj.label.conflictAdopted" : "pj.label.conflictKept"), undoAction());
  };
  return (
    <>
      {conflictRows(p, name).map((c) => (
        <div key={`${c.field}:${c.who}`} className="hinweis warnung ps-conflict" role="status" data-testid="conflict-notice">
          <span className="hinweis-text">{c.text}</span>
          {c.adopt && (
            <button className="btn ghost" onClick={() => settle(c.field, c.who, "adopt")}>
              {t("prj.conflict.adopt")}
            </button>
          )}
          <button className="btn ghost" onClick={() => settle(c.field, c.who, "keep")}>
            {t("prj.conflict.keep")}
          </button>
        </div>
      ))}
    </>
  );
}

function Roles({ p }: { p: Project }) {
  const s = useAppState();
  const roles = p.roles ?? [];
  const set = (r: ProjectRole[], memberIds?: string[]) => update(p.id, memberIds ? { roles: r, memberIds } : { roles: r });
  return (
    <div className="ps-list">
      <Conflicts p={p} />
      <label className="field">
        {t("prj.new.lead")}
        <PersonSelect people={s.people} value={p.ownerId} nobody={t("prj.new.nobody")} onChange={(ownerId) => update(p.id, { ownerId })} />
      </label>
      {roles.map((r, i) => (
        <div key={r.key} className="ps-row" data-testid="role-row">
          <input defaultValue={r.label} aria-label={t("prj.settings.label")} onBlur={(e) => e.target.value !== r.label && set(roles.map((x, j) => (j === i ? { ...x, label: e.target.value } : x)))} />
          <select
            aria-label={t("prj.settings.filledBy")}
            value={r.kind === "person" ? `p:${r.personIds[0] ?? ""}` : `c:${r.contactIds[0] ?? ""}`}
            onChange={(e) => {
              const [k, v] = [e.target.value.slice(0, 1), e.target.value.slice(2)];
              const next: ProjectRole = k === "p" ? { ...r, kind: "person", personIds: v ? [v] : [], contactIds: [] } : { ...r, kind: undefined, contactIds: v ? [v] : [], personIds: [] };
              set(roles.map((x, j) => (j === i ? next : x)), k === "p" && v && !p.memberIds.includes(v) ? [...p.memberIds, v] : undefined);
            }}
          >
            <option value="c:">—</option>
            {s.people.map((x) => (
              <option key={x.id} value={`p:${x.id}`}>
                {String(x.name)}
              </option>
            ))}
            {s.contacts.map((x) => (
              <option key={x.id} value={`c:${x.id}`}>
                {String(x.name ?? x.email ?? x.id)}
              </option>
            ))}
          </select>
          <label className="switch">
            <input type="checkbox" checked={!!r.required} onChange={(e) => set(roles.map((x, j) => (j === i ? { ...x, required: e.target.checked } : x)))} />
            {t("prj.settings.required")}
          </label>
          <IconButton label={t("prj.settings.remove")} onClick={() => set(roles.filter((_, j) => j !== i))}>
            <Trash2 size={14} aria-hidden />
          </IconButton>
        </div>
      ))}
      <button className="btn" onClick={() => set([...roles, { key: uniqueKey("rolle", roles.map((x) => x.key)), label: t("prj.settings.newRole"), contactIds: [], personIds: [] }])}>
        {t("prj.settings.addRole")}
      </button>
    </div>
  );
}

function Links({ p }: { p: Project }) {
  const s = useAppState();
  const roots = fileRootsOf(s).filter((r) => r.projectId === p.id);
  const log = s.sync
    .filter((e) => typeof e.text === "string" && ((p.number && e.text.includes(p.number)) || e.text.includes(p.name)))
    .slice(-6)
    .reverse();
  return (
    <div className="ps-list">
      <h4>{t("prj.settings.folder")}</h4>
      {roots.length === 0 ? <p className="hint">{t("prj.settings.noFolder")}</p> : roots.map((r) => <p key={r.id}>{r.location ?? r.label}</p>)}
      {log.length > 0 && (
        <>
          <h4>{t("prj.settings.log")}</h4>
          <ul>
            {log.map((e) => (
              <li key={e.id}>{String(e.text)}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

function Automations({ p }: { p: Project }) {
  const v = p.contactSuggestions === undefined ? "company" : p.contactSuggestions ? "on" : "off";
  return (
    <label className="field">
      {t("prj.settings.contactSuggestions")}
      <select value={v} onChange={(e) => update(p.id, { contactSuggestions: e.target.value === "company" ? undefined : e.target.value === "on" })}>
        <option value="company">{t("prj.settings.asCompany")}</option>
        <option value="on">{t("prj.settings.on")}</option>
        <option value="off">{t("prj.settings.off")}</option>
      </select>
    </label>
  );
}
