// The quick-add composer: the typed title with due date, person and project recognised as chips
// ("aus Text") that can be dropped; Enter creates the task.
import { Plus, X } from "lucide-react";
import { useMemo, useState } from "react";

import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { getState, undoThis, useSelect } from "../../state/store";
import { createTask } from "../../model/tasks/ops";
import { parseQuickAdd } from "../../model/tasks/quickadd";
import { localeText } from "../../frame/dates/format";

export function QuickAdd({ projectId, defaultProject, bucketId, personal }: { projectId: string | null; defaultProject: string | null; bucketId?: string; personal: boolean }) {
  const [text, setText] = useState("");
  const [dropped, setDropped] = useState<string[]>([]);
  const people = useSelect((s) => s.people);
  const projects = useSelect((s) => s.doraduza.filter((p) => !p.archived));
  const parsed = useMemo(
    () => parseQuickAdd(text, { today: new Date(), people, projects, projectFixed: !!projectId, fixedProjectId: projectId ?? undefined, dropped }),
    [text, people, projects, projectId, dropped],
  );
  const target = projectId ?? parsed.projectId ?? defaultProject;
  const chipLabel = (c: (typeof parsed.chips)[number]) => {
    if (c.kind === "due") return localeText(new Date(`${c.value}T00:00:00`), currentLocaleTag(), {}, "date");
    if (c.kind === "person") return String(people.find((p) => p.id === c.value)?.name ?? c.text);
    const p = projects.find((x) => x.id === c.value);
    return p ? [p.number, p.name].filter(Boolean).join(" ") : c.text;
  };
  const submit = () => {
    if (!text.trim()) return;
    if (!target) return;
    const me = getState().me;
    const assignees = parsed.personId ? [parsed.personId] : personal ? [me] : [];
    const r = createTask({ projectId: target, title: parsed.title, due: parsed.due, assigneeIds: assignees, bucketId: projectId && bucketId ? bucketId : undefined });
    if (!r.ok) return void (r.reason && toast(r.reason));
    toast(t("tv.created", { title: parsed.title || t("tk.newTask") }), { label: t("tv.undo"), run: undoThis() });
    setText("");
    setDropped([]);
  };
  if (!projects.length) {
    return (
      <div className="tv-noproject hinweis warnung" data-testid="tasks-no-project">
        <span className="hinweis-text">{t("tv.noProject")}</span>
        <button className="btn" onClick={() => openDialog({ type: "new-project" })}>
          {t("tv.newProject")}
        </button>
      </div>
    );
  }
  return (
    <div className="tv-quick">
      <Plus size={16} aria-hidden />
      <input
        className="tv-quick-input"
        data-testid="quick-add"
        aria-label={t("tv.quickAdd")}
        placeholder={t("tv.quick")}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          } else if (e.key === "Escape") setText("");
        }}
      />
      {parsed.chips.map((c) => (
        <span key={c.kind} className={`chip on chip-${c.kind}`} data-testid={`chip-${c.kind}`}>
          {chipLabel(c)} <span className="hint">{t("tk.fromText")}</span>
          <button className="chip-x" aria-label={t("tv.chipRemove", { text: c.text })} onClick={() => setDropped([...dropped, c.text])}>
            <X size={12} aria-hidden />
          </button>
        </span>
      ))}
    </div>
  );
}
