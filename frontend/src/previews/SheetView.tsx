// Tables: CSV and TSV (delimiter from the first line) and workbooks, read in the decode worker;
// sheet tabs, the first row kept in view, rows drawn only where the list is scrolled.
import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { decodeOnce } from "./budget";
import { cellOf, decodeText, delimiterOf, parseCsv, rowCount, tableWidth, type Table } from "./decoders";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

interface Sheet {
  name: string;
  rows: Table;
  cut: boolean;
}

const FIRST_ROWS = 200;

// The first screen of a CSV from the bytes already read, before the whole file is parsed.
function firstRows(head: Uint8Array, complete: boolean, ext: string): string[][] {
  const { text } = decodeText(head, !complete);
  const nl = text.search(/\r?\n/);
  const { rows } = parseCsv(text, delimiterOf(nl < 0 ? text : text.slice(0, nl), ext), FIRST_ROWS);
  return complete || rows.length < 2 ? rows : rows.slice(0, -1);
}

export default function SheetView({ file, head, ext, fail }: KindProps) {
  const csv = ext === "csv" || ext === "tsv";
  const size = file.size ?? file.bytes?.length ?? 0;
  const [early] = useState(() => (csv ? firstRows(head, head.length >= size, ext) : null));
  const sheets = useLoaded(
    async () => {
      const bytes = await readAll(file, csv ? CAPS.csv : CAPS.sheet);
      if (csv) {
        const r = await decodeOnce<{ rows: Table; cut: boolean }>("csv", bytes, { ext });
        return [{ name: file.name, rows: r.rows, cut: r.cut }];
      }
      return decodeOnce<Sheet[]>("sheet", bytes);
    },
    fail,
    [file.key],
  );
  const [tab, setTab] = useState(0);
  if (!sheets && early) return <Grid rows={early} />;
  if (!sheets) return <div className="pv-status">{t("pv.loading")}</div>;
  const sheet = sheets[Math.min(tab, sheets.length - 1)] ?? { name: "", rows: [], cut: false };
  return (
    <>
      <div className="pv-bar">
        <span className="pv-muted">{t(sheet.cut ? "pv.rowsCut" : "pv.rows", { count: rowCount(sheet.rows) })}</span>
      </div>
      <Grid key={tab} rows={sheet.rows} />
      {sheets.length > 1 && (
        <div className="pv-tabs" role="tablist" aria-label={t("pv.sheet")}>
          {sheets.map((s, i) => (
            <button key={i} role="tab" aria-selected={i === tab} onClick={() => setTab(i)}>
              {s.name}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

const ROW = 24;
const COL = 140;

// The items of one size in view of a scrolled box, `overscan` more either side. Nothing is kept
// per item, so a million rows or columns cost nothing until they are shown.
function useSpan(box: RefObject<HTMLDivElement | null>, count: number, size: number, overscan: number, across: boolean): [number, number] {
  const [view, setView] = useState({ at: 0, len: 600 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const read = () => {
      const at = across ? el.scrollLeft : el.scrollTop;
      const len = (across ? el.clientWidth : el.clientHeight) || 600;
      setView((v) => (v.at === at && v.len === len ? v : { at, len }));
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      ro.disconnect();
    };
  }, [box, across]);
  const first = Math.min(count, Math.max(0, Math.floor(view.at / size) - overscan));
  return [first, Math.min(count, Math.ceil((view.at + view.len) / size) + overscan)];
}

const range = (from: number, to: number) => Array.from({ length: Math.max(0, to - from) }, (_, i) => from + i);

// Rows and columns are both drawn only where the table is scrolled: a sheet may be thousands of
// columns wide and a CSV a million rows long.
export function Grid({ rows }: { rows: Table }) {
  const box = useRef<HTMLDivElement>(null);
  const count = rowCount(rows);
  const cols = useMemo(() => tableWidth(rows), [rows]);
  const body = Math.max(0, count - 1);
  const [top, bottom] = useSpan(box, body, ROW, 20, false);
  const [left, right] = useSpan(box, cols, COL, 4, true);
  const width = 48 + cols * COL;
  const shown = range(left, right);
  const cells = (r: number) => [
    <div key="lead" style={{ flex: `0 0 ${left * COL}px` }} aria-hidden />,
    ...shown.map((c) => {
      const text = cellOf(rows, r, c);
      return <div key={c} className="pv-cell" title={text}>{text}</div>;
    }),
  ];
  return (
    <div className="pv-scroll pv-table" ref={box} data-testid="pv-sheet">
      <div className="pv-row head" style={{ width }} role="row">
        <div className="pv-cell num">1</div>
        {cells(0)}
      </div>
      <div style={{ height: body * ROW, position: "relative", width }}>
        {range(top, bottom).map((i) => (
          <div key={i} className="pv-row" role="row" style={{ top: i * ROW, width }}>
            <div className="pv-cell num">{i + 2}</div>
            {cells(i + 1)}
          </div>
        ))}
      </div>
    </div>
  );
}
