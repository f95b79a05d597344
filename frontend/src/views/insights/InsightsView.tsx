// The insights tab in its three scopes: the period with back and next, the time clock and timer
// (personal), figures, grouping bars, working days, the listed segments and the exports.
import { ChevronLeft, ChevronRight, Clock3, Coffee, LogIn, LogOut, Play, Receipt, Share2, Square } from "lucide-react";
import { startTransition, useEffect, useMemo, useState } from "react";

import { IconButton, useNow } from "../../frame/primitives/primitives";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { useAppState, type AppState } from "../../state/store";
import { exportLocale, exportName } from "../../model/time/export";
import type { ExportFormat } from "../../model/time/exportFile";
import { runExport } from "../../model/time/exportJob";
import { warmTimeFigures } from "../../model/time/warm";
import { periodOf, stepPeriod, type Group, type Grouping, type Period, type PeriodKind } from "../../model/time/insights";
import { figuresOf, narrowed, type FigureAsk, type Figures, type Narrowing } from "../../model/time/figures";
import { breakRegion } from "../../model/time/days";
import { mayBill } from "../../model/time/ops";
import { clockInOp, clockOutOp, pauseOp, startActivityOp, stopActivityOp } from "../../model/time/ops";
import { timeBarShown } from "../../model/time/shown";
import { setCompanySettingOp, setPersonalSettingOp } from "../../model/projects/ops";
import { setupOf } from "../../model/projects/records";
import { prefs, usePref } from "../../frame/prefs";
import { activitiesOf, billingOf, BREAK_RULES, dayState, localDay, reachOf, runningOf, sharingOf, type Activity, type SegmentFilter } from "../../model/time/records";
import { Comparison, Meter } from "./Compare";
import type { ViewProps } from "../props";
import { act, download } from "../contacts/actions";
import { clockLabel as clock, dayLabel, decimal as num, money } from "./dates";
import { Segments, type Focus } from "./Segments";
import { BudgetEditor } from "./Billing";
import { Filters, History, Inbox, ProjectChoice, UtilisationTable } from "./Parts";
import "./insights.css";
import "./texts";
import { extent } from "../../frame/lists";

const TYPES = { csv: "text/csv", json: "application/json", xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" };
const KINDS: PeriodKind[] = ["week", "month", "quarter", "year", "all"];
const GROUPINGS: Grouping[] = ["project", "person", "task", "status", "service", "billable", "billing"];

// hours with their sign as shown (one decimal), "−" for a deficit and none for a shown zero
const shownHours = (h: number) => Math.round(h * 10) / 10;
const signed = (h: number) => {
  const r = shownHours(h);
  return `${r < 0 ? "−" : r > 0 ? "+" : "±"}${t("iv.h", { value: num(Math.abs(r)) })}`;
};

function breakRulesText(s: AppState): string {
  const { region, custom } = breakRegion(s);
  const rules = region === "none" ? [] : region === "custom" ? (custom?.length ? custom : BREAK_RULES.DE) : BREAK_RULES[region];
  return rules.map((r) => t("iv.breakRule", { hours: num(r.overHours, r.overHours % 1 ? 1 : 0), minutes: r.minutes })).join(", ");
}

function periodLabel(p: Period): string {
  if (p.kind === "month") return p.from.toLocaleDateString(currentLocaleTag(), { month: "long", year: "numeric" });
  if (p.kind === "quarter") return `Q${Math.floor(p.from.getMonth() / 3) + 1} ${p.from.getFullYear()}`;
  if (p.kind === "year") return String(p.from.getFullYear());
  return `${dayLabel(p.from)} – ${dayLabel(new Date(p.to.getTime() - 86_400_000))}`;
}

function groupLabel(s: AppState, by: Grouping, key: string): string {
  if (by === "project") return key ? String(s.doraduza.find((p) => p.id === key)?.name ?? t("iv.deletedProject")) : t("iv.unassigned");
  if (by === "person") return String(s.people.find((p) => p.id === key)?.name ?? t("iv.others"));
  if (by === "task") {
    const [pid, tid] = key.split("/");
    const pn = pid ? String(s.doraduza.find((p) => p.id === pid)?.name ?? "") : t("iv.unassigned");
    return tid ? `${pn} · ${String(s.tasks.find((x) => x.id === tid)?.title ?? "")}` : `${pn} · ${t("iv.noTask")}`;
  }
  if (by === "status") return key ? String(s.buckets.find((b) => b.id === key)?.name ?? key) : t("iv.noTask");
  if (by === "service") return key ? String(billingOf(s).serviceTypes.find((x) => x.id === key)?.name ?? key) : t("iv.f.noService");
  if (by === "billable") return t(key === "true" ? "iv.billable" : "iv.notBillable");
  return t(key === "billed" ? "iv.billed" : "iv.open");
}

function Clock({ s, now }: { s: AppState; now: Date }) {
  const state = dayState(s, s.me, now);
  const running = runningOf(s, s.me);
  const memory = s.timerMemory as { projectId?: string } | null;
  const projects = s.doraduza.filter((p) => !p.archived);
  const [projectId, setProjectId] = useState(running?.projectId || memory?.projectId || String(projects[0]?.id ?? ""));
  return (
    <section className="iv-clock" aria-label={t("iv.clock")}>
      <span className={`iv-state ${state}`} data-testid="iv-state">
        {t(`iv.state.${state}`)}
      </span>
      {state === "working" ? (
        <>
          <button className="btn" onClick={() => act(pauseOp, {})} data-testid="iv-pause">
            <Coffee size={14} /> {t("iv.pause")}
          </button>
          <button className="btn" onClick={() => act(clockOutOp, {})} data-testid="iv-out">
            <LogOut size={14} /> {t("iv.clockOut")}
          </button>
        </>
      ) : (
        <button className="btn primary" onClick={() => act(clockInOp, {})} data-testid="iv-in">
          <LogIn size={14} /> {t("iv.clockIn")}
        </button>
      )}
      <span className="spacer" />
      <ProjectChoice label={t("iv.project")} value={projectId} projects={projects} onChange={setProjectId} />
      {running ? (
        <button className="btn" onClick={() => act(stopActivityOp, {})} data-testid="iv-stop">
          <Square size={14} /> {t("iv.stop")} · {clock(running.start)}
        </button>
      ) : (
        <button className="btn" disabled={!projectId} onClick={() => act(startActivityOp, { projectId })} data-testid="iv-start">
          <Play size={14} /> {t("iv.start")}
        </button>
      )}
    </section>
  );
}

// The personal page while the time clock is off: the company's module, else the user's own clock.
function ClockOff({ s }: { s: AppState }) {
  const modules = setupOf(s).modules as Record<string, unknown> | string[] | undefined;
  const companyOff = Array.isArray(modules) ? !modules.includes("time") : !!modules && "time" in modules && !modules.time;
  const turnOn = () => {
    if (companyOff) act(setCompanySettingOp, { field: "modules", value: Array.isArray(modules) ? [...modules, "time"] : { ...(modules ?? {}), time: true }, name: t("iv.clock") });
    else act(setPersonalSettingOp, { field: "timeClock", value: { on: true }, name: t("iv.clock") });
  };
  return (
    <div className="iv-view iv-off" data-testid="insights">
      <p data-testid="iv-clock-off">{t("iv.clockOff")}</p>
      <button className="btn primary" onClick={turnOn} data-testid="iv-clock-on">
        {t("iv.clockOn")}
      </button>
    </div>
  );
}

function Figure({ label, value, sub, warn }: { label: string; value: string; sub?: string; warn?: boolean }) {
  return (
    <div className={`iv-figure${warn ? " warn" : ""}`}>
      <span className="hint">{label}</span>
      <strong>{value}</strong>
      {sub && <span className="hint">{sub}</span>}
    </div>
  );
}

// The figures of the page, worked out in slices after each change of what they read; the last
// ones stay shown while newer ones are worked out, and none of another page are shown. Figures of
// another period, grouping, filter or reach are another set of bins and bars: shown, but not
// `settled`, so nothing opens what they no longer stand for.
function useFigures(s: AppState, ask: FigureAsk, page: string): { figures: Figures | null; settled: boolean } {
  const [held, setHeld] = useState<{ page: string; frame: string; figures: Figures } | null>(null);
  const f = ask.filter;
  const frame = JSON.stringify([ask.period.from.getTime(), ask.period.to.getTime(), ask.by, ask.reach, ask.locale, f.personId, f.projectId, f.serviceTypeId, f.billable, f.billed]);
  useEffect(() => {
    let stop = false;
    // drawn as a transition: in slices that yield to input, not in one task after the figures
    void figuresOf(s, ask, { cancelled: () => stop }).then((figures) => {
      if (figures && !stop) startTransition(() => setHeld({ page, frame, figures }));
    });
    return () => void (stop = true);
    // the records the figures read, and the ask by value
  }, [s.activities, s.work, s.setup, s.doraduza, s.people, s.templates, s.tasks, s.buckets, s.events, s.personalSetup, s.mailboxes, s.me, page, ask.period.from.getTime(), ask.period.to.getTime(), ask.by, ask.reach, ask.now.getTime(), ask.locale, f.personId, f.projectId, f.serviceTypeId, f.billable, f.billed]);
  return held?.page === page ? { figures: held.figures, settled: held.frame === frame } : { figures: null, settled: false };
}

// The earliest start of the segments (of a project), kept per list of segments: a scan of every
// segment that a change of view would otherwise repeat.
const firstStarts = new WeakMap<readonly Activity[], Map<string, string | null>>();
function firstStart(list: readonly Activity[], projectId: string | null | undefined): string | null {
  let known = firstStarts.get(list);
  if (!known) firstStarts.set(list, (known = new Map()));
  const key = projectId ?? "";
  let m = known.get(key);
  if (m !== undefined) return m;
  m = null;
  for (const a of list) if ((!projectId || a.projectId === projectId) && (m === null || a.start < m)) m = a.start;
  known.set(key, m);
  return m;
}

export default function InsightsView({ scope, projectId }: ViewProps) {
  const s = useAppState();
  useEffect(() => void warmTimeFigures(s), [s.activities, s.setup, s.doraduza]);
  const place = projectId ? "project" : scope;
  const now = useNow(30_000);
  // the period's kind and the grouping are kept per scope
  const kept = usePref<{ kind?: PeriodKind } | null>(`tolvenar:insights-range-${place}`, null);
  const keptBy = usePref<{ by?: Grouping } | null>(`tolvenar:insights-by-${place}`, null);
  const kind: PeriodKind = kept?.kind && KINDS.includes(kept.kind) ? kept.kind : projectId ? "all" : "month";
  const setKind = (k: PeriodKind) => prefs().set(`tolvenar:insights-range-${place}`, { kind: k });
  const [anchor, setAnchor] = useState<Period | null>(null);
  const byDefault: Grouping = place === "project" ? "task" : "project";
  const by: Grouping = keptBy?.by && GROUPINGS.includes(keptBy.by) ? keptBy.by : byDefault;
  const setBy = (g: Grouping) => prefs().set(`tolvenar:insights-by-${place}`, { by: g });
  const [focusAsk, setFocus] = useState<(Narrowing & { label: string }) | null>(null);
  const first = useMemo(() => firstStart(activitiesOf(s), projectId), [s.activities, projectId]);
  const period = anchor && anchor.kind === kind ? anchor : periodOf(kind, now, first ? new Date(first) : undefined);
  const reach = reachOf(s, s.me, place, projectId);
  const currency = String((s.setup as { currency?: string } | undefined)?.currency ?? "EUR");

  const [filter, setFilter] = useState<SegmentFilter>({});
  const shownBy = by === "person" && reach !== "people" ? "project" : by;
  const [allGroups, setAllGroups] = useState(false);
  const locale = currentLocaleTag();
  const { figures: fig, settled } = useFigures(s, { place, me: s.me, projectId, period, filter, by: shownBy, reach, now, locale, weekLabel: (n: number) => t("iv.week", { value: n }) }, `${place}/${projectId ?? ""}`);
  const listed = fig?.listed ?? [];
  const everyGroup = fig?.groups ?? [];
  const groups = allGroups ? everyGroup : everyGroup.slice(0, 8);
  // a bar, a bin, a day, a project or a person opens the listed segments it stands for, found in
  // the figures of the moment (an edit's new figures keep the narrowing)
  const focus = useMemo<Focus | null>(() => (fig && focusAsk ? { label: focusAsk.label, at: narrowed(fig, focusAsk) } : null), [fig, focusAsk]);
  const openGroup = (g: Group) => setFocus({ label: groupLabel(s, shownBy, g.key), kind: "group", key: g.key });
  const openSpan = (label: string, from: Date, to: Date) => setFocus({ label, kind: "span", from: from.getTime(), to: to.getTime() });
  const openDay = (day: string) => {
    const d = new Date(`${day}T12:00:00`);
    openSpan(dayLabel(d), new Date(d.getFullYear(), d.getMonth(), d.getDate()), new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1));
  };
  const max = Math.max(1e-9, extent(groups.map((g) => g.hours))?.[1] ?? 0);

  // the file is written in a worker; one export at a time, a second click meanwhile is ignored
  const [exporting, setExporting] = useState(false);
  const exportAs = async (format: ExportFormat) => {
    if (exporting) return;
    if (!listed.some((a) => a.end)) return toast(t("tm.noSegments"));
    const from = localDay(period.from);
    const to = localDay(new Date(period.to.getTime() - 1));
    const name = exportName(projectId ? String(s.doraduza.find((p) => p.id === projectId)?.name ?? "") : String(s.people.find((p) => p.id === s.me)?.name ?? s.company.name), from, to);
    setExporting(true);
    try {
      const bytes = await runExport(s, listed, { format, locale: exportLocale(), now: now.getTime(), from, to, filter: projectId ? { projectId } : {} });
      await download(`${name}.${format}`, bytes, TYPES[format]);
    } catch (e) {
      toast(t("cv.saveFailed", { error: e instanceof Error ? e.message : String(e) }));
    } finally {
      setExporting(false);
    }
  };

  // the lower parts come a frame after the figures, so no one task lays out the whole page
  const [stage, setStage] = useState(0);
  useEffect(() => {
    if (!fig) return setStage(0);
    if (stage >= 2) return;
    const frame = requestAnimationFrame(() => setTimeout(() => startTransition(() => setStage((n) => n + 1))));
    return () => cancelAnimationFrame(frame);
  }, [fig, stage]);
  const totals = fig?.totals;
  const summary = fig?.summary;
  const worked = (summary?.workedMin ?? 0) / 60;
  const short = summary?.shortBreakDays ?? 0;
  const shownDays = (fig?.days ?? []).filter((d) => d.workedMin > 0 || d.holiday !== undefined || d.absence !== undefined || d.targetMin > 0).reverse();
  const project = projectId ? s.doraduza.find((p) => p.id === projectId) : undefined;
  const projectFigures = fig?.project ?? null;
  const use = projectFigures?.use ?? null;
  const sharing = sharingOf(s);
  const allowedBy = sharing.allowedBy ? String(s.people.find((p) => p.id === sharing.allowedBy)?.name ?? sharing.allowedBy) : "";

  if (place === "personal" && !timeBarShown(s)) return <ClockOff s={s} />;

  return (
    <div className="iv-view" data-testid="insights" aria-busy={!settled}>
      <div className="iv-tools">
        <IconButton label={t("iv.back")} onClick={() => setAnchor(stepPeriod(period, -1))} disabled={kind === "all"}>
          <ChevronLeft size={16} />
        </IconButton>
        <strong className="iv-period" data-testid="iv-period">
          {periodLabel(period)}
        </strong>
        <IconButton label={t("iv.next")} onClick={() => setAnchor(stepPeriod(period, 1))} disabled={kind === "all"}>
          <ChevronRight size={16} />
        </IconButton>
        <select aria-label={t("iv.periodKind")} value={kind} onChange={(e) => (setKind(e.target.value as PeriodKind), setAnchor(null), setFocus(null))}>
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`iv.kind.${k}`)}
            </option>
          ))}
        </select>
        <select aria-label={t("iv.groupBy")} value={by} onChange={(e) => (setBy(e.target.value as Grouping), setFocus(null))}>
          {GROUPINGS.filter((g) => g !== "person" || reach === "people").map((g) => (
            <option key={g} value={g}>
              {t(`iv.by.${g}`)}
            </option>
          ))}
        </select>
        <span className="spacer" />
        <button className="btn ghost" onClick={() => openDialog({ type: "personal-setup" })} data-testid="iv-work-settings">
          <Clock3 size={14} /> {t("iv.workSettings")}
        </button>
        {mayBill(s, s.me) && (
          <>
            <button className="btn" onClick={() => openDialog({ type: "billing-settings" })} data-testid="iv-billing">
              <Receipt size={14} /> {t("iv.bill.title")}
            </button>
            <button className="btn" onClick={() => openDialog({ type: "billing-settings", section: "sharing" })} data-testid="iv-sharing">
              <Share2 size={14} /> {t("iv.sharing.title")}
            </button>
          </>
        )}
        <button className="btn" onClick={() => void exportAs("csv")} aria-busy={exporting} data-testid="iv-csv">
          {t("iv.csv")}
        </button>
        <button className="btn" onClick={() => void exportAs("xlsx")} aria-busy={exporting} data-testid="iv-xlsx">
          {t("iv.xlsx")}
        </button>
        <button className="btn" onClick={() => void exportAs("json")} aria-busy={exporting} data-testid="iv-json">
          {t("iv.json")}
        </button>
      </div>
      <Filters s={s} filter={filter} onChange={setFilter} people={reach === "people"} />
      {place === "personal" && <Clock s={s} now={now} />}
      {place !== "personal" && reach === "own" && (
        <p className="hint iv-note" data-testid="iv-note">
          {t("iv.onlyOwn")}
          {place === "company" && mayBill(s, s.me) && (
            <button className="btn ghost" onClick={() => openDialog({ type: "billing-settings", section: "sharing" })}>
              {t("iv.sharingSettings")}
            </button>
          )}
        </p>
      )}
      {place === "company" && reach !== "own" && (
        <p className="hint iv-note" data-testid="iv-note">
          {t(reach === "people" ? "iv.sharing.people" : "iv.sharing.totals")}
          {sharing.allowedAt && ` · ${t("iv.sharing.allowed", { name: allowedBy, day: dayLabel(new Date(sharing.allowedAt)) })}`}
          {sharing.basis && ` · ${t("iv.sharing.basis", { basis: sharing.basis })}`}
        </p>
      )}
      {!fig || !totals || !summary ? (
        <p className="hint" role="status" data-testid="iv-computing">
          {t("iv.computing")}
        </p>
      ) : (
        <>
          <div className="iv-figures" data-testid="iv-figures">
            {place === "personal" ? (
              <>
                <Figure label={t("iv.fig.worked")} value={t("iv.h", { value: num(worked) })} sub={t("iv.fig.target", { value: num(summary.targetMin / 60) })} />
                <Figure label={t("iv.fig.balance")} value={signed(summary.balanceMin / 60)} sub={t("iv.fig.days", { count: summary.workingDays })} warn={summary.balanceMin < -60} />
                <Figure label={t("iv.fig.assigned")} value={`${num(worked ? Math.min(100, ((totals.hours - totals.unassignedHours) / worked) * 100) : 0, 0)} %`} sub={t("iv.fig.without", { value: num(totals.unassignedHours) })} />
                <Figure label={t("iv.fig.billable")} value={t("iv.h", { value: num(totals.billableHours) })} sub={money(totals.amount, currency)} />
                <Figure label={t("iv.fig.break")} value={t("iv.min", { value: num(summary.avgPauseMin, 0) })} sub={t("iv.fig.short", { count: short })} warn={short > 0} />
              </>
            ) : (
              <>
                <Figure label={t("iv.fig.hours")} value={t("iv.h", { value: num(totals.hours) })} sub={t("iv.fig.segments", { count: totals.count })} />
                <Figure label={t("iv.fig.billableShare")} value={`${num(totals.hours ? (totals.billableHours / totals.hours) * 100 : 0, 0)} %`} />
                <Figure label={t("iv.fig.amount")} value={money(totals.amount, currency)} sub={t("iv.fig.cost", { value: money(totals.cost, currency) })} />
                <Figure label={t("iv.fig.unbilled")} value={money(totals.openAmount, currency)} sub={t("iv.h", { value: num(totals.openBillableHours) })} />
                {place === "company" && <Figure label={t("iv.fig.unassigned")} value={t("iv.h", { value: num(totals.unassignedHours) })} warn={totals.unassignedHours > 1} />}
                {project && projectFigures && (
                  <>
                    <Figure label={t("iv.fig.allTime")} value={t("iv.h", { value: num(projectFigures.hours) })} sub={projectFigures.budgetHours ? t("iv.fig.ofBudget", { value: num(projectFigures.budgetHours) }) : undefined} />
                    <div className={`iv-figure${use !== null && use >= 0.8 ? " warn" : ""}`} data-testid="iv-budget">
                      <span className="hint">{t("iv.fig.budget")}</span>
                      <strong>{use === null ? "–" : `${num(use * 100, 0)} %`}</strong>
                      {use !== null && <Meter use={use} />}
                      {use !== null && use > 1 && <span className="hint">{t("iv.over")}</span>}
                    </div>
                    <Figure label={t("iv.fig.tasks")} value={t("iv.fig.tasksOpen", { count: projectFigures.open })} sub={t("iv.fig.tasksDone", { count: projectFigures.done })} />
                  </>
                )}
              </>
            )}
          </div>
          <History history={fig.history} settled={settled} personal={place === "personal"} label={(k) => groupLabel(s, shownBy, k)} onBin={(b) => openSpan(b.label, b.from, b.to)} />
          <section className="iv-groups" aria-label={t("iv.groupBy")}>
            {groups.length === 0 && <p className="hint">{t("tm.noSegments")}</p>}
            {groups.map((g) => (
              <button type="button" key={g.key} className="iv-bar" data-testid="iv-bar" onClick={() => openGroup(g)}>
                <span className="truncate">{groupLabel(s, shownBy, g.key)}</span>
                <span className="iv-track">
                  <span className="iv-fill" style={{ width: `${(g.hours / max) * 100}%` }} />
                </span>
                <span className="hint">{t("iv.h", { value: num(g.hours) })}</span>
              </button>
            ))}
            {!allGroups && everyGroup.length > 8 && (
              <button className="btn ghost" onClick={() => setAllGroups(true)} data-testid="iv-groups-all">
                {t("iv.groupsAll", { count: everyGroup.length })}
              </button>
            )}
          </section>
          {place === "personal" && shownDays.length > 0 && (
            <table className="iv-days" data-testid="iv-days">
              <thead>
                <tr>
                  {["day", "start", "end", "break", "actual", "balance"].map((c) => (
                    <th key={c}>{t(`iv.col.${c}`)}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {shownDays.map((d) => (
                  <tr key={d.day} className={d.shortBreak ? "warn" : undefined} onClick={() => openDay(d.day)} data-testid="iv-dayrow">
                    <td>
                      {dayLabel(new Date(`${d.day}T12:00:00`))}
                      {(d.holiday ?? d.absence) && <span className="hint"> · {d.holiday ?? d.absence}</span>}
                    </td>
                    <td>{clock(d.start)}</td>
                    <td>{clock(d.end)}</td>
                    <td title={d.shortBreak ? t("iv.shortBreakRules", { rules: breakRulesText(s) }) : undefined}>{t("iv.min", { value: num(d.pauseMin, 0) })}</td>
                    <td>{t("iv.h", { value: num(d.workedMin / 60) })}</td>
                    <td className={shownHours(d.balanceMin / 60) < 0 ? "neg" : undefined}>{signed(d.balanceMin / 60)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {place === "personal" && <Inbox s={s} segments={listed} />}
          {place === "project" && projectId && projectFigures && <BudgetEditor s={s} projectId={projectId} usage={projectFigures.byService} currency={currency} />}
          {stage >= 1 && place === "company" && <Comparison rows={fig.comparison} currency={currency} onOpen={(id, label) => setFocus({ label, kind: "project", key: id })} />}
          {stage >= 2 && place === "company" && reach === "people" && <UtilisationTable s={s} rows={fig.utilisation} onPerson={(id, name) => setFocus({ label: name, kind: "person", key: id })} />}
          {stage >= 2 && <Segments s={s} listed={listed} days={fig.listedDays} hours={fig.listedHours} hidden={fig.hidden} focus={focus} onFocus={() => setFocus(null)} />}
        </>
      )}
    </div>
  );
}
