// Typed date and time fields of the calendar pages: read on leaving the field, refused input
// restored with a note.
import { useEffect, useState } from "react";

import { datePlaceholder, readDate, readTime } from "../../frame/dates";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { useAppState } from "../../state/store";
import { fmtDate } from "./entries";

export function TimeField(p: { value: string; label: string; onChange: (hhmm: string) => void; disabled?: boolean; testId?: string }) {
  const [text, setText] = useState(p.value);
  useEffect(() => setText(p.value), [p.value]);
  const commit = () => {
    const v = readTime(text);
    if (v === null) {
      toast(t("cv.f.invalidTime"));
      setText(p.value);
    } else if (v !== p.value) p.onChange(v);
    else setText(v);
  };
  return (
    <label className="cv-field cv-time">
      <span>{p.label}</span>
      <input value={text} disabled={p.disabled} data-testid={p.testId} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
    </label>
  );
}

export function DateField(p: { value: string; label: string; onChange: (day: string) => void; disabled?: boolean; testId?: string }) {
  const shown = fmtDate(p.value);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const commit = () => {
    const v = readDate(text, new Date(), currentLocaleTag());
    if (v === null) {
      toast(t("cv.f.invalidDate"));
      setText(shown);
    } else if (v !== p.value) p.onChange(v);
    else setText(shown);
  };
  return (
    <label className="cv-field cv-date">
      <span>{p.label}</span>
      <input value={text} placeholder={datePlaceholder(currentLocaleTag())} disabled={p.disabled} data-testid={p.testId} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
    </label>
  );
}

// The project field (listed projects, and the current one even when archived) and the task
// field of one project.
export function ProjectSelect(p: { value: string; empty: string; onChange: (id: string) => void; disabled?: boolean; testId?: string }) {
  const s = useAppState();
  return (
    <label className="cv-field">
      <span>{t("cv.f.project")}</span>
      <select value={p.value} disabled={p.disabled} onChange={(e) => p.onChange(e.target.value)} data-testid={p.testId}>
        <option value="">{p.empty}</option>
        {s.doraduza
          .filter((x) => !x.archived || x.id === p.value)
          .map((x) => (
            <option key={x.id} value={x.id}>
              {x.number ? `${x.number} ${x.name}` : x.name}
            </option>
          ))}
      </select>
    </label>
  );
}

export function TaskSelect(p: { projectId: string; value: string; onChange: (id: string) => void }) {
  const s = useAppState();
  return (
    <label className="cv-field">
      <span>{t("cv.f.task")}</span>
      <select value={p.value} onChange={(e) => p.onChange(e.target.value)}>
        <option value="">{t("cv.f.noTask")}</option>
        {s.tasks
          .filter((x) => x.projectId === p.projectId && !x.deleted)
          .map((x) => (
            <option key={x.id} value={x.id}>
              {x.title}
            </option>
          ))}
      </select>
    </label>
  );
}
