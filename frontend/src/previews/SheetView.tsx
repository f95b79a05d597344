// Tables: CSV and TSV (delimiter from the first line) and workbooks, read in the decode worker;
// sheet tabs, the first row kept in view, rows drawn only where the list is scrolled.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useMemo, useRef, useState } from "react";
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

// Rows and columns are both drawn only where the table is scrolled: a sheet may be thousands of
// columns wide.
export function Grid({ rows }: { rows: Table }) {
  const box = useRef<HTMLDivElement>(null);
  const count = rowCount(rows);
  const cols = useMemo(() => tableWidth(rows), [rows]);
  const v = useVirtualizer({ count: Math.max(0, count - 1), getScrollElement: () => box.current, estimateSize: () => ROW, overscan: 20, initialRect: { width: 600, height: 600 } });
  const h = useVirtualizer({ horizontal: true, count: cols, getScrollElement: () => box.current, estimateSize: () => COL, overscan: 4, initialRect: { width: 600, height: 600 } });
  const shown = h.getVirtualItems();
  const width = 48 + cols * COL;
  const lead = shown.length ? shown[0].start : 0;
  const cells = (r: number) => [
    <div key="lead" style={{ flex: `0 0 ${lead}px` }} aria-hidden />,
    ...shown.map((c) => {
      const text = cellOf(rows, r, c.index);
      return <div key={c.index} className="pv-cell" title={text}>{text}</div>;
    }),
  ];
  return (
    <div className="pv-scroll pv-table" ref={box} data-testid="pv-sheet">
      <div className="pv-row head" style={{ width }} role="row">
        <div className="pv-cell num">1</div>
        {cells(0)}
      </div>
      <div style={{ height: v.getTotalSize(), position: "relative", width }}>
        {v.getVirtualItems().map((it) => (
          <div key={it.key} className="pv-row" role="row" style={{ top: it.start, width }}>
            <div className="pv-cell num">{it.index + 2}</div>
            {cells(it.index + 1)}
          </div>
        ))}
      </div>
    </div>
  );
}
