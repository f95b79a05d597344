// The task's page beside the board or table on the desktop: every field of the task and every
// action on it. Typed text stays in its field and changes the task once, when the field is left.
import { MoreHorizontal, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { openMenu } from "../../frame/shared";
import { datePlaceholder, readDate, readTime } from "../../frame/dates";
import { dateFormat } from "../../frame/dates/format";
import { DayInput, shownDay, TimeInput } from "../../frame/primitives/dayFields";
import { CommitInput, IconButton } from "../../frame/primitives/primitives";
import { PersonSelect } from "../../frame/primitives/PersonSelect";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp, type Op, type OpResult } from "../../state/op";
import { getState, undoThis, useAppState } from "../../state/store";
import { PALETTE } from "../../model/projects/records";
import {
  addCommentOp,
  addTimeLaterOp,
  assignOp,
  checklistOp,
  completeTaskOp,
  deleteCommentOp,
  moveTaskOp,
  removeAttachmentOp,
  renameTaskOp,
  reopenTaskOp,
  restoreTaskOp,
  setDueOp,
  setExternalsOp,
  taskContext,
  taskTimerOp,
  timerRunsOn,
  updateTaskOp,
} from "../../model/tasks/ops";
import { isDone, isoDay, projectStatuses, type Priority, type Repeat } from "../../model/tasks/records";
import { bulk, taskMenu } from "./actions";
import { isLongText, LongTextField, PlainText } from "../../frame/PlainText";

const PRIORITIES: Priority[] = ["urgent", "important", "medium", "low"];
const REPEATS: Repeat[] = ["daily", "weekdays", "weekly", "monthly", "yearly"];

function run<I>(op: Op<I, OpResult>, input: I, quiet = false): OpResult {
  const r = runOp(op, input);
  if (r.ok && !quiet) toast(r.reason ?? op.label(input, getState()), { label: t("tv.undo"), run: undoThis() });
  else if (!r.ok && r.reason) toast(r.reason);
  return r;
}

// A stored reminder as its local day and time; a day given without a time reminds at nine.
const REMINDER_TIME = "09:00";
const localParts = (iso?: string) => {
  const d = iso ? new Date(iso) : null;
  if (!d || Number.isNaN(d.getTime())) return { day: "", time: "" };
  const p = (n: number) => String(n).padStart(2, "0");
  return { day: isoDay(d), time: `${p(d.getHours())}:${p(d.getMinutes())}` };
};
const when = (iso: string) => dateFormat(currentLocaleTag(), { dateStyle: "short", timeStyle: "short" }).format(new Date(iso));

// A text area over a stored text: changed once, when it is left.
function CommitArea(p: { value: string; onCommit: (v: string) => void; label: string; testId?: string }) {
  const [draft, setDraft] = useState(p.value);
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setDraft(p.value);
  }, [p.value]);
  return (
    <LongTextField
      value={p.value}
      testId={p.testId}
      field={(asked) => (
        <textarea
          autoFocus={asked}
          aria-label={p.label}
          placeholder={p.label}
          data-testid={p.testId}
          value={draft}
          rows={4}
          onFocus={() => (editing.current = true)}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={() => {
            editing.current = false;
            if (draft !== p.value) p.onCommit(draft);
          }}
        />
      )}
    />
  );
}

export function TaskPage(p: { id: string; rename: number; onClose: () => void }) {
  const s = useAppState();
  const c = taskContext(s, p.id);
  const [comment, setComment] = useState("");
  const [item, setItem] = useState("");
  const [later, setLater] = useState(() => ({ day: shownDay(isoDay(new Date())), from: "", to: "" }));
  const title = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!p.rename) return;
    const input = title.current?.querySelector("input");
    input?.focus();
    input?.select();
  }, [p.rename, p.id]);
  if (!c) return null;
  const { task, status, project } = c;
  const id = task.id;
  const done = isDone(task, status);
  const statuses = projectStatuses(s, task.projectId);
  const reminder = localParts(task.reminder);
  const setReminder = (day: string, time: string) => run(updateTaskOp, { id, fields: { reminder: day ? new Date(`${day}T${time}`).toISOString() : null } });
  const nameOf = (pid: string) => String(s.people.find((x) => x.id === pid)?.name ?? pid);
  const timing = timerRunsOn(s, id);
  const notAssigned = s.people.filter((x) => !task.assigneeIds.includes(x.id));
  const contacts = s.contacts.filter((x) => !(task.externalIds ?? []).includes(x.id));

  if (task.deleted)
    return (
      <aside className="tv-page" data-testid="task-page" aria-label={task.title} data-toast-room>
        <header className="tv-page-head">
          <h2 className="truncate">{task.title}</h2>
          <IconButton label={t("common.close")} onClick={p.onClose}>
            <X size={16} />
          </IconButton>
        </header>
        <p className="hint">{t("tv.page.deleted")}</p>
        <button className="btn" onClick={() => run(restoreTaskOp, { id })}>
          {t("tv.page.restore")}
        </button>
      </aside>
    );

  return (
    <aside className={`tv-page pal-${task.color ?? "default"}`} data-testid="task-page" aria-label={task.title} data-toast-room>
      <header className="tv-page-head" ref={title}>
        <CommitInput
          key={id}
          className="tv-page-title"
          aria-label={t("tv.col.title")}
          data-testid="task-title"
          value={task.title}
          onCommit={(v) => run(renameTaskOp, { id, title: v })}
          onKeyDown={(e) => e.key === "Escape" && (e.currentTarget as HTMLInputElement).blur()}
        />
        <IconButton label={t("tv.page.more")} onClick={() => {
          const r = title.current!.getBoundingClientRect();
          openMenu(taskMenu([id], { cleared: p.onClose }), r.right - 200, r.bottom);
        }}>
          <MoreHorizontal size={16} />
        </IconButton>
        <IconButton label={t("common.close")} onClick={p.onClose} testId="task-page-close">
          <X size={16} />
        </IconButton>
      </header>
      <p className="hint">{project ? [project.number, project.name].filter(Boolean).join(" ") : ""}</p>
      <div className="tv-page-actions">
        <button className="btn" data-testid="page-done" onClick={() => run(done ? reopenTaskOp : completeTaskOp, { id })}>
          {t(done ? "tv.reopen" : "tv.complete")}
        </button>
        <button className="btn ghost" data-testid="page-timer" onClick={() => run(taskTimerOp, { id })}>
          {t(timing ? "tv.sheet.timerStop" : "tv.sheet.timerStart")}
        </button>
        <div className="spacer" />
        <button className="btn ghost danger" data-testid="page-delete" onClick={() => (bulk([id], { kind: "delete" }), p.onClose())}>
          <Trash2 size={14} aria-hidden /> {t("tv.delete")}
        </button>
      </div>
      <div className="tv-page-grid">
        <label className="field">
          <span>{t("tv.col.status")}</span>
          <select value={task.bucketId} data-testid="page-status" onChange={(e) => run(moveTaskOp, { id, bucketId: e.target.value })}>
            {statuses.map((b) => (
              <option key={b.id} value={b.id}>
                {b.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t("tv.col.due")}</span>
          <DayInput optional value={task.due ?? ""} data-testid="page-due" onChange={(v) => run(setDueOp, { id, due: v || null })} />
        </label>
        <label className="field">
          <span>{t("tv.page.priority")}</span>
          <select value={task.priority ?? "medium"} data-testid="page-priority" onChange={(e) => run(updateTaskOp, { id, fields: { priority: e.target.value as Priority } })}>
            {PRIORITIES.map((x) => (
              <option key={x} value={x}>
                {t(`tv.prio.${x}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t("tv.page.repeat")}</span>
          <select value={task.repeat ?? ""} data-testid="page-repeat" onChange={(e) => run(updateTaskOp, { id, fields: { repeat: (e.target.value || null) as Repeat | null } })}>
            <option value="">{t("tv.repeat.none")}</option>
            {REPEATS.map((x) => (
              <option key={x} value={x}>
                {t(`tv.repeat.${x}`)}
              </option>
            ))}
          </select>
        </label>
        <div className="field" role="group" aria-label={t("tv.page.reminder")}>
          <span>{t("tv.page.reminder")}</span>
          <div className="tv-page-when">
            <DayInput optional value={reminder.day} aria-label={t("tv.page.reminderDay")} data-testid="page-reminder" onChange={(v) => setReminder(v, reminder.time || REMINDER_TIME)} />
            <TimeInput value={reminder.time} aria-label={t("tv.page.reminderTime")} data-testid="page-reminder-time" onChange={(v) => setReminder(reminder.day || isoDay(new Date()), v)} />
          </div>
        </div>
        <div className="field">
          <span>{t("tv.color")}</span>
          <div className="np-palette" role="radiogroup" aria-label={t("tv.color")}>
            {PALETTE.map((col) => (
              <button
                key={col}
                role="radio"
                aria-checked={(task.color ?? "default") === col}
                aria-label={t(`tv.color.${col}`)}
                data-tip={t(`tv.color.${col}`)}
                className={`np-swatch pal-${col}${(task.color ?? "default") === col ? " on" : ""}`}
                onClick={() => run(updateTaskOp, { id, fields: { color: col } })}
              />
            ))}
          </div>
        </div>
      </div>

      <section className="tv-page-part" aria-label={t("tv.col.people")}>
        <h3>{t("tv.col.people")}</h3>
        <div className="tv-page-chips">
          {task.assigneeIds.map((pid) => (
            <span key={pid} className="chip on">
              {nameOf(pid)}
              <button className="chip-x" aria-label={t("tv.page.unassign", { name: nameOf(pid) })} onClick={() => run(assignOp, { id, assigneeIds: task.assigneeIds.filter((x) => x !== pid) })}>
                <X size={12} aria-hidden />
              </button>
            </span>
          ))}
          {(task.externalIds ?? []).map((cid) => {
            const name = String(s.contacts.find((x) => x.id === cid)?.name ?? cid);
            return (
              <span key={cid} className="chip">
                {name} <span className="hint">{t("tv.page.external")}</span>
                <button className="chip-x" aria-label={t("tv.page.unassign", { name })} onClick={() => run(setExternalsOp, { id, contactIds: (task.externalIds ?? []).filter((x) => x !== cid) })}>
                  <X size={12} aria-hidden />
                </button>
              </span>
            );
          })}
        </div>
        <div className="tv-page-row">
          <PersonSelect people={notAssigned} value="" nobody={t("tv.page.addPerson")} testId="page-assign" onChange={(pid) => pid && run(assignOp, { id, assigneeIds: [...task.assigneeIds, pid] })} />
          {contacts.length > 0 && (
            <PersonSelect people={contacts} value="" nobody={t("tv.page.addExternal")} testId="page-external" onChange={(cid) => cid && run(setExternalsOp, { id, contactIds: [...(task.externalIds ?? []), cid] })} />
          )}
        </div>
      </section>

      <section className="tv-page-part">
        <h3>{t("tv.page.notes")}</h3>
        <CommitArea key={id} value={task.notes ?? ""} label={t("tv.page.notes")} testId="page-notes" onCommit={(v) => run(updateTaskOp, { id, fields: { notes: v } })} />
      </section>

      <section className="tv-page-part" aria-label={t("tv.page.checklist")}>
        <h3>
          {t("tv.page.checklist")} {task.checklist?.length ? `${task.checklist.filter((x) => x.done).length}/${task.checklist.length}` : ""}
        </h3>
        <ul className="tv-checklist">
          {(task.checklist ?? []).map((x, i, all) => (
            <li key={x.id}>
              <input type="checkbox" checked={x.done} aria-label={x.text} onChange={() => run(checklistOp, { id, change: { op: "toggle", itemId: x.id } }, true)} />
              <CommitInput
                value={x.text}
                aria-label={t("tv.page.itemText")}
                onCommit={(v) => run(checklistOp, { id, change: { op: "edit", itemId: x.id, text: v } }, true)}
                onKeyDown={(e) => {
                  // Alt+Up/Down moves the item
                  if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
                  e.preventDefault();
                  const j = e.key === "ArrowUp" ? i - 1 : i + 1;
                  if (j < 0 || j >= all.length) return;
                  const ids = all.map((y) => y.id);
                  [ids[i], ids[j]] = [ids[j], ids[i]];
                  run(checklistOp, { id, change: { op: "reorder", ids } }, true);
                }}
              />
              <IconButton label={t("tv.page.itemRemove", { text: x.text })} onClick={() => run(checklistOp, { id, change: { op: "remove", itemId: x.id } })}>
                <X size={12} />
              </IconButton>
            </li>
          ))}
        </ul>
        <input
          data-testid="page-checklist-add"
          placeholder={t("tv.page.itemAdd")}
          aria-label={t("tv.page.itemAdd")}
          value={item}
          onChange={(e) => setItem(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || !item.trim()) return;
            e.preventDefault();
            if (run(checklistOp, { id, change: { op: "add", text: item } }, true).ok) setItem("");
          }}
        />
      </section>

      {(task.attachments ?? []).length > 0 && (
        <section className="tv-page-part" aria-label={t("tv.page.attachments")}>
          <h3>{t("tv.page.attachments")}</h3>
          <ul className="tv-page-list">
            {task.attachments.map((a) => (
              <li key={a.id}>
                {a.url ? (
                  <a href={a.url} target="_blank" rel="noreferrer noopener" className="truncate">
                    {a.name}
                  </a>
                ) : (
                  <span className="truncate">{a.name}</span>
                )}
                <IconButton label={t("tv.page.attachmentRemove", { name: a.name })} onClick={() => run(removeAttachmentOp, { taskId: id, attachmentId: a.id })}>
                  <X size={12} />
                </IconButton>
              </li>
            ))}
          </ul>
        </section>
      )}

      <section className="tv-page-part" aria-label={t("tv.page.time")}>
        <h3>{t("tv.page.time")}</h3>
        <div className="tv-page-when later">
          {/* plain texts read at the click, so a click straight from a field takes what was typed */}
          <input aria-label={t("tv.page.timeDay")} placeholder={datePlaceholder(currentLocaleTag())} value={later.day} onChange={(e) => setLater({ ...later, day: e.target.value })} />
          <input aria-label={t("tv.page.timeFrom")} placeholder={t("dt.timePlaceholder")} data-testid="page-time-from" value={later.from} onChange={(e) => setLater({ ...later, from: e.target.value })} />
          <input aria-label={t("tv.page.timeTo")} placeholder={t("dt.timePlaceholder")} data-testid="page-time-to" value={later.to} onChange={(e) => setLater({ ...later, to: e.target.value })} />
          <button
            className="btn ghost"
            data-testid="page-time-add"
            disabled={!later.day.trim() || !later.from.trim()}
            onClick={() => {
              const day = readDate(later.day, new Date(), currentLocaleTag());
              const from = readTime(later.from);
              const to = later.to.trim() ? readTime(later.to) : "";
              if (!day || !from || to === null) return void toast(t(!day ? "dt.invalidDate" : "dt.invalidTime"));
              const start = new Date(`${day}T${from}`).toISOString();
              const end = to ? new Date(`${day}T${to}`).toISOString() : undefined;
              const r = run(addTimeLaterOp, { id, start, end });
              if (r.ok) setLater({ day: shownDay(day), from: "", to: "" });
              else if (!r.reason) toast(t("tv.page.timeBad"));
            }}
          >
            {t("tv.page.timeAdd")}
          </button>
        </div>
      </section>

      <section className="tv-page-part" aria-label={t("tv.page.comments")}>
        <h3>{t("tv.page.comments")}</h3>
        <ul className="tv-page-list tv-comments">
          {(task.comments ?? []).map((m) => (
            <li key={m.id}>
              <div>
                <span className="hint">
                  {nameOf(m.by)} · {when(m.at)}
                </span>
                {isLongText(m.text) ? <PlainText className="tv-comment-long" text={m.text} max={Infinity} /> : <p>{m.text}</p>}
              </div>
              {m.by === s.me && (
                <IconButton label={t("tv.page.commentDelete")} onClick={() => run(deleteCommentOp, { id, commentId: m.id })}>
                  <X size={12} />
                </IconButton>
              )}
            </li>
          ))}
        </ul>
        <textarea data-testid="page-comment" aria-label={t("tv.page.comment")} placeholder={t("tv.page.comment")} rows={2} value={comment} onChange={(e) => setComment(e.target.value)} />
        <button className="btn ghost" disabled={!comment.trim()} onClick={() => run(addCommentOp, { id, text: comment }).ok && setComment("")}>
          {t("tv.page.commentAdd")}
        </button>
      </section>

      {(task.history ?? []).length > 0 && (
        <section className="tv-page-part" aria-label={t("tv.page.history")}>
          <h3>{t("tv.page.history")}</h3>
          <ul className="tv-page-list tv-history">
            {[...task.history].reverse().map((h, i) => (
              <li key={i}>
                <span className="hint">
                  {when(h.at)} · {nameOf(h.by)}
                </span>{" "}
                {h.text}
              </li>
            ))}
          </ul>
        </section>
      )}
    </aside>
  );
}
