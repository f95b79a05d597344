// A big table's columns held at the widths they were laid out at. A table of the automatic layout
// sizes its columns by every cell it holds: a later cell that widens a column (row 1,000 after row
// 999) has the frame lay out every cell again in one task, which for a few thousand cells held the
// desktop's web view past 100 ms. Held (fixed layout, a column element per column), a later wider
// cell wraps in its column and only its own row is laid out. The widths come from the laid-out
// boxes alone; of the mail's markup only its share of the pane is kept.

/** The cells (those of nested tables too) past which a table's columns are held: the frame laid
 * out this many again in 15-25 ms, well inside a task. A table below it is left as the mail made it. */
export const HOLD_CELLS = 600;

const held = new WeakSet<HTMLTableElement>();

export const isHeld = (t: HTMLTableElement) => held.has(t);

/** The cells a table holds, those of the tables inside it too: a relayout of the table lays them all out. */
export const cellsIn = (t: HTMLTableElement) => t.getElementsByTagName("td").length + t.getElementsByTagName("th").length;

// The column elements the mail gave its table, one per column (a span repeated, a column group
// without columns as its span of columns like it), each to be copied for its column.
function mailColumns(t: HTMLTableElement): Element[] {
  const out: Element[] = [];
  const span = (e: Element) => Math.min(1000, Math.max(1, Number.parseInt(e.getAttribute("span") ?? "1", 10) || 1));
  for (const g of Array.from(t.children)) {
    if (g.tagName === "COL") for (let i = span(g); i > 0; i--) out.push(g);
    else if (g.tagName === "COLGROUP") {
      const cols = Array.from(g.children).filter((c) => c.tagName === "COL");
      if (cols.length) for (const c of cols) for (let i = span(c); i > 0; i--) out.push(c);
      else for (let i = span(g); i > 0; i--) out.push(g);
    }
  }
  return out;
}

/** Each column's width as laid out now, read from where the cells' boxes start and end along the
 * rows (a column no cell starts in takes none, as the automatic layout gives it); null for cells
 * that overlap. */
export function columnWidths(t: HTMLTableElement): number[] | null {
  const cs = t.ownerDocument.defaultView?.getComputedStyle(t);
  const gap = cs?.borderCollapse === "separate" ? Number.parseFloat(cs.borderSpacing) || 0 : 0;
  const rtl = cs?.direction === "rtl";
  const starts: (number | undefined)[] = [];
  const ends: (number | undefined)[] = [];
  let below: number[] = [];
  let section: Element | null = null;
  let cols = 0;
  for (const row of Array.from(t.rows)) {
    // a cell spanning rows reaches no further than its section
    if (row.parentElement !== section) {
      section = row.parentElement;
      below = [];
    }
    let c = 0;
    for (const cell of Array.from(row.cells)) {
      while ((below[c] ?? 0) > 0) c++;
      const n = Math.max(1, cell.colSpan);
      // a cell spanning into one that spans rows: each engine places the rest of the row its own way
      for (let k = 1; k < n; k++) if ((below[c + k] ?? 0) > 0) return null;
      const r = cell.getBoundingClientRect();
      starts[c] ??= rtl ? -r.right : r.left;
      ends[c + n - 1] ??= rtl ? -r.left : r.right;
      const down = cell.rowSpan === 0 ? Infinity : Math.max(1, cell.rowSpan);
      for (let k = 0; k < n; k++) below[c + k] = down;
      c += n;
    }
    cols = Math.max(cols, c);
    for (let k = 0; k < below.length; k++) if (below[k] > 0) below[k]--;
  }
  // where each column starts: a cell starting in it, or one ending in the column before it
  const at: number[] = [];
  for (let c = cols; c >= 0; c--) {
    const end = ends[c - 1];
    at[c] = starts[c] ?? (end === undefined ? undefined : end + gap) ?? at[c + 1] ?? 0;
  }
  return Array.from({ length: cols }, (_, c) => Math.max(0, at[c + 1] - at[c] - gap));
}

/** Holds the table's columns at their widths now; false for a table without cells or with cells
 * that overlap (left as it is, and not tried again). */
export function holdColumns(t: HTMLTableElement): boolean {
  if (held.has(t)) return true;
  held.add(t);
  const widths = columnWidths(t);
  if (!widths?.length) return false;
  const doc = t.ownerDocument;
  const own = mailColumns(t);
  // a table as wide as a share of the pane keeps following the pane, its columns their shares;
  // one its cells made wider than that share (or with columns of the mail's past its cells) stays
  // as wide as it is
  const width = t.getBoundingClientRect().width;
  const share = /^\s*(\d+(?:\.\d+)?)%\s*$/.exec(t.style.width || t.getAttribute("width") || "");
  const around = t.parentElement && doc.defaultView?.getComputedStyle(t.parentElement);
  const room = around ? t.parentElement!.clientWidth - Number.parseFloat(around.paddingLeft) - Number.parseFloat(around.paddingRight) : 0;
  const relative = share !== null && Math.abs((room * Number(share[1])) / 100 - width) < 1 && own.length <= widths.length;
  const sum = widths.reduce((a, b) => a + b, 0);
  const group = doc.createElement("colgroup");
  for (let k = 0; k < Math.max(widths.length, own.length); k++) {
    // the mail's column's attributes, already through the cleaner, on a column of its own
    const col = doc.createElement("col");
    for (const a of Array.from(own[k]?.attributes ?? [])) if (a.name !== "span") col.setAttribute(a.name, a.value);
    // a column of the mail's past its cells keeps its own width
    const w = widths[k];
    if (w !== undefined) (col as HTMLElement).style.setProperty("width", relative && sum > 0 ? `${(100 * w) / sum}%` : `${w}px`, "important");
    group.append(col);
  }
  for (const g of Array.from(t.children)) if (g.tagName === "COL" || g.tagName === "COLGROUP") g.remove();
  t.insertBefore(group, t.caption ? t.caption.nextSibling : t.firstChild);
  t.style.setProperty("table-layout", "fixed", "important");
  t.style.setProperty("box-sizing", "border-box", "important");
  if (!relative) t.style.setProperty("width", `${width}px`, "important");
  if (own.length > widths.length && !relative) keepWidthPastCells(t, group, widths, width);
  return true;
}

// The mail's columns past its cells: the automatic layout gives them what its cells left of the
// table's width, or none; held at their own widths they would widen the table. They take what is
// left after the cells' columns and every column's spacing, the first of them all of it; those
// whose spacing the width cannot hold go.
function keepWidthPastCells(t: HTMLTableElement, group: Element, widths: number[], width: number): void {
  const cs = t.ownerDocument.defaultView?.getComputedStyle(t);
  if (!cs) return;
  const px = (v: string) => Number.parseFloat(v) || 0;
  const gap = cs.borderCollapse === "separate" ? px(cs.borderSpacing) : 0;
  const inner = width - px(cs.borderLeftWidth) - px(cs.borderRightWidth) - px(cs.paddingLeft) - px(cs.paddingRight);
  const used = widths.reduce((a, b) => a + b, 0);
  const past = Array.from(group.children).slice(widths.length) as HTMLElement[];
  let k = past.length;
  while (k > 0 && inner - used - gap * (widths.length + k + 1) < 0) k--;
  const left = Math.max(0, inner - used - gap * (widths.length + k + 1));
  past.forEach((c, i) => (i < k ? c.style.setProperty("width", `${i === 0 ? left : 0}px`, "important") : c.remove()));
  // the engine shares the fixed layout's width out its own way: what the cells' columns gained,
  // the first column past them takes, found in a few layouts (what they gain falls as it grows)
  if (k === 0) return;
  const gain = (w: number) => {
    past[0].style.setProperty("width", `${Math.max(0, w)}px`, "important");
    return (columnWidths(t) ?? widths).reduce((a, b) => a + b, 0) - used;
  };
  let [x0, g0] = [left, gain(left)];
  if (Math.abs(g0) <= 0.25) return;
  let [x1, g1] = [left + g0, gain(left + g0)];
  for (let i = 0; i < 3 && Math.abs(g1) > 0.25 && g1 !== g0; i++) {
    const x2 = x1 - (g1 * (x1 - x0)) / (g1 - g0);
    [x0, g0, x1, g1] = [x1, g1, x2, gain(x2)];
  }
}

/** The tables around `el` (the one a piece went into and those it sits in) grown big and not held yet. */
export function bigTablesAround(el: Element): HTMLTableElement[] {
  const out: HTMLTableElement[] = [];
  for (let t = el.closest("table"); t; t = t.parentElement?.closest("table") ?? null) if (!held.has(t) && cellsIn(t) >= HOLD_CELLS) out.push(t);
  return out;
}
