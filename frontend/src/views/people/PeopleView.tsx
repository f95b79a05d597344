// The people view: the company's employees with their status (refreshed every 30 seconds) and
// open tasks, the detail of the chosen one, and in the demonstration mode a new employee.
import { UserPlus } from "lucide-react";
import { useMemo, useState } from "react";

import { IconButton, VirtualList, useNow } from "../../frame/primitives/primitives";
import { selectItem } from "../../frame/route";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { getMode, useAppState, type AppState } from "../../state/store";
import { addDemoEmployeeOp } from "../../model/contacts/ops";
import { listedPeople, nextEvents, openTaskCount, personStatus, projectsOf } from "../../model/contacts/people";
import { initialsOf, type Person } from "../../model/contacts/records";
import { activitiesOf, hoursOf, reachOf } from "../../model/time/records";
import type { ViewProps } from "../props";
import { act } from "../contacts/actions";
import "./people.css";
import "./texts";
import { dateFormat, numberFormat } from "../../frame/dates/format";

const STATUS_MS = 30_000;
const hours = (h: number) => numberFormat(currentLocaleTag(), { maximumFractionDigits: 1 }).format(h);
const since = (iso: string | undefined, now: Date) => {
  if (!iso) return "";
  const min = Math.max(0, Math.round((now.getTime() - Date.parse(iso)) / 60_000));
  return min < 60 ? t("pe.sinceMin", { count: min }) : t("pe.sinceH", { value: hours(min / 60) });
};

function monday(now: Date): Date {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d;
}

// This week's tracked time of a person, in total and by project.
function weekTime(s: AppState, id: string, now: Date): { total: number; byProject: [string, number][] } {
  const from = monday(now).toISOString();
  const by = new Map<string, number>();
  let total = 0;
  for (const a of activitiesOf(s)) {
    if (a.userId !== id || a.start < from) continue;
    const h = hoursOf(a, now);
    total += h;
    const name = String(s.doraduza.find((p) => p.id === a.projectId)?.name ?? t("pe.unassigned"));
    by.set(name, (by.get(name) ?? 0) + h);
  }
  return { total, byProject: [...by].sort((a, b) => b[1] - a[1]) };
}

function Detail({ s, p, now }: { s: AppState; p: Person; now: Date }) {
  const st = personStatus(s, p.id, now);
  const seeTime = p.id === s.me || reachOf(s, s.me, "company") === "people";
  const week = seeTime ? weekTime(s, p.id, now) : null;
  const projects = projectsOf(s, p.id);
  const events = nextEvents(s, p.id, now);
  const tasks = s.tasks.filter((x) => !x.deleted && !x.completedAt && (x.assigneeIds ?? []).includes(p.id));
  return (
    <article className="pe-detail" data-testid="person-detail" aria-label={p.name}>
      <h2>{p.name}</h2>
      <dl className="pe-facts">
        <dt>{t("pe.title")}</dt>
        <dd>{p.title || "–"}</dd>
        <dt>{t("pe.email")}</dt>
        <dd>{p.email || "–"}</dd>
        <dt>{t("pe.phone")}</dt>
        <dd>{p.phone || "–"}</dd>
        <dt>{t("pe.status")}</dt>
        <dd>
          <span className={`pe-dot ${st.kind}`} /> {st.text} {st.since ? <span className="hint">· {since(st.since, now)}</span> : null}
        </dd>
      </dl>
      {week && (
        <>
          <h3>{t("pe.week", { value: hours(week.total) })}</h3>
          <ul className="pe-list">
            {week.byProject.map(([name, h]) => (
              <li key={name}>
                <span className="truncate">{name}</span>
                <span className="hint">{t("pe.hours", { value: hours(h) })}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      <h3>{t("pe.openTasks", { count: tasks.length })}</h3>
      <ul className="pe-list">
        {tasks.slice(0, 20).map((x) => (
          <li key={x.id} className="truncate">
            {String(x.title)}
          </li>
        ))}
      </ul>
      <h3>{t("common.doraduza")}</h3>
      {projects.length ? (
        <ul className="pe-list">
          {projects.map((x) => (
            <li key={x.id}>
              <span className="truncate">{x.name}</span>
              {x.ownerId === p.id && <span className="hint">{t("pe.lead")}</span>}
            </li>
          ))}
        </ul>
      ) : (
        <p className="hint">{t("pe.noProjects")}</p>
      )}
      <h3>{t("pe.nextEvents")}</h3>
      {events.length ? (
        <ul className="pe-list">
          {events.map((e) => (
            <li key={e.id}>
              <span className="truncate">{String(e.title ?? e.subject ?? "")}</span>
              <span className="hint">{dateFormat(currentLocaleTag(), { dateStyle: "short", timeStyle: "short" }).format(new Date(String(e.start)))}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="hint">{t("pe.noEvents")}</p>
      )}
    </article>
  );
}

export default function PeopleView({ item }: ViewProps) {
  const s = useAppState();
  const [query, setQuery] = useState("");
  const now = useNow(STATUS_MS);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const { people, former } = useMemo(() => listedPeople(s, query), [s, query]);
  const shown = people.find((p) => p.id === item) ?? null;
  const demo = getMode() === "demo";
  const add = () => {
    const r = act(addDemoEmployeeOp, { name });
    if (r.ok) {
      setName("");
      setAdding(false);
      if (r.id) selectItem(r.id);
    }
  };
  return (
    <div className="pe-view">
      <section className="pe-list-pane" aria-label={t("common.employees")}>
        <div className="pe-tools">
          <input className="pe-search" type="search" placeholder={t("pe.search")} aria-label={t("pe.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
          {demo && (
            <IconButton label={t("pe.add")} onClick={() => setAdding(!adding)} testId="pe-add">
              <UserPlus size={16} />
            </IconButton>
          )}
        </div>
        {adding && (
          <form className="pe-add" onSubmit={(e) => (e.preventDefault(), add())}>
            <input autoFocus aria-label={t("pe.name")} placeholder={t("pe.name")} value={name} onChange={(e) => setName(e.target.value)} />
            <button className="btn primary" type="submit">
              {t("pe.addButton")}
            </button>
          </form>
        )}
        {people.length === 1 && people[0].id === s.me && !query && <p className="hint pe-hint">{t("pe.onlyYou")}</p>}
        <div className="pe-rows-box" role="listbox" aria-label={t("common.employees")}>
          <VirtualList
            items={people}
            estimate={52}
            className="pe-rows"
            render={(p) => {
              const st = personStatus(s, p.id, now);
              const n = openTaskCount(s, p.id);
              return (
                <div role="option" aria-selected={p.id === item} className={`pe-row${p.id === item ? " on" : ""}`} data-testid="person-row" onClick={() => selectItem(p.id)}>
                  <span className="pe-initials">{p.initials || initialsOf(p.name)}</span>
                  <span className="pe-name truncate">{p.name}</span>
                  <span className="pe-status truncate">
                    <span className={`pe-dot ${st.kind}`} /> {st.text}
                  </span>
                  <span className="hint pe-tasks">{t("pe.tasks", { count: n })}</span>
                </div>
              );
            }}
          />
        </div>
        {former > 0 && <p className="hint pe-hint">{t("pe.former", { count: former })}</p>}
      </section>
      <section className="pe-detail-pane">{shown ? <Detail s={s} p={shown} now={now} /> : <p className="hint pe-none">{t("pe.choose")}</p>}</section>
    </div>
  );
}
