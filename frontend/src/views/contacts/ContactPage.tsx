// The page of one contact (fields edited in place, projects and roles, open tasks, recent mails,
// actions) and the short page of an employee in the contacts list.
import { CalendarPlus, Check, Copy, Download, GitMerge, Mail, MessageSquare, Phone, Send, Trash2, X } from "lucide-react";
import { useEffect, useState } from "react";

import { IconButton } from "../../frame/primitives/primitives";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { useAppState, type AppState } from "../../state/store";
import { confirmContactOp, dismissSuggestionOp, duplicateContactOp, mergeContactsOp, removeFromProjectOp, updateContactOp } from "../../model/contacts/ops";
import { mergeCandidates, recentMailsWith, rolesHolding, telHref, type Contact, type Person } from "../../model/contacts/records";
import type { Project } from "../../model/projects/records";
import { selectItem } from "../../frame/route";
import { act, chatWith, downloadCards, mailTo } from "./actions";
import { requestMeeting } from "../calendar/requests";
import { localeText } from "../../frame/dates/format";
import { LongTextField } from "../../frame/PlainText";

type Field = "name" | "organization" | "jobTitle" | "address" | "notes" | "emails" | "phones";
const LIST: Field[] = ["emails", "phones"];

function FieldEdit({ c, field, multi }: { c: Contact; field: Field; multi?: boolean }) {
  const list = LIST.includes(field);
  const value = list ? ((c[field] as string[]) ?? []).join("\n") : String(c[field] ?? "");
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value, c.id]);
  const commit = () => {
    if (draft === value) return;
    act(updateContactOp, { id: c.id, fields: { [field]: list ? draft.split(/\n|,\s*/) : draft } });
  };
  const common = { "aria-label": t(`cv.field.${field}`), value: draft, onBlur: commit, "data-testid": `ct-field-${field}` };
  return (
    <label className="ct-field">
      <span className="hint">{t(`cv.field.${field}`)}</span>
      {multi || list ? (
        <LongTextField value={value} testId={`ct-field-${field}`} field={(asked) => <textarea {...common} autoFocus={asked} rows={list ? Math.max(1, draft.split("\n").length) : 3} onChange={(e) => setDraft(e.target.value)} />} />
      ) : (
        <input {...common} onChange={(e) => setDraft(e.target.value)} onKeyDown={(e) => e.key === "Enter" && (e.currentTarget as HTMLInputElement).blur()} />
      )}
    </label>
  );
}

const openTasks = (s: AppState, id: string) => s.tasks.filter((x) => !x.deleted && !x.completedAt && (x.externalIds ?? []).includes(id));
const day = (iso: string) => (iso ? localeText(new Date(iso), currentLocaleTag(), {}, "date") : "");

export function ContactPage({ contact: c, projectId, onDelete }: { contact: Contact; projectId: string | null; onDelete: () => void }) {
  const s = useAppState();
  const [merging, setMerging] = useState(false);
  const projects = (s.doraduza as unknown as Project[]).filter((p) => c.projectIds.includes(p.id) || rolesHolding(p, c.id).length);
  const tasks = openTasks(s, c.id);
  const mails = recentMailsWith(s, c.emails, 8);
  const candidates = merging ? mergeCandidates(s, c.id) : [];
  return (
    <article className="ct-page" data-testid="contact-page" aria-label={c.name}>
      <header className="ct-page-head">
        <h2 className="truncate">{c.name}</h2>
        {c.status === "suggested" && (
          <>
            <span className="chip ct-suggested">{t("ct.suggested")}</span>
            <IconButton label={t("cv.confirm")} onClick={() => act(confirmContactOp, { id: c.id })}>
              <Check size={16} />
            </IconButton>
            <IconButton label={t("cv.dismiss")} onClick={() => act(dismissSuggestionOp, { id: c.id })}>
              <X size={16} />
            </IconButton>
          </>
        )}
        <span className="spacer" />
        {c.phones[0] && (
          <a className="icon-btn" href={telHref(c.phones[0])} aria-label={t("cv.call")} title={t("cv.call")}>
            <Phone size={16} />
          </a>
        )}
        {c.emails[0] && (
          <IconButton label={t("cv.writeMail")} onClick={() => mailTo(c, projectId)} testId="ct-mail">
            <Mail size={16} />
          </IconButton>
        )}
        {c.emails[0] && (
          <IconButton label={t("cv.meeting")} onClick={() => requestMeeting({ external: [{ name: c.name, email: c.emails[0] }], projectId })} testId="ct-meeting">
            <CalendarPlus size={16} />
          </IconButton>
        )}
        <IconButton label={t("cv.sendCard")} onClick={() => mailTo(c, projectId, true)} testId="ct-send-card">
          <Send size={16} />
        </IconButton>
        <IconButton label={t("cv.downloadCard")} onClick={() => downloadCards([c], c.name)} testId="ct-download">
          <Download size={16} />
        </IconButton>
        <IconButton label={t("cv.duplicate")} onClick={() => act(duplicateContactOp, { id: c.id })}>
          <Copy size={16} />
        </IconButton>
        <IconButton label={t("cv.merge")} onClick={() => setMerging(!merging)}>
          <GitMerge size={16} />
        </IconButton>
        <IconButton label={t("cv.delete")} onClick={onDelete} testId="ct-delete">
          <Trash2 size={16} />
        </IconButton>
      </header>
      {merging && (
        <div className="ct-merge">
          <p className="hint">{candidates.length ? t("cv.mergeHint", { name: c.name }) : t("cv.noCandidates")}</p>
          {candidates.slice(0, 8).map(({ contact: o, score }) => (
            <button key={o.id} className="btn ghost ct-cand" onClick={() => (act(mergeContactsOp, { keepId: c.id, dropId: o.id }), setMerging(false))}>
              {o.name} <span className="hint">{[o.organization, o.emails[0]].filter(Boolean).join(" · ")} · {score}</span>
            </button>
          ))}
        </div>
      )}
      <div className="ct-fields">
        <FieldEdit c={c} field="name" />
        <FieldEdit c={c} field="organization" />
        <FieldEdit c={c} field="jobTitle" />
        <FieldEdit c={c} field="emails" />
        <FieldEdit c={c} field="phones" />
        <FieldEdit c={c} field="address" />
        <FieldEdit c={c} field="notes" multi />
      </div>
      <dl className="ct-facts">
        <dt>{t("cv.visibility")}</dt>
        <dd>{c.ownerId ? t("cv.onlyMe") : s.company.name || t("common.company")}</dd>
        <dt>{t("cv.source")}</dt>
        <dd>
          {t(`cv.source.${c.source}`)} · {day(c.createdAt)}
        </dd>
      </dl>
      <h3>{t("common.doraduza")}</h3>
      {projects.length ? (
        <ul className="ct-projects">
          {projects.map((p) => (
            <li key={p.id}>
              <span className="truncate">{p.name}</span>
              <span className="hint">{rolesHolding(p, c.id).map((r) => r.label).join(", ")}</span>
              {(projectId === p.id || !projectId) && c.projectIds.includes(p.id) && (
                <button className="btn ghost" onClick={() => act(removeFromProjectOp, { id: c.id, projectId: p.id })}>
                  {t("cv.removeFromProject")}
                </button>
              )}
            </li>
          ))}
        </ul>
      ) : (
        <p className="hint">{t("cv.noProjects")}</p>
      )}
      {tasks.length > 0 && (
        <>
          <h3>{t("cv.openTasks")}</h3>
          <ul className="ct-tasks">
            {tasks.map((x) => (
              <li key={x.id}>{String(x.title)}</li>
            ))}
          </ul>
        </>
      )}
      <h3>{t("cv.mails")}</h3>
      {mails.length ? (
        <ul className="ct-mails">
          {mails.map((m) => (
            <li key={m.id} className="truncate">
              {String(m.subject ?? "")}
            </li>
          ))}
        </ul>
      ) : (
        <p className="hint">{t("cv.noMails")}</p>
      )}
    </article>
  );
}

export function PersonPage({ person: p }: { person: Person }) {
  const s = useAppState();
  const mails = recentMailsWith(s, p.email ? [p.email] : [], 6);
  const card = { id: p.id, name: p.name, organization: s.company.name, jobTitle: p.title, emails: p.email ? [p.email] : [], phones: p.phone ? [p.phone] : [] } as Contact;
  return (
    <article className="ct-page" data-testid="person-page" aria-label={p.name}>
      <header className="ct-page-head">
        <h2 className="truncate">{p.name}</h2>
        <span className="chip">{t("cv.employee")}</span>
        <span className="spacer" />
        {p.email && p.id !== s.me && (
          <>
            <IconButton label={t("cv.writeMail")} onClick={() => mailTo(card, null)} testId="pe-mail">
              <Mail size={16} />
            </IconButton>
            <IconButton label={t("cv.teamsChat")} onClick={() => chatWith(p.id)} testId="pe-chat">
              <MessageSquare size={16} />
            </IconButton>
          </>
        )}
        {p.phone && (
          <a className="icon-btn" href={telHref(p.phone)} aria-label={t("cv.call")} title={t("cv.call")}>
            <Phone size={16} />
          </a>
        )}
        {p.id !== s.me && (
          <IconButton label={t("cv.meeting")} onClick={() => requestMeeting({ attendeeIds: [p.id] })} testId="pe-meeting">
            <CalendarPlus size={16} />
          </IconButton>
        )}
        <IconButton label={t("cv.downloadCard")} onClick={() => downloadCards([card], p.name)}>
          <Download size={16} />
        </IconButton>
      </header>
      <dl className="ct-facts">
        <dt>{t("cv.field.jobTitle")}</dt>
        <dd>{p.title || "–"}</dd>
        <dt>{t("cv.field.emails")}</dt>
        <dd>{p.email || "–"}</dd>
        <dt>{t("cv.field.phones")}</dt>
        <dd>{p.phone || "–"}</dd>
      </dl>
      <h3>{t("cv.mails")}</h3>
      {mails.length ? (
        <ul className="ct-mails">
          {mails.map((m) => (
            <li key={m.id}>{String(m.subject ?? "")}</li>
          ))}
        </ul>
      ) : (
        <p className="hint">{t("cv.noMails")}</p>
      )}
      <button className="btn ghost" onClick={() => selectItem(null)}>
        {t("common.close")}
      </button>
    </article>
  );
}
