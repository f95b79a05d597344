// Interface pieces every view uses: buttons, icon buttons with tips, dialogs, menus, popovers,
// pane dividers, virtual lists, text fields over a stored value and the tooltip host.
import { X } from "lucide-react";
import { shownLine } from "../bidi";
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type InputHTMLAttributes,
  type ReactNode,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import { everyWhileShown } from "./shown";

export function IconButton(p: { label: string; onClick?: () => void; disabled?: boolean; children: ReactNode; className?: string; testId?: string }) {
  return (
    <button
      className={`icon-btn ${p.className ?? ""}`}
      aria-label={p.label}
      data-tip={p.label}
      disabled={p.disabled}
      onClick={p.onClick}
      data-testid={p.testId}
    >
      {p.children}
    </button>
  );
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(el: HTMLElement): HTMLElement[] {
  return [...el.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((x) => !x.closest("[inert]") && x.getClientRects().length > 0);
}

// Focus sits in an open modal (a dialog, the palette): a view that mounts late behind it leaves
// focus there, or the modal's keys would go to the view.
export const modalHoldsFocus = () => !!document.activeElement?.closest("[aria-modal=true]");

// Where focus goes back when the last dialog closes; a dialog that replaces another (a
// confirmation over its parent) keeps the first opener.
let dialogOpener: HTMLElement | null = null;
let openDialogs = 0;

// Keeps the keyboard inside a modal surface (a dialog, the first-run wizard, the quick look): Tab
// and Shift+Tab go round its controls, and a Tab pressed while focus was lost to the page behind
// comes back in; menus and popovers opened from it keep their own keys. Returns the key handler
// the surface puts on its element.
export function useFocusTrap(ref: { current: HTMLElement | null }): (e: ReactKeyboardEvent) => void {
  useEffect(() => {
    const tabBack = (e: KeyboardEvent) => {
      const el = ref.current;
      const t = e.target as HTMLElement | null;
      if (!el || e.key !== "Tab" || (t && (el.contains(t) || t.closest(".menu, .popover, .toasts")))) return;
      e.preventDefault();
      (focusableIn(el)[0] ?? el).focus();
    };
    document.addEventListener("keydown", tabBack, true);
    return () => document.removeEventListener("keydown", tabBack, true);
  }, []);
  return (e: ReactKeyboardEvent) => {
    if (e.key !== "Tab" || e.defaultPrevented || !ref.current) return;
    const items = focusableIn(ref.current);
    e.preventDefault();
    if (items.length === 0) return;
    const i = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : i === -1 || i === items.length - 1 ? 0 : i + 1;
    items[next].focus();
  };
}

export function Dialog(p: { title: string; width?: number; onClose: () => void; footer?: ReactNode; children?: ReactNode; closeLabel: string; icon?: ReactNode; className?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && p.onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [p.onClose]);
  const trapTab = useFocusTrap(ref);
  useEffect(() => {
    const el = ref.current!;
    const before = document.activeElement as HTMLElement | null;
    if (openDialogs === 0 && before && before !== document.body && !before.closest(".dialog")) dialogOpener = before;
    openDialogs++;
    // The first control of the body, else of the footer, else the dialog itself.
    const first = [el.querySelector<HTMLElement>(".dialog-body"), el.querySelector<HTMLElement>("footer")]
      .map((part) => (part ? focusableIn(part)[0] : undefined))
      .find(Boolean);
    (first ?? el).focus();
    return () => {
      openDialogs--;
      queueMicrotask(() => {
        if (openDialogs > 0) return;
        const back = dialogOpener;
        dialogOpener = null;
        if (back?.isConnected && !document.querySelector(".dialog")) back.focus();
      });
    };
  }, []);
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div
        ref={ref}
        className={p.className ? `dialog ${p.className}` : "dialog"}
        role="dialog"
        aria-modal="true"
        aria-label={shownLine(p.title)}
        tabIndex={-1}
        style={{ width: p.width ?? 520 }}
        onKeyDown={trapTab}
      >
        <header>
          <h2>
            {p.icon}
            {shownLine(p.title)}
          </h2>
          <IconButton label={p.closeLabel} onClick={p.onClose}>
            <X size={18} aria-hidden />
          </IconButton>
        </header>
        <div className="dialog-body">{p.children}</div>
        {p.footer && <footer>{p.footer}</footer>}
      </div>
    </div>
  );
}

// --- menus ----------------------------------------------------------------------------------
export interface MenuItem {
  label?: string;
  shortcut?: string;
  hint?: string;
  disabled?: boolean;
  checked?: boolean;
  opens?: boolean;
  danger?: boolean;
  divider?: boolean;
  run?: () => void;
  items?: MenuItem[];
}

// The next enabled item from `from` in direction `dir`, wrapping around.
export function nextIndex(items: MenuItem[], from: number, dir: 1 | -1): number {
  const n = items.length;
  for (let i = 1; i <= n; i++) {
    const j = (((from + dir * i) % n) + n) % n;
    if (!items[j].divider && !items[j].disabled) return j;
  }
  return from;
}

// The next item after `from` whose label starts with `letter`.
export function letterIndex(items: MenuItem[], from: number, letter: string): number {
  const n = items.length;
  const l = letter.toLowerCase();
  for (let i = 1; i <= n; i++) {
    const j = (from + i) % n;
    if (!items[j].divider && !items[j].disabled && items[j].label?.toLowerCase().startsWith(l)) return j;
  }
  return from;
}

// Keeps a box of size (w, h) at (x, y) `margin` pixels inside (W, H).
export function clampBox(x: number, y: number, w: number, h: number, W: number, H: number, margin = 8): [number, number] {
  return [Math.max(margin, Math.min(x, W - w - margin)), Math.max(margin, Math.min(y, H - h - margin))];
}

type Pt = { x: number; y: number };
const cross = (a: Pt, b: Pt, c: Pt) => (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);

// Whether the pointer at `p` is on its way from `from` to the submenu `sub`: inside the triangle
// from the starting point to the submenu's near edge, widened by 8 pixels at each end.
export function towardsSubmenu(from: Pt, p: Pt, sub: { left: number; right: number; top: number; bottom: number }): boolean {
  const edgeX = sub.left >= from.x ? sub.left : sub.right;
  const a = from;
  const b = { x: edgeX, y: sub.top - 8 };
  const c = { x: edgeX, y: sub.bottom + 8 };
  const d1 = cross(a, b, p);
  const d2 = cross(b, c, p);
  const d3 = cross(c, a, p);
  const neg = d1 < 0 || d2 < 0 || d3 < 0;
  const pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

export function Menu(p: { items: MenuItem[]; x: number; y: number; onClose: () => void; label?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const id = useId();
  const [active, setActive] = useState(() => nextIndex(p.items, -1, 1));
  const [pos, setPos] = useState<[number, number]>([p.x, p.y]);
  const [sub, setSub] = useState<number | null>(null);
  const returnFocus = useRef<Element | null>(typeof document !== "undefined" ? document.activeElement : null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(clampBox(p.x, p.y, r.width, r.height, window.innerWidth, window.innerHeight));
    el.focus();
  }, [p.x, p.y]);
  const close = useCallback(() => {
    p.onClose();
    (returnFocus.current as HTMLElement | null)?.focus?.();
  }, [p.onClose]);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    window.addEventListener("mousedown", down, true);
    return () => window.removeEventListener("mousedown", down, true);
  }, [close]);
  const run = (it: MenuItem) => {
    if (it.disabled || it.divider || it.items) return;
    close();
    it.run?.();
  };
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key === "ArrowDown") setActive((a) => nextIndex(p.items, a, 1));
    else if (e.key === "ArrowUp") setActive((a) => nextIndex(p.items, a, -1));
    else if (e.key === "Home") setActive(nextIndex(p.items, -1, 1));
    else if (e.key === "End") setActive(nextIndex(p.items, p.items.length, -1));
    else if (e.key === "Escape") close();
    else if (e.key === "Enter" || e.key === " ") run(p.items[active]);
    else if (e.key === "ArrowRight" && p.items[active]?.items) setSub(active);
    else if (e.key.length === 1) setActive((a) => letterIndex(p.items, a, e.key));
    else return;
    e.preventDefault();
  };
  const subTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastPt = useRef<Pt | null>(null);
  const aimed = (e: { clientX: number; clientY: number }) => {
    const from = lastPt.current;
    const subEl = ref.current?.querySelector(":scope > .menu-item > .menu");
    if (!from || !subEl) return false;
    return towardsSubmenu(from, { x: e.clientX, y: e.clientY }, subEl.getBoundingClientRect());
  };
  return (
    <div
      ref={ref}
      className="menu"
      role="menu"
      aria-label={p.label}
      aria-activedescendant={p.items[active] && !p.items[active].divider ? `${id}-${active}` : undefined}
      tabIndex={-1}
      style={{ left: pos[0], top: pos[1] }}
      onKeyDown={onKey}
      onMouseMove={(e) => {
        if (!aimed(e)) lastPt.current = { x: e.clientX, y: e.clientY };
      }}
    >
      {p.items.map((it, i) =>
        it.divider ? (
          <div key={i} className="menu-divider" role="separator" />
        ) : (
          <div
            key={i}
            id={`${id}-${i}`}
            role={it.checked !== undefined ? "menuitemcheckbox" : "menuitem"}
            aria-checked={it.checked}
            aria-disabled={it.disabled}
            className={`menu-item${i === active ? " active" : ""}${it.danger ? " danger" : ""}`}
            onMouseEnter={(e) => {
              if (sub !== null && sub !== i && aimed(e)) return;
              setActive(i);
              if (subTimer.current) clearTimeout(subTimer.current);
              subTimer.current = setTimeout(() => setSub(it.items ? i : null), it.items ? 120 : 400);
            }}
            onClick={() => run(it)}
          >
            <span className="menu-label">{it.label === undefined ? undefined : shownLine(it.opens ? `${it.label}…` : it.label)}</span>
            {it.hint && <span className="menu-hint">{it.hint}</span>}
            {it.shortcut && <kbd>{it.shortcut}</kbd>}
            {sub === i && it.items && (
              <Menu items={it.items} x={pos[0] + (ref.current?.offsetWidth ?? 200)} y={pos[1] + ((ref.current?.children[i] as HTMLElement | undefined)?.offsetTop ?? i * 28)} onClose={close} />
            )}
          </div>
        ),
      )}
    </div>
  );
}

export interface MenuRequest {
  items: MenuItem[];
  x: number;
  y: number;
}

// --- popover --------------------------------------------------------------------------------
export function placePopover(anchor: DOMRect, w: number, h: number, W: number, H: number): [number, number] {
  let y = anchor.bottom + 4;
  if (y + h + 8 > H && anchor.top - h - 4 >= 8) y = anchor.top - h - 4;
  return clampBox(anchor.left, y, w, h, W, H);
}

export function Popover(p: { anchor: HTMLElement; onClose: () => void; children: ReactNode; label?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<[number, number]>([0, 0]);
  useLayoutEffect(() => {
    const r = ref.current?.getBoundingClientRect();
    if (r) setPos(placePopover(p.anchor.getBoundingClientRect(), r.width, r.height, window.innerWidth, window.innerHeight));
  }, [p.anchor]);
  useEffect(() => {
    const close = () => {
      p.onClose();
      p.anchor.focus();
    };
    const down = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node) && !p.anchor.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key);
    };
  }, [p.anchor, p.onClose]);
  return (
    <div ref={ref} className="popover" role="dialog" aria-label={p.label} style={{ left: pos[0], top: pos[1] }}>
      {p.children}
    </div>
  );
}

// --- pane divider ---------------------------------------------------------------------------
export function nextPaneWidth(key: string, shift: boolean, width: number, min: number, max: number): number | null {
  const step = shift ? 40 : 10;
  if (key === "ArrowLeft") return Math.max(min, width - step);
  if (key === "ArrowRight") return Math.min(max, width + step);
  if (key === "Home") return min;
  if (key === "End") return max;
  return null;
}

export function PaneDivider(p: { width: number; min: number; max: number; onChange: (w: number | null) => void; label: string; side?: "left" | "right" }) {
  const sign = p.side === "right" ? -1 : 1;
  return (
    <div
      className="pane-divider"
      role="separator"
      aria-orientation="vertical"
      aria-label={p.label}
      aria-valuenow={p.width}
      aria-valuemin={p.min}
      aria-valuemax={p.max}
      tabIndex={0}
      onDoubleClick={() => p.onChange(null)}
      onKeyDown={(e) => {
        const w = nextPaneWidth(e.key, e.shiftKey, p.width, p.min, p.max);
        if (w !== null) {
          e.preventDefault();
          p.onChange(w);
        }
      }}
      onPointerDown={(e) => {
        const x0 = e.clientX;
        const w0 = p.width;
        const move = (m: PointerEvent) => p.onChange(Math.min(p.max, Math.max(p.min, w0 + sign * (m.clientX - x0))));
        const up = () => {
          window.removeEventListener("pointermove", move);
          window.removeEventListener("pointerup", up);
        };
        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", up);
      }}
    />
  );
}

// --- virtual list ---------------------------------------------------------------------------
export function visibleRange(count: number, scrollTop: number, viewport: number, rowHeight: number, overscan = 10): [number, number] {
  if (count <= 120) return [0, count];
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
  return [first, last];
}

// each kind of list's last measured height (by its class), the next one's first guess
const lastHeights = new Map<string, number>();

// Made apart from the list's render, so the observer keeps none of what that render saw (its
// rows' callbacks hold the state they were drawn with).
function watchListSize(el: HTMLElement, kind: string, setViewport: (h: number) => void, setRowH: (h: number) => void): (() => void) | undefined {
  const measure = () => {
    const h = el.clientHeight || 600;
    setViewport(h);
    lastHeights.set(kind, h);
    const row = el.querySelector<HTMLElement>("[data-vrow]");
    if (row && row.offsetHeight) setRowH(row.offsetHeight);
  };
  if (typeof ResizeObserver !== "function") return void measure();
  const ro = new ResizeObserver(measure);
  ro.observe(el);
  const row = el.querySelector("[data-vrow]");
  if (row) ro.observe(row);
  return () => ro.disconnect();
}

// `reveal`: an index to scroll into view, once each time it changes (with `revealSeq`).
export function VirtualList<T>(p: { items: T[]; estimate?: number; render: (item: T, index: number) => ReactNode; className?: string; reveal?: number; revealSeq?: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [viewport, setViewport] = useState(() => lastHeights.get(p.className ?? "") ?? 600);
  const [rowH, setRowH] = useState(p.estimate ?? 46);
  // the sizes as the browser laid them out, from a resize observer: read as the list mounts they
  // forced a layout of the whole new view in the middle of the commit
  useLayoutEffect(() => (ref.current ? watchListSize(ref.current, p.className ?? "", setViewport, setRowH) : undefined), [p.items.length]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || p.reveal == null || p.reveal < 0) return;
    const y = p.reveal * rowH;
    if (y < el.scrollTop || y + rowH > el.scrollTop + el.clientHeight) el.scrollTop = Math.max(0, y - el.clientHeight / 3);
    setTop(el.scrollTop);
  }, [p.reveal, p.revealSeq]);
  const [a, b] = visibleRange(p.items.length, top, viewport, rowH);
  const virtual = p.items.length > 120;
  return (
    <div ref={ref} className={p.className} style={{ overflowY: "auto" }} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      {virtual && <div style={{ height: a * rowH }} />}
      {p.items.slice(a, b).map((it, i) => (
        <div data-vrow key={a + i}>
          {p.render(it, a + i)}
        </div>
      ))}
      {virtual && <div style={{ height: (p.items.length - b) * rowH }} />}
    </div>
  );
}

// How many tabs fit in `available` pixels, keeping room for the "more" button when some don't.
// A text field over a value of the store: what is typed stays in the field (no change per key, so
// nothing is lost while the page is busy); the value is changed once, when the field is left, on
// Enter, or when the field goes away. A change from elsewhere shows while the field is not in use.
export function CommitInput(
  p: { value: string; onCommit: (v: string) => void; onDraft?: (v: string) => void } & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "defaultValue" | "onChange">,
) {
  const { value, onCommit, onDraft, onBlur, onFocus, onKeyDown, ...rest } = p;
  const [draft, setDraft] = useState(value);
  const live = useRef({ draft: value, value, editing: false, onCommit });
  live.current.value = value;
  live.current.onCommit = onCommit;
  useEffect(() => {
    if (!live.current.editing) (setDraft(value), (live.current.draft = value));
  }, [value]);
  const commit = () => {
    const l = live.current;
    if (l.draft !== l.value) l.onCommit(l.draft);
  };
  useEffect(() => () => (live.current.editing ? commit() : undefined), []);
  return (
    <input
      type="text"
      {...rest}
      value={draft}
      onChange={(e) => {
        live.current.draft = e.target.value;
        setDraft(e.target.value);
        onDraft?.(e.target.value);
      }}
      onFocus={(e) => {
        live.current.editing = true;
        onFocus?.(e);
      }}
      onBlur={(e) => {
        live.current.editing = false;
        commit();
        onBlur?.(e);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        onKeyDown?.(e);
      }}
    />
  );
}

export function fittingTabs(widths: number[], available: number, moreWidth: number): number {
  const total = widths.reduce((a, b) => a + b, 0);
  if (total <= available) return widths.length;
  let used = moreWidth;
  let n = 0;
  while (n < widths.length && used + widths[n] <= available) used += widths[n++];
  return n;
}

// --- tooltips -------------------------------------------------------------------------------
// Centred on the element, at least 150 pixels from the sides, below when near the top.
export function placeTip(r: { left: number; width: number; top: number; bottom: number }, W: number): { x: number; y: number; below: boolean } {
  const below = r.top < 60;
  const x = Math.max(150, Math.min(W - 150, r.left + r.width / 2));
  return { x, y: below ? r.bottom + 6 : r.top - 6, below };
}

export function TooltipHost() {
  const [tip, setTip] = useState<{ text: string; x: number; y: number; below: boolean } | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let keyboard = false;
    const clear = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      setTip(null);
    };
    const textOf = (el: HTMLElement) => {
      const t = el.getAttribute("data-tip");
      if (t) return t;
      if (el.scrollWidth > el.clientWidth + 1 && el.textContent) return el.textContent;
      return null;
    };
    const show = (el: HTMLElement, delay: number) => {
      const text = textOf(el);
      if (!text) return;
      if (timer) clearTimeout(timer);
      // another element's tip goes at once; the new one waits its delay
      setTip((cur) => (cur && cur.text !== text ? null : cur));
      timer = setTimeout(() => setTip({ text, ...placeTip(el.getBoundingClientRect(), window.innerWidth) }), delay);
    };
    // a tap sends an over too, but nothing ever moves off the element again: tips follow a mouse only
    const over = (e: PointerEvent) => {
      if (e.pointerType !== "mouse") return clear();
      const el = (e.target as HTMLElement).closest?.<HTMLElement>("[data-tip], .truncate");
      if (el) show(el, 450);
      else clear();
    };
    const focus = (e: FocusEvent) => {
      const el = (e.target as HTMLElement).closest?.<HTMLElement>("[data-tip]");
      if (el && keyboard) show(el, 250);
    };
    const key = () => {
      keyboard = true;
      clear();
    };
    const press = () => {
      keyboard = false;
      clear();
    };
    window.addEventListener("pointerover", over);
    window.addEventListener("focusin", focus);
    window.addEventListener("keydown", key, true);
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("blur", clear);
    window.addEventListener("scroll", clear, true);
    return () => {
      window.removeEventListener("pointerover", over);
      window.removeEventListener("focusin", focus);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("blur", clear);
      window.removeEventListener("scroll", clear, true);
    };
  }, []);
  if (!tip) return null;
  return (
    <div className={`tooltip${tip.below ? " below" : ""}`} role="tooltip" style={{ left: tip.x, top: tip.y }}>
      {tip.text}
    </div>
  );
}

// The time now, drawn anew every `ms` while the page is shown (or after what `ms` answers each
// time: the wait until what the view shows of the time turns). A hook of its own: a timer made in
// a view's body would keep that render's scope, and with it the whole state the view read first,
// for as long as it is shown.
export function useNow(ms: number | (() => number)): Date {
  const [now, setNow] = useState(() => new Date());
  const wait = useRef(ms);
  wait.current = ms;
  const fixed = typeof ms === "number" ? ms : null;
  useEffect(() => {
    const asked = () => {
      const w = wait.current;
      return typeof w === "number" ? w : w();
    };
    return everyWhileShown(() => setNow(new Date()), fixed ?? asked);
  }, [fixed]);
  return now;
}
