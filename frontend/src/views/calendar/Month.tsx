// The month view: 42 days, each with its events (all-day first, then by start), the day's
// activities summed per project and person, as many as fit, and the day's working time.
import { useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

import { addDays, dayKey, holidayOn, type Region } from "../../frame/dates";
import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import type { Block } from "../../model/calendar/records";
import { fmtDay, fmtHours, fmtTime, onDay } from "./entries";

const LINE_PX = 20;

interface Line {
  key: string;
  text: string;
  color: string;
  block?: Block;
}

function linesOf(s: AppState, day: string, blocks: Block[], colorOf: (b: Block) => string): { lines: Line[]; work: number } {
  const here = blocks.filter((b) => onDay(b, day));
  const events = here.filter((b) => b.kind === "event").sort((a, b) => Number(b.allDay) - Number(a.allDay) || a.start - b.start);
  const lines: Line[] = events.map((b) => ({ key: b.key, text: b.allDay ? b.title : `${fmtTime(b.start)} ${b.title}`, color: colorOf(b), block: b }));
  const sums = new Map<string, { ms: number; b: Block }>();
  let work = 0;
  for (const b of here) {
    const part = onDay(b, day)!;
    if (b.kind === "work") work += part.end - part.start;
    if (b.kind !== "activity") continue;
    const k = `${b.projectId ?? ""}|${b.ownerIds[0]}`;
    const had = sums.get(k);
    sums.set(k, { ms: (had?.ms ?? 0) + part.end - part.start, b });
  }
  for (const [k, v] of sums) {
    const project = s.doraduza.find((p) => p.id === v.b.projectId)?.name ?? t("cv.kind.activity");
    lines.push({ key: k, text: `${fmtHours(v.ms)} ${project}`, color: colorOf(v.b), block: v.b });
  }
  return { lines, work };
}

// how many entries the last month drawn fitted into a day, which the next one starts from
let laidOutFit = 3;

export function Month(p: { s: AppState; from: string; cursor: string; blocks: Block[]; colorOf: (b: Block) => string; region: Region | null; onOpen: (b: Block) => void; onDay: (day: string) => void; onDraftAt: (day: string) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(laidOutFit);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const cell = el.querySelector<HTMLElement>(".cv-mcell");
      if (cell) setFit((laidOutFit = Math.max(1, Math.floor((cell.clientHeight - 24) / LINE_PX))));
    };
    if (typeof ResizeObserver !== "function") return measure();
    // read after the browser's layout of the month, not in the commit (see the grid)
    const ro = new ResizeObserver(() => flushSync(measure));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const month = p.cursor.slice(0, 7);
  const today = dayKey(new Date());
  const days = Array.from({ length: 42 }, (_, i) => addDays(p.from, i));
  return (
    <div className="cv-month" ref={ref}>
      {days.slice(0, 7).map((d) => (
        <div key={"h" + d} className="cv-mhead">
          {fmtDay(d, { weekday: "short" })}
        </div>
      ))}
      {days.map((d) => {
        const { lines, work } = linesOf(p.s, d, p.blocks, p.colorOf);
        const holiday = holidayOn(d, p.region);
        const room = work ? fit - 1 : fit;
        const shown = lines.length > room ? lines.slice(0, Math.max(0, room - 1)) : lines;
        const more = lines.length - shown.length;
        return (
          <div key={d} className={`cv-mcell${d.slice(0, 7) !== month ? " other" : ""}${d === today ? " today" : ""}`} data-testid="cv-mcell" onDoubleClick={() => p.onDraftAt(d)}>
            <button className="cv-mday" onClick={() => p.onDay(d)}>
              {Number(d.slice(8))}
              {holiday && <small className="cv-holiday">{t(holiday.key)}</small>}
            </button>
            {shown.map((l) => (
              <button key={l.key} className={`cv-mline cv-c-${l.color}`} onClick={() => l.block && p.onOpen(l.block)} onDoubleClick={(e) => e.stopPropagation()}>
                {l.text}
              </button>
            ))}
            {more > 0 && <button className="cv-mmore" onClick={() => p.onDay(d)}>{t("cv.more", { count: more })}</button>}
            {work > 0 && <div className="cv-mwork">{t("cv.workSum", { value: fmtHours(work) })}</div>}
          </div>
        );
      })}
    </div>
  );
}
