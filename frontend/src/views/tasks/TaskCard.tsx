// One task on the board: title, project, due date and assignees.
import { CalendarDays } from "lucide-react";
import { memo, type PointerEvent } from "react";

import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import type { Rec } from "../../state/store";
import { isoDay, type Task } from "../../model/tasks/records";
import type { Column } from "./columns";
import { taskAttrs } from "./interop";
import { dateFormat } from "../../frame/dates/format";

export const dayLabel = (d: string) => dateFormat(currentLocaleTag(), { day: "2-digit", month: "2-digit" }).format(new Date(`${d}T00:00:00`));

// A card's title takes one line or two, told from its length, so a column knows every card's
// height without measuring it: a title taken for one line that wraps ends in "…", one taken for
// two that fits leaves a line free.
export const ONE_LINE = 24;
export const cardLines = (title: string): 1 | 2 => (title.length <= ONE_LINE ? 1 : 2);

// memo: a column drawn again (a scroll, a drag's move) leaves its cards alone
export const TaskCard = memo(function TaskCard(p: { task: Task; col: Column; project?: Rec; selected: boolean; dragging: boolean; onPress: (e: PointerEvent, task: Task, col: Column) => void }) {
  const x = p.task;
  const late = !!x.due && !x.completedAt && x.due < isoDay(new Date());
  return (
    <article
      className={`tv-card pal-${x.color ?? "default"}${cardLines(x.title) === 1 ? " one" : ""}${p.selected ? " selected" : ""}${p.dragging ? " dragging" : ""}`}
      data-card={x.id}
      data-testid="task-card"
      aria-selected={p.selected}
      {...taskAttrs(x.id)}
      onPointerDown={(e) => p.onPress(e, x, p.col)}
    >
      <div className="tv-card-title" title={x.title}>
        {x.title}
      </div>
      <div className="tv-card-meta">
        {p.project && <span className="truncate">{[p.project.number, p.project.name].filter(Boolean).join(" ")}</span>}
        {x.due && (
          <span className={late ? "late" : ""} aria-label={late ? t("tv.due.overdue") : undefined}>
            <CalendarDays size={12} aria-hidden /> {dayLabel(x.due)}
          </span>
        )}
        {x.assigneeIds.length > 0 && <span className="tv-people">{x.assigneeIds.length}</span>}
      </div>
    </article>
  );
});
