// The agenda: only days with entries, each entry with its time range, kind, project, title, task
// and location; today and tomorrow marked.
import { addDays, dayKey } from "../../frame/dates";
import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import type { Block } from "../../model/calendar/records";
import { fmtDay, fmtRange, onDay } from "./entries";

export function Agenda(p: { s: AppState; from: string; days: number; blocks: Block[]; colorOf: (b: Block) => string; onOpen: (b: Block) => void }) {
  const today = dayKey(new Date());
  const tomorrow = addDays(today, 1);
  const groups = Array.from({ length: p.days }, (_, i) => addDays(p.from, i))
    .map((day) => ({ day, items: p.blocks.filter((b) => onDay(b, day)).sort((a, b) => Number(b.allDay) - Number(a.allDay) || a.start - b.start) }))
    .filter((g) => g.items.length);
  if (!groups.length) return <p className="cv-empty cv-muted">{t("cv.agenda.empty")}</p>;
  return (
    <div className="cv-agenda">
      {groups.map((g) => (
        <section key={g.day} className="cv-aday" data-testid="cv-aday">
          <h3>
            {fmtDay(g.day, { weekday: "long", day: "numeric", month: "long" })} {g.day === today ? t("cv.agenda.today") : g.day === tomorrow ? t("cv.agenda.tomorrow") : ""}
          </h3>
          {g.items.map((b) => {
            const project = b.projectId ? p.s.doraduza.find((x) => x.id === b.projectId)?.name : undefined;
            const task = b.taskId ? p.s.tasks.find((x) => x.id === b.taskId)?.title : undefined;
            return (
              <button key={b.key} className={`cv-arow cv-c-${p.colorOf(b)}`} onClick={() => p.onOpen(b)} data-testid="cv-arow">
                <span className="cv-atime">{fmtRange(b)}</span>
                <span className="cv-akind">{t(`cv.kind.${b.kind}`)}</span>
                <span className="cv-atitle">{b.title || t(`cv.kind.${b.kind}`)}</span>
                {project && <span className="cv-aproject">{project}</span>}
                {task && <span className="cv-atask">{task}</span>}
                {b.event?.location && <span className="cv-aloc">{b.event.location}</span>}
              </button>
            );
          })}
        </section>
      ))}
    </div>
  );
}
