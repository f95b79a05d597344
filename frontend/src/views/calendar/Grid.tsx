// The time grid of the day, three-day and week views: the all-day row, one lane per day with
// the overlap layout, and the pointer work (drawing drafts, moving, resizing, Alt-copying).
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as RPointerEvent } from "react";
import { flushSync } from "react-dom";

import { dayKey, holidayOn, shiftLocal, type Region } from "../../frame/dates";
import { translate as t } from "../../frame/texts/texte";
import { laneColumns } from "../../model/calendar/layers";
import { hourWindow, INDENT_PX, layoutLane, MIN_COLUMN_PX, snap, type Block } from "../../model/calendar/records";
import { blockRows, dragTarget, drawnDraft, fitTitle, fmtDay, fmtTime, inAllDayRow, onDay, type BlockDrag, type Draft } from "./entries";

const MIN = 60_000;
// a length of minutes in the grid's hour height
const atMinutes = (m: number) => `calc(${m / 60} * var(--cv-hour))`;
// the least minutes and the pixels a block's time and first title line take at its top
const LABEL_MIN = 30;
const LABEL_PX = 32;
// a block's title lines (12 px at 1.25) and what its padding and time line take above them
const TITLE_LINE_PX = 15;
const ABOVE_TITLE_PX = 4 + 13.75;
// the title lines a block of these minutes has room for
const titleLines = (minutes: number, hourPx: number) => Math.max(1, Math.floor(((minutes * hourPx) / 60 - 1 - ABOVE_TITLE_PX + 1) / TITLE_LINE_PX));
// the width of a title's text in the blocks' font, measured once per text
const measured = new Map<string, number>();
let pen: CanvasRenderingContext2D | null | undefined;
function titleWidth(text: string): number {
  let w = measured.get(text);
  if (w !== undefined) return w;
  if (pen === undefined) {
    pen = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
    if (pen) pen.font = `500 12px ${getComputedStyle(document.body).fontFamily}`;
  }
  w = pen ? pen.measureText(text).width : text.length * 6.5;
  if (measured.size > 20_000) measured.clear();
  measured.set(text, w);
  return w;
}
const titleOf = (b: Block) => b.title || (b.kind === "work" ? t("cv.kind.work") : t("cv.kind.activity"));
const DRAG_PX = 3;
const LONG_PRESS_MS = 450;
const TOUCH_SLOP = 8;
const EDGE = 40;
// a new grid (or a new set of lanes) draws its blocks this many a frame: laying out a busy
// week's hundreds at once held the page for longer than a frame
const BLOCKS_PER_FRAME = 40;

type Placed = { key: string; col: number; span: number; cols: number; indent: number; base: number; tight: boolean; short: boolean; covered: boolean; width: number; fit: ReturnType<typeof fitTitle> | null };
interface LaneActs {
  begin: (e: RPointerEvent, d: Drag) => void;
}

export interface GridProps {
  days: string[];
  // per-person lanes: each day split into one lane per person (the same people every day)
  people?: { id: string; name: string }[];
  blocks: Block[];
  colorOf: (b: Block) => string;
  work: { start: string; end: string };
  region: Region | null;
  ownerId: string;
  draft: Draft | null;
  onDraft: (d: Draft) => void;
  onOpen: (b: Block) => void;
  // the block's new start and end (instants), worked out on the local wall clock
  onMove: (b: Block, start: number, end: number, copy: boolean) => void;
  // the width the view expects the grid to take, until a grid was measured
  widthHint?: number;
  // an event dragged out of the grid: the workspace's drag goes on from this point
  onOut?: (b: Block, at: { x: number; y: number; pointerId: number }) => void;
}

// the grid's last measured sizes, which the next grid starts from: a grid drawn at another size
// is drawn again as soon as its size is known
// (the first guesses the window less the bars above and below the grid)
const laidOut = { height: typeof window === "undefined" ? null : Math.max(200, window.innerHeight - 248), width: null as number | null };
// the hours' column left of the lanes
const GUTTER_PX = 52;

type Drag = { kind: "draw"; day: string; personId: string | null; from: number; to: number; moved: boolean } | (BlockDrag & { x0: number; y0: number; moved: boolean; copy: boolean });

export function Grid(p: GridProps) {
  const root = useRef<HTMLDivElement>(null);
  const captured = useRef<{ el: HTMLElement; id: number } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const lanes = useRef<HTMLDivElement>(null);
  // the sizes last measured: the hour height reaches the drawing through a style variable, set as
  // soon as it is measured, so the grid is drawn again only when the blocks' places or kinds change
  const sizes = useRef({ height: laidOut.height, width: laidOut.width ?? p.widthHint ?? 1040 });
  const [, redraw] = useState(0);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const start = useRef<{ x: number; y: number; touch: boolean; at: number; timer?: number; armed: boolean } | null>(null);
  const per = p.people && p.people.length > 1 ? p.people.length : 1;
  const cols = laneColumns(p.days, (p.people ?? []).map((x) => x.id), per > 1);
  const inLane = (b: Block, personId: string | null) => !personId || b.ownerIds.includes(personId);
  // each lane's share of the scroller's width (each lane has a border at its left)
  const laneWidthOf = (width: number) => Math.max(1, (width - GUTTER_PX) / cols.length - 1);
  const laneWidth = laneWidthOf(sizes.current.width);
  const win = hourWindow(p.work, sizes.current.height);
  const hourPx = win.hourPx;

  // opens scrolled to the first of the working window's hours; when the hour's height changes
  // later (the view was resized), the time at the top stays: the person may have scrolled away
  const scrolledFor = useRef<number | null>(null);
  const scrollToFirst = (w: { first: number; hourPx: number }) => {
    const el = scroller.current;
    if (!el || scrolledFor.current === w.hourPx) return;
    // a little above the hour, so its label is not cut
    el.scrollTop = scrolledFor.current === null ? Math.max(0, w.first * w.hourPx - 8) : (el.scrollTop * w.hourPx) / scrolledFor.current;
    scrolledFor.current = w.hourPx;
  };
  // not before the grid's first measuring: setting the scroll at the mount forced a layout of the
  // whole new view inside the click's task
  const measuredOnce = useRef(false);
  useEffect(() => void (measuredOnce.current && scrollToFirst(win)));

  // what the drawing's blocks depend on, for the measuring below
  const drawn = useRef<{ work: GridProps["work"]; sign: () => string; signAt: (width: number, hourPx: number) => string; same: (width: number, hourPx: number) => boolean }>(null!);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => {
      const next = { height: (laidOut.height = el.clientHeight || null), width: (laidOut.width = el.clientWidth || sizes.current.width) };
      sizes.current = next;
      const w = hourWindow(drawn.current.work, next.height);
      root.current?.style.setProperty("--cv-hour", `${w.hourPx}px`);
      // the places are worked out again only for another size than the drawing's
      if (!drawn.current.same(next.width, w.hourPx) && drawn.current.signAt(next.width, w.hourPx) !== drawn.current.sign()) flushSync(() => redraw((n) => n + 1));
      // last: setting the scroll lays the grid out, once its drawing is done
      scrollToFirst(w);
      measuredOnce.current = true;
    };
    if (typeof ResizeObserver !== "function") return measure();
    // read once the browser has laid the grid out, before that frame is painted: reading sizes
    // during the commit forced a layout of the whole new view in the same task
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const setD = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && dragRef.current) {
        start.current = null;
        setD(null);
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  const minuteAt = (clientY: number) => {
    const r = lanes.current!.getBoundingClientRect();
    return Math.max(0, Math.min(24 * 60, (clientY - r.top) / (r.height / (24 * 60))));
  };
  // across lanes an entry moves by whole days and stays with its person
  const dayIndexAt = (clientX: number) => {
    const r = lanes.current!.getBoundingClientRect();
    return Math.floor(Math.max(0, Math.min(cols.length - 1, Math.floor(((clientX - r.left) / r.width) * cols.length))) / per);
  };
  const edgeScroll = (clientY: number) => {
    const el = scroller.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (clientY < r.top + EDGE) el.scrollTop -= Math.ceil((r.top + EDGE - clientY) / 3);
    else if (clientY > r.bottom - EDGE) el.scrollTop += Math.ceil((clientY - (r.bottom - EDGE)) / 3);
  };

  const begin = (e: RPointerEvent, d: Drag) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const touch = e.pointerType === "touch";
    const s = { x: e.clientX, y: e.clientY, touch, at: Date.now(), armed: !touch, timer: undefined as number | undefined };
    if (touch) s.timer = window.setTimeout(() => (s.armed = true), LONG_PRESS_MS);
    start.current = s;
    try {
      captured.current = { el: e.currentTarget as HTMLElement, id: e.pointerId };
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    } catch {
      // a pointer the page did not see start (a made-up one) cannot be captured
    }
    setD(d);
  };

  const move = (e: RPointerEvent) => {
    const s = start.current;
    const d = dragRef.current;
    if (!s || !d) return;
    const dist = Math.hypot(e.clientX - s.x, e.clientY - s.y);
    if (s.touch && !s.armed) {
      if (dist > TOUCH_SLOP) {
        window.clearTimeout(s.timer);
        start.current = null;
        setD(null);
      }
      return;
    }
    if (!d.moved && dist < DRAG_PX) return;
    const box = root.current?.getBoundingClientRect();
    if (d.kind === "move" && d.block.kind === "event" && p.onOut && !s.touch && box && (e.clientX < box.left || e.clientX > box.right || e.clientY < box.top || e.clientY > box.bottom)) {
      // out of the grid: the block stays, the drag goes on as the workspace's
      const c = captured.current;
      try {
        if (c?.el.hasPointerCapture?.(c.id)) c.el.releasePointerCapture(c.id);
      } catch {
        // already released
      }
      start.current = null;
      setD(null);
      p.onOut(d.block, { x: e.clientX, y: e.clientY, pointerId: e.pointerId });
      return;
    }
    edgeScroll(e.clientY);
    if (d.kind === "draw") setD({ ...d, to: minuteAt(e.clientY), moved: true });
    else {
      const step = d.block.kind === "event" ? 15 : 5;
      const dy = snap((e.clientY - d.y0) / (lanes.current!.getBoundingClientRect().height / (24 * 60)), step);
      const dd = d.kind === "move" ? dayIndexAt(e.clientX) - dayIndexAt(d.x0) : 0;
      setD({ ...d, dy, dd, moved: true, copy: e.altKey && d.block.kind === "event" });
    }
  };

  const end = (e: RPointerEvent) => {
    const d = dragRef.current;
    const s = start.current;
    if (s?.timer) window.clearTimeout(s.timer);
    start.current = null;
    setD(null);
    if (!d) return;
    if (d.kind === "draw") {
      p.onDraft({ ...drawnDraft(d.day, d.from, d.to, d.moved), ownerId: d.personId ?? p.ownerId });
      return;
    }
    if (!d.moved) {
      p.onOpen(d.block);
      return;
    }
    const to = dragTarget(d);
    p.onMove(d.block, to.start, to.end, d.kind === "move" && (d.copy || e.altKey));
  };

  // what the lanes' blocks call, the same object at every drawing (a lane drawn whole is not drawn
  // again while the next ones are)
  const act = useRef<LaneActs>(null!);
  act.current = { begin };

  // each lane's entries and their places, worked out once per set of entries, lanes and lane width:
  // the grid is drawn again at its measured size and at each step of a drag
  const colsKey = cols.map((c) => `${c.day}/${c.personId}`).join(" ");
  const { allDay, laneParts } = useMemo(() => {
    const timed = p.blocks.filter((b) => !inAllDayRow(b));
    const laneParts = cols.map(({ day, personId }) => timed.filter((b) => inLane(b, personId)).map((b) => ({ b, part: onDay(b, day) })).filter((x) => x.part) as { b: Block; part: { start: number; end: number } }[]);
    return { allDay: p.blocks.filter(inAllDayRow), laneParts };
  }, [p.blocks, colsKey]); // eslint-disable-line react-hooks/exhaustive-deps
  // each block's place and how its label fits: a block starting inside the title line of another
  // would cover it; a narrow column has less padding; a block too short for
  // its time above its title shows them on one line; working time lies under the lane's entries,
  // and where one covers its start, its label runs down the strip left beside them, else a letter
  // or two of it would peek out
  const placeLane = (c: number, laneWidth: number, hourPx: number) => {
    const labelMin = Math.max(LABEL_MIN, (LABEL_PX * 60) / hourPx);
    const parts = laneParts[c];
    const day = cols[c].day;
    const partOf = new Map(parts.map((x) => [x.b.key, x]));
    return new Map(
      layoutLane(parts.map((x) => ({ key: x.b.key, ...x.part, under: x.b.kind === "work" })), laneWidth, labelMin).map((pl) => {
        const { b, part } = partOf.get(pl.key)!;
        const tight = pl.cols > 1 && ((laneWidth - pl.base * INDENT_PX) * pl.span) / pl.cols < MIN_COLUMN_PX;
        const minutes = blockRows(day, part.start, part.end).minutes;
        const short = (minutes * hourPx) / 60 - 1 < LABEL_PX;
        const covered = b.kind === "work" && parts.some((o) => o.b.kind !== "work" && o.part.start < part.start + labelMin * MIN && o.part.end > part.start);
        // the text's width: the block's less its left border, its padding and a pixel to spare
        const width = ((laneWidth - pl.base * INDENT_PX) * pl.span) / pl.cols - pl.indent * INDENT_PX - 2 - (b.kind === "activity" ? 5 : 3) - (tight ? 6 : 12) - 1;
        const fit = covered ? null : fitTitle(titleOf(b), width, short ? 1 : titleLines(minutes, hourPx), titleWidth);
        return [pl.key, { ...pl, tight, short, covered, width, fit }];
      }),
    );
  };
  const signOf = (places: ReturnType<typeof placeLane>[]) => places.map((m) => [...m.values()].map((x) => `${x.key}:${x.col},${x.span},${x.cols},${x.indent},${x.base},${+x.tight},${+x.short},${+x.covered},${x.fit?.head.length}`).join(" ")).join("|");
  // a lane's places are worked out when its first block is drawn, so a busy week's are spread over
  // the frames that draw it; a new size is compared on the lanes drawn so far (the others are
  // placed at the size they are drawn at)
  const lanePlaces = useMemo(() => new Array<ReturnType<typeof placeLane> | undefined>(laneParts.length), [laneParts, laneWidth, hourPx]);
  const placedIn = (c: number) => (lanePlaces[c] ??= placeLane(c, laneWidth, hourPx));
  const placed = () => laneParts.map((_, c) => c).filter((c) => lanePlaces[c]);
  drawn.current = {
    work: p.work,
    sign: () => signOf(placed().map((c) => lanePlaces[c]!)),
    signAt: (w, h) => signOf(placed().map((c) => placeLane(c, laneWidthOf(w), h))),
    same: (w, h) => laneWidthOf(w) === laneWidth && h === hourPx,
  };
  // the blocks drawn so far, counted across the lanes in their order; changes on lanes already
  // drawn are drawn at once
  const [drawnUpTo, setDrawnUpTo] = useState({ lanes: colsKey, blocks: BLOCKS_PER_FRAME });
  const upTo = drawnUpTo.lanes === colsKey ? drawnUpTo.blocks : BLOCKS_PER_FRAME;
  const before: number[] = [];
  let total = 0;
  for (const parts of laneParts) before.push(total), (total += parts.length);
  useEffect(() => {
    if (upTo >= total) return;
    const id = requestAnimationFrame(() => setDrawnUpTo({ lanes: colsKey, blocks: upTo + BLOCKS_PER_FRAME }));
    return () => cancelAnimationFrame(id);
  }, [upTo, total, colsKey]);
  const today = dayKey(new Date());
  const holidays = p.days.map((d) => holidayOn(d, p.region));
  const draftOn = (day: string, personId: string | null) => (p.draft && !p.draft.allDay && dayKey(new Date(p.draft.start)) === day && (!personId || p.draft.ownerId === personId) ? p.draft : null);
  const drawing = drag?.kind === "draw" && drag.moved ? drag : null;

  return (
    <div ref={root} className={`cv-grid${per > 1 ? " split" : ""}`} data-drawn={upTo >= total ? "" : undefined} style={{ ["--cv-days" as string]: cols.length, ["--cv-hour" as string]: `${hourPx}px` }}>
      <div className="cv-head">
        <div className="cv-gutter" />
        {p.days.map((d, i) => (
          <div key={d} className={`cv-dayhead${d === today ? " today" : ""}`} data-testid="cv-dayhead" style={per > 1 ? { gridColumn: `span ${per}` } : undefined}>
            <span>{fmtDay(d)}</span>
            {holidays[i] && <small className="cv-holiday" title={t("cv.holiday")}>{t(holidays[i]!.key)}</small>}
            {per > 1 && (
              <span className="cv-people" data-testid="cv-people">
                {p.people!.map((x) => (
                  <small key={x.id} className="truncate" title={x.name}>
                    {x.name}
                  </small>
                ))}
              </span>
            )}
          </div>
        ))}
      </div>
      <div className="cv-allday">
        <div className="cv-gutter cv-muted">{t("cv.allDayRow")}</div>
        {cols.map(({ day: d, personId }) => (
          <div key={`${d}/${personId}`} className="cv-allday-cell">
            {allDay
              .filter((b) => onDay(b, d) && inLane(b, personId))
              .map((b) => (
                <button key={b.key} className={`cv-chip cv-c-${p.colorOf(b)}`} onClick={() => p.onOpen(b)} data-testid="cv-block">
                  {b.title}
                </button>
              ))}
          </div>
        ))}
      </div>
      <div className="cv-scroll" ref={scroller}>
        <div className="cv-body" style={{ height: "calc(24 * var(--cv-hour))" }}>
          <div className="cv-gutter cv-hours">
            {Array.from({ length: 24 }, (_, h) => (
              <div key={h} className="cv-hour" style={{ top: `calc(${h} * var(--cv-hour))` }}>
                {h > 0 ? `${String(h).padStart(2, "0")}:00` : ""}
              </div>
            ))}
          </div>
          <div className="cv-lanes" ref={lanes} onPointerMove={move} onPointerUp={end} onPointerCancel={() => setD(null)}>
            {cols.map(({ day, personId }, c) => {
              const i = Math.floor(c / per);
              const parts = laneParts[c];
              const count = Math.min(parts.length, Math.max(0, upTo - before[c]));
              const placed = count ? placedIn(c) : null;
              const dr = draftOn(day, personId);
              return (
                <div
                  key={`${day}/${personId}`}
                  className={`cv-lane${holidays[i] ? " holiday" : ""}${per > 1 && c % per === 0 ? " first" : ""}`}
                  data-day={day}
                  data-person={personId ?? undefined}
                  data-testid="cv-lane"
                  onPointerDown={(e) => begin(e, { kind: "draw", day, personId, from: minuteAt(e.clientY), to: minuteAt(e.clientY), moved: false })}
                >
                  {placed && <LaneBlocks day={day} parts={parts} count={count} placed={placed} drag={drag} hourPx={hourPx} laneWidth={laneWidth} per={per} colorOf={p.colorOf} act={act} />}
                  {drawing && drawing.day === day && drawing.personId === personId && (
                    <div className="cv-block cv-draft" style={{ top: atMinutes(Math.min(drawing.from, drawing.to)), height: atMinutes(Math.max(15, Math.abs(drawing.to - drawing.from))) }} />
                  )}
                  {dr && (
                    <div className="cv-block cv-draft" data-testid="cv-draft" style={{ top: atMinutes(blockRows(day, dr.start, dr.end).top), height: atMinutes(blockRows(day, dr.start, dr.end).minutes) }}>
                      <span className="cv-block-time">
                        {fmtTime(dr.start)} – {fmtTime(dr.end)}
                      </span>
                    </div>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      </div>
    </div>
  );
}

// The drawn blocks of one lane; a lane whose blocks, places and the drag are unchanged is not
// drawn again while the next lanes' blocks are added.
const LaneBlocks = memo(function LaneBlocks(p: {
  day: string;
  parts: { b: Block; part: { start: number; end: number } }[];
  count: number;
  placed: Map<string, Placed>;
  drag: Drag | null;
  hourPx: number;
  laneWidth: number;
  per: number;
  colorOf: (b: Block) => string;
  act: { current: LaneActs };
}) {
  const { day, drag, hourPx, laneWidth, per } = p;
  const begin = (e: RPointerEvent, d: Drag) => p.act.current.begin(e, d);
  // the shown start and end of a block while it is dragged
  const shown = (b: Block) => {
    const d = drag;
    if (!d || d.kind === "draw" || d.block.key !== b.key || !d.moved) return { start: b.start, end: b.end };
    return dragTarget(d);
  };
  return (
    <>
      {p.parts.slice(0, p.count).map(({ b, part }) => {
        const pl = p.placed.get(b.key)!;
        const sh = shown(b);
        const moving = drag && drag.kind !== "draw" && drag.block.key === b.key && drag.moved;
        // a moved block is drawn in its own lane and slid over by whole lanes
        const rows = moving && drag.kind === "move" ? blockRows(day, shiftLocal(sh.start, -drag.dd), shiftLocal(sh.end, -drag.dd)) : blockRows(day, moving ? sh.start : part.start, moving ? sh.end : part.end);
        // the columns share what the strip beside working time leaves of the lane
        const rest = `(100% - ${pl.base * INDENT_PX}px)`;
        // a block being resized has room for other lines
        const fit = moving && !pl.covered && !pl.short ? fitTitle(titleOf(b), pl.width, titleLines(rows.minutes, hourPx), titleWidth) : pl.fit;
        return (
          <div
            key={b.key}
            className={`cv-block cv-k-${b.kind} cv-c-${p.colorOf(b)}${pl.covered ? " covered" : ""}${pl.tight ? " tight" : ""}${pl.short ? " short" : ""}${moving ? " moving" : ""}${b.event?.response === "declined" ? " declined" : ""}`}
            style={{
              top: atMinutes(rows.top),
              height: `calc(${atMinutes(rows.minutes)} - 1px)`,
              left: `calc(${(pl.base + pl.indent) * INDENT_PX}px + ${rest} * ${pl.col / pl.cols})`,
              width: `calc(${rest} * ${pl.span / pl.cols} - ${pl.indent * INDENT_PX + 2}px)`,
              transform: moving && drag.kind === "move" && drag.dd ? `translateX(${drag.dd * per * (laneWidth + 1)}px)` : undefined,
            }}
            data-testid="cv-block"
            data-id={b.ids[0]}
            onPointerDown={(e) => begin(e, { kind: "move", block: b, x0: e.clientX, y0: e.clientY, dy: 0, dd: 0, moved: false, copy: false })}
          >
            {b.kind !== "work" && <span className="cv-handle top" onPointerDown={(e) => begin(e, { kind: "top", block: b, x0: e.clientX, y0: e.clientY, dy: 0, dd: 0, moved: false, copy: false })} />}
            {!pl.covered && <span className="cv-block-time">{fmtTime(sh.start)}</span>}
            <span className="cv-block-title">
              {fit ? fit.head : titleOf(b)}
              {fit?.rest && <span className="cv-block-rest">{fit.rest}</span>}
            </span>
            {b.event?.location && <span className="cv-block-loc">{b.event.location}</span>}
            {b.kind !== "work" && !b.running && <span className="cv-handle bottom" onPointerDown={(e) => begin(e, { kind: "bottom", block: b, x0: e.clientX, y0: e.clientY, dy: 0, dd: 0, moved: false, copy: false })} />}
          </div>
        );
      })}
    </>
  );
});
