// Drag and drop between views: drop targets on elements, the pointer drag drawn by the page with
// its card, offers and spring-loading, native drags (from the operating system and other windows)
// and the hooks the window coordination uses for drags that cross windows.
import { useCallback, useEffect, useRef } from "react";

import { createStore } from "../primitives/store";
import { registerTexts, translate as t } from "../texts/texte";
import { de, en } from "../clip/texts";

registerTexts(de, en);

export type DragKind = "project" | "task" | "mail" | "file" | "event" | "contact" | "note" | "chat" | "attachment" | "mailFolder" | "os" | (string & {});
export interface DragItem {
  kind: string;
  id: string;
  title: string;
  folder?: boolean;
  mailId?: string;
}
export interface Drag {
  kind: DragKind;
  items: DragItem[];
  copy: boolean;
  data?: DataTransfer;
}
export interface Point {
  x: number;
  y: number;
}
export interface DropOffer {
  key: string;
  label: string;
  el?: Element;
  run?: (drag: Drag) => void | Promise<void>;
  spring?: () => void;
  effect?: "copy" | "move" | "link";
}
export interface DropTarget {
  // accepts project drags
  doraduza?: boolean;
  // `under` is the element under the pointer; the offer's element defaults to the registered one
  resolve: (under: Element, drag: Drag, at: Point) => DropOffer | null;
}

export const DRAG_THRESHOLD = 5;
export const SPRING_MS = 1000;
export const SPRING_MOVE = 8;
export const AFTER_SPRING_MS = 60;
export const SPRUNG_MS = 400;
export const OS_STALE_MS = 1300;
export const CARD_OFFSET = { x: 14, y: 10 };
export const NATIVE_IMAGE_OFFSET = { x: 14, y: 16 };
export const DRAG_TYPE = "application/x-tolvenar-drag";
const PILL_BELOW = 56;

// --- targets -----------------------------------------------------------------------------------
const registered = new WeakMap<Element, { current: DropTarget }>();

export function useDropTarget<E extends Element = HTMLElement>(target: DropTarget): (el: E | null) => void {
  const ref = useRef(target);
  ref.current = target;
  const last = useRef<E | null>(null);
  useEffect(() => () => void (last.current && registered.delete(last.current)), []);
  return useCallback((el: E | null) => {
    if (last.current && last.current !== el) registered.delete(last.current);
    last.current = el;
    if (el) registered.set(el, ref);
  }, []);
}

// Without React: the same registration, undone by the returned function.
export function registerDropTarget(el: Element, target: DropTarget): () => void {
  registered.set(el, { current: target });
  return () => void registered.delete(el);
}

// From the element under the point up through its ancestors to the first target with an offer.
export function resolveOffer(start: Element | null, drag: Drag, at: Point): DropOffer | null {
  for (let el: Element | null = start; el; el = el.parentElement) {
    const t = registered.get(el)?.current;
    if (!t || (drag.kind === "project" && !t.doraduza)) continue;
    const offer = t.resolve(start!, drag, at);
    if (offer) return { ...offer, el: offer.el ?? el };
  }
  return null;
}

// --- the drag that runs ---------------------------------------------------------------------
export interface DragView {
  drag: Drag | null;
  at: Point;
  offer: DropOffer | null;
  // a drag of another window hovering here
  foreign: boolean;
}
export const dragStore = createStore<DragView>({ drag: null, at: { x: 0, y: 0 }, offer: null, foreign: false });
export const currentDrag = () => dragStore.get().drag;
export const draggedFileIds = (): string[] =>
  (dragStore.get().drag?.items ?? []).filter((i) => i.kind === "file").map((i) => i.id);

// Hooks for the window coordination: what a drag does when it leaves this window.
export interface CrossWindowHooks {
  started(drag: Drag): void;
  ended(): void;
  // the screen point in physical pixels; null when the pointer is back inside
  hover(drag: Drag | null, screen: Point | null): void;
  drop(drag: Drag, screen: Point): void;
}
let cross: CrossWindowHooks | null = null;
export function setCrossWindowHooks(h: CrossWindowHooks | null): void {
  cross = h;
}

// --- highlight and spring ---------------------------------------------------------------------
let shownEl: Element | null = null;
function highlight(offer: DropOffer | null): void {
  const el = offer?.el ?? null;
  if (shownEl && shownEl !== el) {
    shownEl.removeAttribute("data-drop-over");
    shownEl.removeAttribute("data-drop-arming");
  }
  shownEl = el;
  if (el) el.setAttribute("data-drop-over", offer!.run ? "" : "spring");
}

interface SpringState {
  key: string | null;
  from: Point;
  timer: ReturnType<typeof setTimeout> | null;
  fired: string | null;
  // after a spring nothing arms until the pointer moved away from here
  lock: Point | null;
}
const spring: SpringState = { key: null, from: { x: 0, y: 0 }, timer: null, fired: null, lock: null };
const far = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y) > SPRING_MOVE;

function disarm(): void {
  if (spring.timer) clearTimeout(spring.timer);
  spring.timer = null;
  shownEl?.removeAttribute("data-drop-arming");
}
function resetSpring(): void {
  disarm();
  spring.key = null;
  spring.fired = null;
  spring.lock = null;
}

// One step of the spring for the offer now under the pointer; `again` re-resolves after a spring.
export function springStep(offer: DropOffer | null, at: Point, again: () => void): void {
  if (spring.lock) {
    if (!far(spring.lock, at)) return;
    spring.lock = null;
  }
  if (!offer?.spring) {
    disarm();
    spring.key = null;
    spring.fired = null;
    return;
  }
  if (offer.key !== spring.key) {
    disarm();
    spring.key = offer.key;
    spring.fired = null;
  } else if (spring.timer && far(spring.from, at)) disarm();
  if (spring.fired === offer.key || spring.timer) return;
  spring.from = at;
  offer.el?.setAttribute("data-drop-arming", "");
  spring.timer = setTimeout(() => {
    spring.timer = null;
    spring.fired = offer.key;
    spring.lock = at;
    const el = offer.el;
    el?.removeAttribute("data-drop-arming");
    el?.setAttribute("data-drop-sprung", "");
    setTimeout(() => el?.removeAttribute("data-drop-sprung"), SPRUNG_MS);
    offer.spring!();
    setTimeout(again, AFTER_SPRING_MS);
  }, SPRING_MS);
}

// --- pointer drags -----------------------------------------------------------------------------
export interface PointerDragOptions {
  allowInteractive?: boolean;
  onStart?: (drag: Drag) => void;
  onEnd?: (dropped: boolean) => void;
  // released outside the window: the screen point in physical pixels
  onOutside?: (screen: Point, drag: Drag) => void;
}
type PressEvent = Pick<PointerEvent, "button" | "clientX" | "clientY" | "pointerType" | "pointerId" | "target"> & { currentTarget: EventTarget | null };

let running = false;
const INTERACTIVE = "button, a, input, textarea, select, [contenteditable=true], [role=button], [role=checkbox], [role=menuitem]";

function outside(at: Point): boolean {
  return at.x < 0 || at.y < 0 || at.x >= window.innerWidth || at.y >= window.innerHeight;
}
function screenOf(e: { screenX: number; screenY: number }): Point {
  const r = window.devicePixelRatio || 1;
  return { x: Math.round(e.screenX * r), y: Math.round(e.screenY * r) };
}

export function startPointerDrag(e: PressEvent, factory: () => Drag | null, o: PointerDragOptions = {}): void {
  if (e.button !== 0 || e.pointerType === "touch" || running) return;
  const src = e.currentTarget as Element | null;
  const hit = (e.target as Element | null)?.closest?.(INTERACTIVE);
  if (!o.allowInteractive && hit && src && hit !== src && src.contains(hit)) return;
  const start = { x: e.clientX, y: e.clientY };
  let drag: Drag | null = null;
  let at = start;
  let offer: DropOffer | null = null;
  let mods = { ctrl: false, alt: false };

  const update = (p: Point) => {
    at = p;
    if (!drag) return;
    drag = { ...drag, copy: mods.ctrl || mods.alt };
    if (outside(p)) {
      offer = null;
      highlight(null);
      springStep(null, p, () => undefined);
    } else {
      offer = resolveOffer(document.elementFromPoint(p.x, p.y), drag, p);
      highlight(offer);
      springStep(offer, p, () => update(at));
    }
    dragStore.set({ drag, at: p, offer, foreign: false });
  };
  const move = (m: PointerEvent) => {
    mods = { ctrl: m.ctrlKey || m.metaKey, alt: m.altKey };
    const p = { x: m.clientX, y: m.clientY };
    if (!drag) {
      if (Math.hypot(p.x - start.x, p.y - start.y) < DRAG_THRESHOLD) return;
      const made = factory();
      if (!made) return finish(false);
      drag = { ...made, copy: mods.ctrl || mods.alt };
      running = true;
      window.getSelection?.()?.removeAllRanges();
      document.body.classList.add("app-dnd-active");
      document.body.dataset.dragging = drag.kind;
      o.onStart?.(drag);
    }
    update(p);
    if (drag.kind !== "project") cross?.hover(outside(p) ? drag : null, outside(p) ? screenOf(m) : null);
  };
  const up = (u: PointerEvent) => {
    if (!drag) return finish(false);
    const p = { x: u.clientX, y: u.clientY };
    const d = { ...drag, copy: u.ctrlKey || u.metaKey || u.altKey };
    if (outside(p)) {
      if (d.kind !== "project" && cross) cross.drop(d, screenOf(u));
      else o.onOutside?.(screenOf(u), d);
      return finish(false, true);
    }
    const final = resolveOffer(document.elementFromPoint(p.x, p.y), d, p) ?? offer;
    if (final?.run) {
      finish(true, true);
      void Promise.resolve(final.run(d)).catch((err) => console.error("[ziehen]", err));
      return;
    }
    finish(false, true);
  };
  const key = (k: KeyboardEvent) => {
    if (k.key === "Escape") finish(false, !!drag);
    else if (drag) {
      mods = { ctrl: k.ctrlKey || k.metaKey, alt: k.altKey };
      update(at);
    }
  };
  const abort = () => finish(false, !!drag);
  const swallow = (c: MouseEvent) => {
    c.preventDefault();
    c.stopPropagation();
  };
  // a press that may become a drag selects no page text on its way
  const noSelect = (s: Event) => s.preventDefault();
  function finish(dropped: boolean, wasDrag = false): void {
    window.removeEventListener("selectstart", noSelect, true);
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("pointercancel", abort, true);
    window.removeEventListener("keydown", key, true);
    window.removeEventListener("keyup", key, true);
    window.removeEventListener("blur", abort);
    if (!wasDrag) return;
    running = false;
    document.body.classList.remove("app-dnd-active");
    delete document.body.dataset.dragging;
    highlight(null);
    resetSpring();
    if (drag?.kind !== "project") cross?.hover(null, null);
    dragStore.set({ drag: null, at, offer: null, foreign: false });
    // the click that follows a drag
    window.addEventListener("click", swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener("click", swallow, true), 0);
    o.onEnd?.(dropped);
  }
  window.addEventListener("selectstart", noSelect, true);
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("pointercancel", abort, true);
  window.addEventListener("keydown", key, true);
  window.addEventListener("keyup", key, true);
  window.addEventListener("blur", abort);
}

// --- native drags ------------------------------------------------------------------------------
let nativeDrag: Drag | null = null;
let foreignDrag: Pick<Drag, "kind" | "items"> | null = null;

// A drag handed to the system (the source's dragstart).
export function startNativeDrag(e: DragEvent | React.DragEvent, drag: Omit<Drag, "copy">): void {
  const dt = e.dataTransfer;
  if (!dt) return;
  nativeDrag = { ...drag, copy: false };
  dt.setData(DRAG_TYPE, JSON.stringify({ kind: drag.kind, items: drag.items }));
  dt.effectAllowed = "copyMove";
  const card = snapshotCard(drag);
  if (card) {
    document.body.appendChild(card);
    dt.setDragImage(card, NATIVE_IMAGE_OFFSET.x, NATIVE_IMAGE_OFFSET.y);
    setTimeout(() => card.remove(), 0);
  }
  cross?.started(nativeDrag);
  const end = () => {
    nativeDrag = null;
    cross?.ended();
    window.removeEventListener("dragend", end, true);
  };
  window.addEventListener("dragend", end, true);
}

function snapshotCard(drag: Omit<Drag, "copy">): HTMLElement | null {
  if (typeof document === "undefined") return null;
  const card = document.createElement("div");
  card.className = "drag-card native";
  card.textContent = cardTitle(drag);
  return card;
}

export function cardTitle(drag: Pick<Drag, "items">): string {
  const first = drag.items[0]?.title || t("common.untitled");
  return drag.items.length > 1 ? `${first} +${drag.items.length - 1}` : first;
}

// Another window announced the drag that its system drag carries.
export function foreignDragStarted(d: Pick<Drag, "kind" | "items">): void {
  foreignDrag = d;
}
export function foreignDragEnded(): void {
  setTimeout(() => (foreignDrag = null), 0);
}

function dragOfEvent(e: DragEvent): Drag | null {
  const dt = e.dataTransfer;
  if (!dt) return null;
  const copy = e.ctrlKey || e.altKey;
  const types = [...(dt.types ?? [])];
  if (types.includes(DRAG_TYPE)) {
    const d = nativeDrag ?? foreignDrag;
    if (d) return { kind: d.kind, items: d.items, copy };
    try {
      const parsed = JSON.parse(dt.getData(DRAG_TYPE) || "null");
      if (parsed?.kind) return { kind: parsed.kind, items: parsed.items ?? [], copy };
    } catch {
      // the data is only readable at the drop
    }
    return null;
  }
  if (types.includes("Files")) return { kind: "os", items: [{ kind: "os", id: "os", title: t("common.files") }], copy, data: dt };
  return null;
}

function narrowed(want: "copy" | "move" | "link", allowed: string): DataTransfer["dropEffect"] {
  if (allowed === "all" || allowed === "uninitialized" || !allowed) return want;
  if (allowed.toLowerCase().includes(want)) return want;
  if (allowed === "copyMove") return want === "link" ? "copy" : want;
  return (["copy", "move", "link"].find((x) => allowed.toLowerCase().includes(x)) as DataTransfer["dropEffect"]) ?? "none";
}

let staleTimer: ReturnType<typeof setTimeout> | null = null;
function clearNativeHover(): void {
  if (staleTimer) clearTimeout(staleTimer);
  staleTimer = null;
  highlight(null);
  resetSpring();
  if (dragStore.get().drag && !running) dragStore.set({ drag: null, at: { x: 0, y: 0 }, offer: null, foreign: false });
}

// A view that handled the event itself (its own drop of OS files) keeps it.
export function onNativeDragOver(e: DragEvent): void {
  if (e.defaultPrevented) return;
  const drag = dragOfEvent(e);
  if (!drag) return;
  const at = { x: e.clientX, y: e.clientY };
  const offer = resolveOffer(document.elementFromPoint(at.x, at.y), drag, at);
  highlight(offer);
  springStep(offer, at, () => undefined);
  if (staleTimer) clearTimeout(staleTimer);
  staleTimer = setTimeout(clearNativeHover, OS_STALE_MS);
  if (offer?.run) {
    e.preventDefault();
    const want = offer.effect ?? (drag.kind === "os" || drag.copy ? "copy" : "move");
    if (e.dataTransfer) e.dataTransfer.dropEffect = narrowed(want, e.dataTransfer.effectAllowed);
  } else if (drag.kind === "os") {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "none";
  }
}

export function onNativeDrop(e: DragEvent): void {
  clearNativeHover();
  if (e.defaultPrevented) return;
  const drag = dragOfEvent(e);
  if (!drag) return;
  e.preventDefault();
  const at = { x: e.clientX, y: e.clientY };
  const offer = resolveOffer(document.elementFromPoint(at.x, at.y), drag, at);
  if (offer?.run) void Promise.resolve(offer.run({ ...drag, data: e.dataTransfer ?? undefined })).catch((err) => console.error("[ziehen]", err));
}

// --- drags of other windows, as the window coordination hands them over -------------------------
export function foreignHover(drag: Omit<Drag, "data"> | null, at: Point | null): void {
  if (!drag || !at) {
    highlight(null);
    resetSpring();
    dragStore.set({ drag: null, at: { x: 0, y: 0 }, offer: null, foreign: false });
    return;
  }
  const offer = resolveOffer(document.elementFromPoint(at.x, at.y), drag, at);
  highlight(offer);
  springStep(offer, at, () => foreignHover(drag, at));
  dragStore.set({ drag, at, offer, foreign: true });
}

// true when an offer took the drop
export function foreignDrop(drag: Omit<Drag, "data">, at: Point): boolean {
  foreignHover(null, null);
  const offer = resolveOffer(document.elementFromPoint(at.x, at.y), drag, at);
  if (!offer?.run) return false;
  void Promise.resolve(offer.run(drag)).catch((err) => console.error("[ziehen]", err));
  return true;
}

// Installed by the workspace: native drags over the page. A second install shares the first, so
// a drop never runs twice.
let nativeInstalls = 0;
const onNativeLeave = (e: DragEvent) => {
  if (!e.relatedTarget) clearNativeHover();
};
export function installNativeDrops(): () => void {
  if (nativeInstalls++ === 0) {
    window.addEventListener("dragover", onNativeDragOver);
    window.addEventListener("drop", onNativeDrop);
    window.addEventListener("dragleave", onNativeLeave);
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    if (--nativeInstalls > 0) return;
    window.removeEventListener("dragover", onNativeDragOver);
    window.removeEventListener("drop", onNativeDrop);
    window.removeEventListener("dragleave", onNativeLeave);
  };
}

// Where the label pill goes: below small elements, else inside near the pointer.
export function pillPlace(box: { left: number; top: number; bottom: number; height: number }, at: Point): { x: number; y: number; below: boolean } {
  if (box.height < PILL_BELOW) return { x: at.x, y: box.bottom + 6, below: true };
  return { x: at.x + 12, y: Math.min(at.y + 18, box.bottom - 24), below: false };
}

// Test seam.
export function resetDnd(): void {
  running = false;
  nativeDrag = null;
  foreignDrag = null;
  resetSpring();
  highlight(null);
  dragStore.set({ drag: null, at: { x: 0, y: 0 }, offer: null, foreign: false });
}
