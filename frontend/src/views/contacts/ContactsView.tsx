// The contacts tab in its three scopes: search, filters, the project's roles first, the list
// sorted by name and the shown contact's page; new, vCard import and export, paste, keyboard.
import { Download, Plus, Upload } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";

import { IconButton, VirtualList } from "../../frame/primitives/primitives";
import { selectItem } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { isolated } from "../../frame/bidi";
import { confirmAction, openDialog } from "../../frame/ui";
import { useAppState } from "../../state/store";
import { createContactOp, deleteContactOp, deleteQuestion, pasteContactTextOp } from "../../model/contacts/ops";
import { projectRoleRows, scopeRows, SCOPE_FILTERS, type ContactFilter, type ContactScope, type Row } from "../../model/contacts/records";
import type { ViewProps } from "../props";
import { act, downloadCards, importFiles } from "./actions";
import { ContactPage, PersonPage } from "./ContactPage";
import "./contacts.css";
import "./texts";

const rowId = (r: Row) => (r.kind === "contact" ? r.contact.id : r.person.id);

export default function ContactsView({ scope, projectId, item }: ViewProps) {
  const s = useAppState();
  const place: ContactScope = projectId ? "project" : scope;
  const [filter, setFilter] = useState<ContactFilter>("all");
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const fileInput = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => setFilter("all"), [place]);
  const rows = useMemo(() => scopeRows(s, place, filter, query, projectId), [s, place, filter, query, projectId]);
  const roles = projectId && !query ? projectRoleRows(s, projectId) : [];
  const project = projectId ? s.doraduza.find((p) => p.id === projectId) : undefined;
  const listName = project ? String(project.name) : t(place === "company" ? "cv.companyList" : "common.contacts");

  const shown = rows.find((r) => rowId(r) === item) ?? null;
  // a page for a contact that vanished closes
  useEffect(() => {
    if (item && !shown && !s.contacts.some((c) => c.id === item) && !s.people.some((p) => p.id === item)) selectItem(null);
  }, [item, shown, s.contacts, s.people]);

  const show = (id: string, extend = false) => {
    setSelected((cur) => (extend ? new Set([...cur, id]) : new Set([id])));
    selectItem(id);
  };
  const onKey = (e: KeyboardEvent) => {
    const ids = rows.map(rowId);
    const at = item ? ids.indexOf(item) : -1;
    const go = (i: number) => ids[i] && show(ids[i], e.shiftKey);
    if (e.key === "ArrowDown") go(Math.min(ids.length - 1, at + 1));
    else if (e.key === "ArrowUp") go(Math.max(0, at - 1));
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(ids.length - 1);
    else if (e.key === "a" && (e.ctrlKey || e.metaKey)) setSelected(new Set(ids));
    else if (e.key === "Delete" && shown?.kind === "contact") askDelete(shown.contact.id, shown.contact.name);
    else return;
    e.preventDefault();
  };
  const onPaste = (e: ClipboardEvent) => {
    const text = e.clipboardData.getData("text/plain");
    if ((e.target as HTMLElement).closest("input, textarea")) return;
    e.preventDefault();
    const r = act(pasteContactTextOp, { text, projectId: projectId ?? undefined });
    if (r.ok && r.id) selectItem(r.id);
  };
  const create = () => {
    const r = act(createContactOp, { name: "", projectId: projectId ?? undefined, personal: place === "personal" && filter === "mine" });
    if (r.ok && r.id) show(r.id);
  };
  const exportList = () => {
    const chosen = rows.filter((r) => r.kind === "contact" && (selected.size < 2 || selected.has(r.contact.id)));
    downloadCards(chosen.map((r) => (r.kind === "contact" ? r.contact : null)!), listName);
  };

  return (
    <div className="ct-view" onPaste={onPaste}>
      <section className="ct-list-pane" aria-label={t("common.contacts")}>
        <div className="ct-tools">
          <input className="ct-search" type="search" placeholder={t("cv.search")} aria-label={t("cv.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
          <IconButton label={t("cv.new")} onClick={create} testId="ct-new">
            <Plus size={16} />
          </IconButton>
          <IconButton label={t("cv.import")} onClick={() => fileInput.current?.click()} testId="ct-import">
            <Upload size={16} />
          </IconButton>
          <IconButton label={t("cv.export")} onClick={exportList} testId="ct-export" disabled={!rows.some((r) => r.kind === "contact")}>
            <Download size={16} />
          </IconButton>
          <input
            ref={fileInput}
            type="file"
            hidden
            multiple
            accept=".vcf,text/vcard,text/x-vcard"
            data-testid="ct-file"
            onChange={(e) => {
              const files = [...(e.target.files ?? [])];
              e.target.value = "";
              if (files.length) void importFiles(files, projectId ?? undefined);
            }}
          />
        </div>
        <div className="ct-filters" role="tablist" aria-label={t("cv.filter")}>
          {SCOPE_FILTERS[place].map((f) => (
            <button key={f} role="tab" aria-selected={filter === f} className={`chip${filter === f ? " on" : ""}`} onClick={() => setFilter(f)}>
              {t(`cv.filter.${f}`)}
            </button>
          ))}
        </div>
        {roles.length > 0 && (
          <ul className="ct-roles" aria-label={t("cv.roles")}>
            {roles.map((r) => (
              <li key={r.role.key} className="ct-role" data-testid="ct-role">
                <span className="ct-role-label">
                  {r.role.label}
                  {r.vacant ? " *" : ""}
                </span>
                <span className="truncate">{r.holders.map((h) => h.name).join(", ") || <span className="hint">{t("cv.vacant")}</span>}</span>
                <button className="btn ghost" onClick={() => openDialog({ type: "contact-pick", projectId, roleKey: r.role.key })}>
                  {t("cv.fill")}
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="ct-list" ref={listRef} tabIndex={0} role="listbox" aria-multiselectable aria-label={listName} onKeyDown={onKey}>
          {rows.length === 0 && <p className="hint ct-empty">{query ? t("cv.noHits") : t("cv.empty")}</p>}
          <VirtualList
            items={rows}
            estimate={48}
            className="ct-rows"
            render={(r) => {
              const id = rowId(r);
              const c = r.kind === "contact" ? r.contact : null;
              const sub = c ? [c.organization, c.emails[0]].filter(Boolean).join(" · ") : [r.kind === "person" ? r.person.title : "", t("cv.employee")].filter(Boolean).join(" · ");
              return (
                <div role="option" aria-selected={id === item || selected.has(id)} className={`ct-row${id === item ? " on" : selected.has(id) ? " sel" : ""}`} data-testid="contact-row" onClick={(e) => show(id, e.shiftKey)}>
                  <span className="ct-name truncate">{r.name}</span>
                  {c?.status === "suggested" && <span className="chip ct-suggested">{t("ct.suggested")}</span>}
                  {c?.ownerId && <span className="hint ct-mine">{t("cv.onlyMe")}</span>}
                  <span className="hint truncate ct-sub">{sub}</span>
                </div>
              );
            }}
          />
        </div>
        {projectId && (
          <button className="btn ghost ct-add" onClick={() => openDialog({ type: "contact-pick", projectId })}>
            {t("cv.pick.title")}
          </button>
        )}
      </section>
      <section className="ct-page-pane">
        {shown?.kind === "contact" ? (
          <ContactPage contact={shown.contact} projectId={projectId} onDelete={() => askDelete(shown.contact.id, shown.contact.name)} />
        ) : shown?.kind === "person" ? (
          <PersonPage person={shown.person} />
        ) : (
          <p className="hint ct-none">{t("cv.choose")}</p>
        )}
      </section>
    </div>
  );

  function askDelete(id: string, name: string) {
    const body = deleteQuestion(s, id);
    confirmAction(t("cv.deleteTitle", { name: isolated(name) }), t("cv.delete"), () => (act(deleteContactOp, { id }), selectItem(null)), { body: body || undefined, danger: true });
  }
}
