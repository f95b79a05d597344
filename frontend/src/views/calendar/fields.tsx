// Typed date and time fields of the calendar pages: read on leaving the field, refused input
// restored with a note.
import { DayInput, TimeInput } from "../../frame/primitives/dayFields";
import { translate as t } from "../../frame/texts/texte";
import { useAppState } from "../../state/store";

export function TimeField(p: { value: string; label: string; onChange: (hhmm: string) => void; disabled?: boolean; testId?: string }) {
  return (
    <label className="cv-field cv-time">
      <span>{p.label}</span>
      <TimeInput value={p.value} disabled={p.disabled} data-testid={p.testId} onChange={p.onChange} placeholder="" />
    </label>
  );
}

export function DateField(p: { value: string; label: string; onChange: (day: string) => void; disabled?: boolean; testId?: string }) {
  return (
    <label className="cv-field cv-date">
      <span>{p.label}</span>
      <DayInput value={p.value} disabled={p.disabled} data-testid={p.testId} onChange={p.onChange} />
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
