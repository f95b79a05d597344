// Tables: CSV and TSV (delimiter from the first line) and workbooks, read in the decode worker;
// sheet tabs, the first row kept in view, rows drawn only where the list is scrolled.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { NoPreview, OverBudget, openSession, type Reason } from "./budget";
import { TABLE_ROWS, cellOf, decodeText, delimiterOf, parseCsv, rowCount, tableWidth, type PackedTable, type Table } from "./decoders";
import { refuseOverfull } from "./declared";
import { CAPS, CSV_HEAD } from "./kinds";
import { readAll, readInOne, readOwnRange, readStart, TooLarge } from "./source";
import type { SheetIndex } from "./workbook";
import { WINDOW_ROWS } from "./workbook";
import type { KindProps } from "./kind";
import { useSession } from "./useLoaded";

const FIRST_ROWS = 200;
// windows of rows the page keeps beside the first one
const KEEP_WINDOWS = 40;

// The first screen of a CSV from the bytes already read, before the whole file is parsed.
function firstRows(head: Uint8Array, complete: boolean, ext: string): string[][] {
  const { text } = decodeText(head, !complete);
  const nl = text.search(/\r?\n/);
  const { rows } = parseCsv(text, delimiterOf(nl < 0 ? text : text.slice(0, nl), ext), FIRST_ROWS);
  return complete || rows.length < 2 ? rows : rows.slice(0, -1);
}

interface Opened {
  names: string[];
  sheet?: number;
  /** Which opening of a sheet this is (the worker counts them). */
  opening?: number;
  index: SheetIndex;
  rows: PackedTable;
  /** All rows are known; a table read whole leaves it out. */
  done?: boolean;
}

// What the worker tells of a sheet while it reads the rest of it.
interface Grown {
  opening: number;
  index?: SheetIndex;
  done?: boolean;
  failed?: { budget?: Reason; error?: string };
}

interface Shown {
  names: string[];
  sheet: number;
  opening: number;
  index: SheetIndex;
  /** All rows are known (the count is final). */
  known: boolean;
  windows: Map<number, PackedTable>;
}

// The table stays in its worker, which answers for the rows in view: the page holds a few windows
// of rows, and the worker ends when the file is left. A large workbook is read by ranges as the
// worker needs them; its rows show while the rest of the sheet is still read.
export default function SheetView({ file, head, ext, fail }: KindProps) {
  const csv = ext === "csv" || ext === "tsv";
  const size = file.size ?? file.bytes?.length ?? 0;
  const [early] = useState(() => (csv ? firstRows(head, head.length >= size, ext) : null));
  const [shown, setShown] = useState<Shown | null>(null);
  const pending = useRef(new Set<string>());
  // the latest told of an opening, which may come before the opening's answer
  const told = useRef<Grown | null>(null);
  const withTold = (v: Shown): Shown => {
    const g = told.current;
    return g && g.opening === v.opening && g.index ? { ...v, index: g.index, known: Boolean(g.done) } : v;
  };
  const opened = (o: Opened, sheet = o.sheet ?? 0): Shown =>
    withTold({ names: o.names, sheet, opening: o.opening ?? 0, index: o.index, known: o.done ?? true, windows: new Map([[0, o.rows]]) });
  const grown = (g: Grown) => {
    if (g.failed) return fail(g.failed.budget ? new OverBudget(g.failed.budget) : new NoPreview(g.failed.error));
    told.current = g;
    setShown((v) => (v && v.opening === g.opening ? withTold(v) : v));
  };
  // The rest of a sheet read by ranges is read once its first rows are up: read meanwhile, its
  // pieces are taken in on the page's thread while it lays the first rows out.
  const firstUp = useRef<{ up: Promise<void>; release: () => void } | null>(null);
  useEffect(() => {
    if (shown) firstUp.current?.release();
  }, [shown]);
  const session = useSession<Opened>(
    async (live, signal) => {
      setShown(null);
      pending.current.clear();
      told.current = null;
      firstUp.current = null;
      if (csv) {
        const { bytes, more } = await readStart(file, CSV_HEAD, signal);
        return live() ? openSession<Opened>("table", bytes, { ext, more }) : null;
      }
      const onPart = (g: Grown) => live() && grown(g);
      // a workbook of more parts than its reader takes is refused from its tail, before it is read
      await refuseOverfull(file, head, "pv.docEntries");
      if (readInOne(file)) {
        const bytes = await readAll(file, CAPS.sheet, signal);
        return live() ? openSession<Opened, Grown>("book", bytes, {}, onPart) : null;
      }
      if (size > CAPS.sheet) throw new TooLarge();
      const read = async (at: number, length: number) => {
        await firstUp.current?.up;
        return readOwnRange(file, at, length);
      };
      return openSession<Opened, Grown>("book", new Uint8Array(0), { size }, onPart, undefined, read);
    },
    (o) => {
      // what the reader asks for from here on waits for the first rows to be up
      let release = () => {};
      const up = new Promise<void>((done) => (release = done));
      firstUp.current = { up, release };
      setShown(opened(o));
    },
    fail,
    [file.key],
  );

  const want = (from: number, to: number) => {
    const s = session.current;
    if (!s || !shown) return;
    const { opening } = shown;
    for (let w = Math.floor(from / WINDOW_ROWS); w * WINDOW_ROWS < to; w++) {
      const key = `${opening}:${w}`;
      // while the sheet is read, only windows of rows read whole are asked for
      if (!shown.known && (w + 1) * WINDOW_ROWS > shown.index.count) break;
      if (shown.windows.has(w) || pending.current.has(key)) continue;
      pending.current.add(key);
      s.ask<PackedTable>({ from: w * WINDOW_ROWS, to: (w + 1) * WINDOW_ROWS }).then(
        (rows) => {
          pending.current.delete(key);
          setShown((v) => {
            if (!v || v.opening !== opening) return v;
            const windows = new Map(v.windows).set(w, rows);
            // the oldest windows go, never the first (it holds the header)
            for (const k of windows.keys()) if (windows.size > KEEP_WINDOWS && k !== 0 && k !== w) windows.delete(k);
            return { ...v, windows };
          });
        },
        (e) => session.current === s && fail(e),
      );
    }
  };
  const select = (i: number) => {
    const s = session.current;
    if (!s || !shown || i === shown.sheet) return;
    s.ask<Opened>({ sheet: i }).then(
      (o) => session.current === s && setShown((v) => v && opened(o, i)),
      (e) => session.current === s && fail(e),
    );
  };
  const source = useMemo<RowSource | null>(
    () =>
      shown && {
        count: shown.index.count,
        width: shown.index.width,
        cell: (r, c) => {
          const w = shown.windows.get(Math.floor(r / WINDOW_ROWS));
          return w ? cellOf(w, r % WINDOW_ROWS, c) : "";
        },
        want,
      },
    [shown], // eslint-disable-line react-hooks/exhaustive-deps
  );
  if (!source && early) return <Grid rows={early} />;
  if (!shown || !source) return <div className="pv-status">{t("pv.loading")}</div>;
  return (
    <>
      <div className="pv-bar">
        <span className="pv-muted" data-testid="pv-sheet-rows">
          {shown.known
            ? t(shown.index.head ? "pv.headRows" : shown.index.cut ? "pv.rowsCut" : "pv.rows", { count: shown.index.count, max: TABLE_ROWS.toLocaleString(currentLocaleTag()) })
            : t("pv.loading")}
        </span>
      </div>
      <Grid key={shown.sheet} source={source} />
      {shown.names.length > 1 && (
        <div className="pv-tabs" role="tablist" aria-label={t("pv.sheet")}>
          {shown.names.map((name, i) => (
            <button key={i} role="tab" aria-selected={i === shown.sheet} onClick={() => select(i)}>
              {name}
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
  // the first frame lays out only what is in view, the rows and columns beside it come a frame later
  const [near, setNear] = useState(0);
  useEffect(() => {
    const f = requestAnimationFrame(() => setNear(overscan));
    return () => cancelAnimationFrame(f);
  }, [overscan]);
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
  const first = Math.min(count, Math.max(0, Math.floor(view.at / size) - near));
  return [first, Math.min(count, Math.ceil((view.at + view.len) / size) + near)];
}

const range = (from: number, to: number) => Array.from({ length: Math.max(0, to - from) }, (_, i) => from + i);

// Rows and columns are both drawn only where the table is scrolled: a sheet may be thousands of
// columns wide and a CSV a million rows long.
/** Rows held elsewhere: their count and width, a cell's text when its row is there, and a way to
 * ask for the rows in view. */
export interface RowSource {
  count: number;
  width: number;
  cell(row: number, col: number): string;
  want?(from: number, to: number): void;
}

export function Grid({ rows, source }: { rows?: Table; source?: RowSource }) {
  const box = useRef<HTMLDivElement>(null);
  const src = useMemo<RowSource>(() => source ?? { count: rowCount(rows!), width: tableWidth(rows!), cell: (r, c) => cellOf(rows!, r, c) }, [rows, source]);
  const cols = src.width;
  const body = Math.max(0, src.count - 1);
  const [top, bottom] = useSpan(box, body, ROW, 20, false);
  const [left, right] = useSpan(box, cols, COL, 4, true);
  // body row i is the table's row i + 1
  useEffect(() => src.want?.(top + 1, bottom + 1), [src, top, bottom]);
  const width = 48 + cols * COL;
  const shown = range(left, right);
  const cells = (r: number) => [
    <div key="lead" style={{ flex: `0 0 ${left * COL}px` }} aria-hidden />,
    ...shown.map((c) => {
      const text = src.cell(r, c);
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
