// The time bar under the main area: working time on the left (state, since when, today's total,
// break, resume, clock in and out; a clock-in left from an earlier day with its ways out), the
// current activity on the right (project › task, running time, pause, stop, resume, choose).
import { Clock, Pause, Play, Square, LogIn, LogOut, ChevronDown } from "lucide-react";
import { useMemo, useRef, type MouseEvent } from "react";

import { openMenu } from "../../frame/shared";
import { useNow } from "../../frame/primitives/primitives";
import { navigate } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp, type Op, type OpResult } from "../../state/op";
import { useAppState, type Rec } from "../../state/store";
import { BAR, barState, projectOfRec } from "../../model/time/bar";
import { dateFormat } from "../../frame/dates/format";
import "./insights.css";
import "./texts";

const hm = (min: number) => `${Math.floor(min / 60)}:${String(Math.floor(min % 60)).padStart(2, "0")}`;
// the bar is drawn again at each change of the page: a formatter made per call cost it milliseconds
const clock = (iso?: string) => (iso ? dateFormat(t("tb.locale"), { hour: "2-digit", minute: "2-digit" }).format(new Date(iso)) : "–");

function run<I, R extends OpResult>(op: Op<I, R>, input: I, done?: string): void {
  const r = runOp(op, input);
  if (!r.ok) toast(r.reason ?? op.name);
  else if (done) toast(done);
}

const MINUTE = 60_000;
// The wait until a shown minute turns: today's working time and the running activity each count
// from their own start; with nothing running, the next full minute (the day's state follows it).
export function nextTurn(starts: number[], now = Date.now()): number {
  const left = starts.map((at) => MINUTE - ((((now - at) % MINUTE) + MINUTE) % MINUTE));
  return (left.length ? Math.min(...left) : MINUTE - (now % MINUTE)) + 20;
}

export default function TimeBar() {
  const s = useAppState();
  const starts = useRef<number[]>([]);
  // drawn when what it shows turns, not on a fixed beat: a page at rest sleeps in between
  const now = useNow(() => nextTurn(starts.current));
  // it scans every work interval and segment: once per change of what it reads, not per drawing
  const b = useMemo(() => barState(s, now), [s.work, s.activities, s.me, s.timerMemory, s.setup, s.people, now]);
  const dayStart = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  starts.current = [b.state === "working" && b.since ? Math.max(dayStart, Date.parse(b.since)) : NaN, b.running ? Date.parse(b.running.start) : NaN].filter((x) => Number.isFinite(x));
  const at = (e: MouseEvent) => (e.currentTarget as HTMLElement).getBoundingClientRect();
  const project = (id?: string) => String(projectOfRec(s, id)?.name ?? t("tb.unassigned"));
  const task = (id?: string | null) => (id ? (s.tasks.find((x) => x.id === id) as Rec | undefined)?.title : undefined);
  const label = (pid?: string, tid?: string | null) => [project(pid), task(tid)].filter(Boolean).join(" › ");

  const clockOut = () => {
    const total = barState(s, new Date()).todayMin;
    run(BAR.clockOut, {}, t("shell.clockedOutTimeIsIn", { time: hm(total) }));
  };
  const forgotMenu = (e: MouseEvent) => {
    const r = at(e);
    const f = b.forgot!;
    openMenu(
      [
        { label: t("termine.clockOutAt", { time: clock(f.suggested) }), run: () => run(BAR.clockOutAt, { at: f.suggested }, t("tm.label.clockOut")) },
        { label: t("termine.clockOutNow"), run: clockOut },
        { label: t("termine.keepRunning"), run: () => undefined },
        { divider: true },
        { label: t("shell.workingTimeInTheCalendar"), run: () => navigate({ scope: "personal", projectId: null, tab: "calendar", item: null }) },
      ],
      r.left,
      r.top - 8,
    );
  };
  const chooseMenu = (e: MouseEvent) => {
    const r = at(e);
    const projects = s.doraduza.filter((p) => !p.archived).slice(0, 30);
    openMenu(
      projects.length
        ? projects.map((p) => {
            const tasks = s.tasks.filter((x) => x.projectId === p.id && !x.deleted && !x.completedAt).slice(0, 30);
            return {
              label: String(p.name),
              items: [{ label: t("tb.noTask"), run: () => run(BAR.start, { projectId: p.id }) }, ...tasks.map((x) => ({ label: String(x.title), run: () => run(BAR.start, { projectId: p.id, taskId: x.id }) }))],
            };
          })
        : [{ label: t("tb.noProjects"), disabled: true }],
      r.left,
      r.top - 8,
    );
  };

  const stateText = b.forgot
    ? t("termine.forgot", { day: dateFormat(t("tb.locale"), { weekday: "short", day: "numeric", month: "numeric" }).format(new Date(b.forgot.interval.start)), time: clock(b.forgot.interval.start) })
    : t(`tb.state.${b.state}`);
  const running = b.running;
  return (
    <footer className="timebar" aria-label={t("shell.timeTracking")} data-testid="time-bar" data-state={b.state}>
      <div className="tb-work">
        <Clock size={15} aria-hidden />
        {b.forgot ? (
          <button className="btn ghost tb-forgot" onClick={forgotMenu} data-testid="tb-forgot">
            {stateText} <ChevronDown size={14} />
          </button>
        ) : (
          <span className="tb-state" data-testid="tb-state">
            {stateText}
          </span>
        )}
        {b.since && <span className="hint">{t("shell.since", { time: clock(b.since) })}</span>}
        <span className="hint" data-testid="tb-today">
          {t("tb.today", { time: hm(b.todayMin) })}
        </span>
        {b.state === "working" && (
          <>
            <button className="btn ghost" onClick={() => run(BAR.pause, {})} data-testid="tb-pause">
              <Pause size={14} /> {t("tb.break")}
            </button>
            <button className="btn ghost" onClick={clockOut} data-testid="tb-out">
              <LogOut size={14} /> {t("tb.clockOut")}
            </button>
          </>
        )}
        {b.state === "paused" && (
          <button className="btn ghost" onClick={() => run(BAR.clockIn, {})} data-testid="tb-resume">
            <Play size={14} /> {t("tb.resume")}
          </button>
        )}
        {b.state === "out" && (
          <button className="btn ghost" onClick={() => run(BAR.clockIn, {})} data-testid="tb-in">
            <LogIn size={14} /> {t("tb.clockIn")}
          </button>
        )}
      </div>
      <div className="tb-activity">
        {running ? (
          <>
            <span className="truncate tb-current" data-testid="tb-activity">
              {label(running.projectId, running.taskId)}
            </span>
            <span className="hint">{hm((now.getTime() - Date.parse(running.start)) / 60_000)}</span>
            <button className="icon-btn" aria-label={t("tb.pauseActivity")} data-tip={t("tb.pauseActivity")} onClick={() => run(BAR.pauseActivity, {})}>
              <Pause size={14} />
            </button>
            <button className="icon-btn" aria-label={t("tb.stop")} data-tip={t("tb.stop")} onClick={() => run(BAR.stop, {})} data-testid="tb-stop">
              <Square size={14} />
            </button>
          </>
        ) : (
          b.memory?.projectId && (
            <button className="btn ghost truncate" onClick={() => run(BAR.start, { projectId: b.memory!.projectId, ...(b.memory!.taskId ? { taskId: b.memory!.taskId } : {}) })} data-testid="tb-again">
              <Play size={14} /> {label(b.memory.projectId, b.memory.taskId)}
            </button>
          )
        )}
        <button className="btn ghost" onClick={chooseMenu} data-testid="tb-choose">
          {t("shell.chooseActivity")} <ChevronDown size={14} />
        </button>
      </div>
    </footer>
  );
}
