// The calendar tab: day, three-day, week, month and agenda views over the personal, company or
// project scope, with the event page or the new entry beside them and the phone's swipe.
import { ChevronLeft, ChevronRight, PanelLeft } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";

import { addDays, dayKey, dayStart } from "../../frame/dates";
import { prefs, usePref } from "../../frame/prefs";
import { selectItem } from "../../frame/route";
import { translate as t, useLanguage } from "../../frame/texts/texte";
import { confirmAction, toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { undoThis, useAppState } from "../../state/store";
import { moveActivity, moveEvent, moveEvents, moveWork, stretchedWork } from "../../model/calendar/ops";
import { layerPeople, readLayers, readSide } from "../../model/calendar/layers";
import { useStore } from "../../frame/primitives/store";
import { blockColor, findFreeSlot, fitDays, personColors, rangeOf, regionOf, stepCursor, VIEWS, workingHours, type Block, type CalView } from "../../model/calendar/records";
import "../../model/calendar/texts";
import type { ViewProps } from "../props";
import { Agenda } from "./Agenda";
import { atTime, blocksIn, fmtTime, placeKey, rangeTitle, type Draft } from "./entries";
import { EventPage } from "./EventPage";
import { startEventDrag } from "./interop";
import { Grid } from "./Grid";
import { Month } from "./Month";
import { SidePanel } from "./SidePanel";
import { NewEntry } from "./NewEntry";
import { meetingRequests } from "./requests";
import { ActivityPage, WorkPage } from "./TimePages";
import "./texts";
import "./calendar.css";

const PHONE = "(max-width: 760px) and (pointer: coarse)";
const isPhone = () => typeof matchMedia === "function" && matchMedia(PHONE).matches;
const CURSOR_KEEP_MS = 12 * 3_600_000;
const SWIPE_PX = 64;
const SWIPE_MS = 800;
const MIN_LANE_PX = 110;
const undo = () => ({ label: t("cv.undo"), run: undoThis() });

// the view's last measured width, which the next view starts from (a view drawn at another width
// is drawn again as soon as its width is known); the first guesses the window less the sidebar
let laidOutWidth = typeof window === "undefined" ? 1000 : Math.max(400, window.innerWidth - 312);

export default function CalendarView({ scope, projectId, item }: ViewProps) {
  useLanguage();
  const s = useAppState();
  const place = { scope, projectId };
  const key = placeKey(place);
  const phone = useMemo(isPhone, []);
  const viewPref = usePref<{ v?: CalView } | null>(`cal:view:${key}`, null);
  const view: CalView = viewPref?.v && VIEWS.includes(viewPref.v) ? viewPref.v : phone ? "agenda" : "week";
  const kept = prefs().get(`cal:cursor:${key}`) as { day?: string; at?: number } | undefined;
  const [cursor, setCursorState] = useState(() => (kept?.day && Date.now() - (kept.at ?? 0) < CURSOR_KEEP_MS ? kept.day : dayKey(new Date())));
  const [draft, setDraft] = useState<Draft | null>(null);
  // the view's width, exact for each drawing; a new one draws the view again when it fits
  // another number of days
  const width = useRef(laidOutWidth);
  const [, redraw] = useState(0);
  const daysAt = useRef((w: number) => w);
  const viewRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = viewRef.current;
    if (!el) return;
    const measure = () => {
      const before = daysAt.current(width.current);
      width.current = laidOutWidth = el.clientWidth;
      if (daysAt.current(width.current) !== before) redraw((n) => n + 1);
    };
    if (typeof ResizeObserver !== "function") return measure();
    // read once the browser has laid the view out, before that frame is painted: a read during
    // each commit forced a layout of the whole view
    const ro = new ResizeObserver(() => flushSync(measure));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const swipe = useRef<{ x: number; y: number; at: number } | null>(null);
  const setCursor = (day: string) => {
    setCursorState(day);
    prefs().set(`cal:cursor:${key}`, { day, at: Date.now() });
  };
  const setView = (v: CalView) => prefs().set(`cal:view:${key}`, { v });

  const range = rangeOf(view, cursor);
  const from = dayStart(range.from);
  const to = dayStart(addDays(range.from, range.days));
  const layersRaw = usePref<unknown>(`cal:layers:${key}`, null);
  const layers = useMemo(() => readLayers(layersRaw, projectId ? "project" : scope, s.me), [layersRaw, scope, projectId, s.me]);
  const people = useMemo(() => layerPeople(s, layers), [s, layers]);
  const sideRaw = usePref<unknown>("cal:side", null);
  const side = useMemo(() => readSide(sideRaw, phone), [sideRaw, phone]);
  const lanePeople = layers.split && people.length > 1 && view !== "month" && view !== "agenda" ? people : null;
  // how many of the range's days a view of the width shows
  const daysFit = (w: number) => (view === "month" || view === "agenda" ? range.days : Math.min(range.days, Math.max(1, Math.floor((w - (side.open ? side.width + 10 : 0) - 60) / (MIN_LANE_PX * (lanePeople ? Math.min(lanePeople.length, 3) : 1))))));
  daysAt.current = daysFit;
  const blocks = useMemo(() => blocksIn(s, place, from, to, Date.now(), { ...layers, people: layers.people && people }), [s, scope, projectId, range.from, range.days, layers, people]); // eslint-disable-line react-hooks/exhaustive-deps
  const colors = useMemo(() => personColors(s, s.me), [s]);
  // several people in one lane: an entry of several is grey, else its person's colour
  const multi = !lanePeople && people.length > 1;
  const colorOf = (b: Block) => blockColor(s, b, colors, multi);
  const region = regionOf(s);
  const work = workingHours(s, s.me);
  const today = dayKey(new Date());

  const fit = daysFit(width.current);
  const gridDays = useMemo(() => {
    const all = Array.from({ length: range.days }, (_, i) => addDays(range.from, i));
    if (view === "month" || view === "agenda") return all;
    return fitDays(all, fit, (d) => blocks.some((b) => b.start < dayStart(addDays(d, 1)).getTime() && b.end > dayStart(d).getTime()), today);
  }, [range.from, range.days, view, fit, blocks, today]);

  const open = (b: Block) => {
    setDraft(null);
    if (b.kind !== "event") return selectItem(b.ids[0]);
    selectItem(b.ids.find((id) => s.events.some((e) => e.id === id && e.ownerId === s.me)) ?? b.ids[0]);
  };
  const onMove = (b: Block, startMs: number, endMs: number, copy: boolean) => {
    if (b.kind !== "event") return moveTime(b, startMs, endMs);
    const ev = b.event!;
    const start = new Date(startMs).toISOString();
    const end = new Date(endMs).toISOString();
    let r;
    if (copy) r = runOp(moveEvent, { id: ev.id, copy: true, start, end });
    // merged owners' copies share start and end, so one shift serves them all
    else if (b.ids.length > 1) r = runOp(moveEvents, { ids: b.ids, shiftMs: startMs - b.start, resizeEndMs: endMs - b.end - (startMs - b.start) });
    else r = runOp(moveEvent, { id: ev.id, start, end });
    if (!r.ok) return void (r.reason && toast(r.reason));
    toast(r.notice ?? t(copy ? "cal.label.copied" : "cal.label.moved"), undo());
    if (r.id && item && item !== r.id && item === ev.id) selectItem(r.id);
  };
  // activities and working time: a running one only moves its start; leaving the working time asks
  const moveTime = (b: Block, startMs: number, endMs: number) => {
    const start = new Date(startMs).toISOString();
    const end = b.running ? undefined : new Date(endMs).toISOString();
    const report = (r: { ok: boolean; reason?: string }, label: string) => (r.ok ? toast(label, undo()) : r.reason && toast(r.reason));
    if (b.kind === "work") return void report(runOp(moveWork, { id: b.ids[0], start, end }), t("cal.label.workMoved"));
    const grown = stretchedWork(s, b.ids[0], start, end);
    if (!grown) return void report(runOp(moveActivity, { id: b.ids[0], start, end }), t("cal.label.activityMoved"));
    confirmAction(t("cv.extend.title"), t("cv.extend.confirm"), () => report(runOp(moveActivity, { id: b.ids[0], start, end, extend: true }), t("cal.label.activityMoved")), {
      body: t("cv.extend.body", { time: fmtTime(grown.start), value: grown.end ? fmtTime(grown.end) : t("cv.running") }),
    });
  };
  // a meeting asked for elsewhere: an hour at the first slot free for all, shown on its day
  const meeting = useStore(meetingRequests);
  useEffect(() => {
    if (!meeting) return;
    meetingRequests.set(null);
    const slot = findFreeSlot(s, { people: [s.me, ...(meeting.attendeeIds ?? [])], minutes: 60, now: new Date() });
    const start = slot ? Date.parse(slot.start) : atTime(addDays(today, 1), "09:00");
    setCursor(dayKey(new Date(start)));
    selectItem(null);
    setDraft({ start, end: slot ? Date.parse(slot.end) : start + 3_600_000, ownerId: s.me, attendeeIds: meeting.attendeeIds, external: meeting.external, ...(meeting.projectId ? { projectId: meeting.projectId } : {}) });
  }, [meeting]); // eslint-disable-line react-hooks/exhaustive-deps

  const draftAt = (day: string) => {
    const a = dayStart(day);
    a.setHours(9);
    setDraft({ start: a.getTime(), end: a.getTime() + 3_600_000, ownerId: s.me });
    selectItem(null);
  };

  return (
    <div
      className="cal-view"
      data-testid="calendar-view"
      ref={viewRef}
      onTouchStart={(e) => phone && (swipe.current = { x: e.touches[0].clientX, y: e.touches[0].clientY, at: Date.now() })}
      onTouchEnd={(e) => {
        const sw = swipe.current;
        swipe.current = null;
        if (!sw || !phone || view === "month" || view === "agenda") return;
        const dx = e.changedTouches[0].clientX - sw.x;
        const dy = e.changedTouches[0].clientY - sw.y;
        if (Math.abs(dx) > SWIPE_PX && Math.abs(dx) >= 2 * Math.abs(dy) && Date.now() - sw.at <= SWIPE_MS) setCursor(stepCursor(view, cursor, dx < 0 ? 1 : -1));
      }}
    >
      <div className="cv-bar">
        <button
          className={`icon-btn${side.open ? " on" : ""}`}
          aria-label={t(side.open ? "cv.side.close" : "cv.side.open")}
          data-tip={t(side.open ? "cv.side.close" : "cv.side.open")}
          aria-expanded={side.open}
          onClick={() => prefs().set("cal:side", { ...side, open: !side.open })}
          data-testid="cv-side-toggle"
        >
          <PanelLeft size={16} />
        </button>
        <button onClick={() => setCursor(today)} data-testid="cv-today">
          {t("cv.today")}
        </button>
        <button className="icon-btn" aria-label={t("cv.prev")} onClick={() => setCursor(stepCursor(view, cursor, -1))}>
          <ChevronLeft size={16} />
        </button>
        <button className="icon-btn" aria-label={t("cv.next")} onClick={() => setCursor(stepCursor(view, cursor, 1))} data-testid="cv-next">
          <ChevronRight size={16} />
        </button>
        <h2 className="cv-range">{rangeTitle(view, range.from, range.days, cursor)}</h2>
        <div className="cv-seg" role="tablist">
          {VIEWS.map((v) => (
            <button key={v} role="tab" aria-selected={v === view} className={v === view ? "on" : ""} onClick={() => setView(v)} data-testid={`cv-view-${v}`}>
              {t(`cv.view.${v}`)}
            </button>
          ))}
        </div>
      </div>
      <div className="cv-main">
        {side.open && <SidePanel s={s} layers={layers} prefKey={`cal:layers:${key}`} project={!!projectId} side={side} colors={colors} />}
        <div className="cv-pane">
          {view === "month" ? (
            <Month s={s} from={range.from} cursor={cursor} blocks={blocks} colorOf={colorOf} region={region} onOpen={open} onDay={(d) => (setCursor(d), setView("day"))} onDraftAt={draftAt} />
          ) : view === "agenda" ? (
            <Agenda s={s} from={range.from} days={range.days} blocks={blocks} colorOf={colorOf} onOpen={open} />
          ) : (
            <Grid
              days={gridDays}
              people={lanePeople?.map((id) => ({ id, name: String(s.people.find((x) => x.id === id)?.name ?? id) }))}
              blocks={blocks}
              colorOf={colorOf}
              work={work}
              region={region}
              ownerId={s.me}
              draft={draft}
              onDraft={(d) => (selectItem(null), setDraft(d))}
              onOpen={open}
              onMove={onMove}
              onOut={(b, at) => startEventDrag(s, b, at)}
              widthHint={width.current - (side.open ? side.width + 10 : 0) - 2}
            />
          )}
        </div>
        {draft ? (
          <NewEntry key={draft.time ? "time" : "event"} draft={draft} projectId={projectId} onChange={setDraft} onClose={() => setDraft(null)} />
        ) : item?.startsWith("act-") ? (
          <ActivityPage key={item} id={item} onClose={() => selectItem(null)} />
        ) : item?.startsWith("work-") ? (
          <WorkPage key={item} id={item} onClose={() => selectItem(null)} onAssign={(d) => (selectItem(null), setDraft(d))} />
        ) : item ? (
          <EventPage key={item} id={item} onClose={() => selectItem(null)} />
        ) : null}
      </div>
    </div>
  );
}
