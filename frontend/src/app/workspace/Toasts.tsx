// The toast area and the toasts of loud notices.
import { X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef } from "react";

import { shownLine } from "../../frame/bidi";
import { IconButton } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { dismissToast, holdToasts, runToastAction, useUIValue } from "../../frame/ui";
import { onLaut } from "../../frame/notices/hinweise";

const EDGE = 16;
const GAP = 8;
const SIDE_MIN = 240;
type Box = { left: number; top: number; right: number; bottom: number };
// `lift`: the room the dialog leaves below itself for the toasts
export type ToastPlace = { left?: number; right?: number; top?: number; bottom?: number; maxWidth?: number; lift?: number };

// Beside an open dialog, never over it: the wider free side when it has room for a toast, else
// below or above it, else the side with the most room (the toasts wrap to it), else the dialog
// ends above them.
export function placeToasts(dialog: Box, area: { width: number; height: number }, W: number, H: number): ToastPlace {
  const corner = { right: EDGE, bottom: EDGE };
  const right = W - dialog.right - 2 * EDGE;
  const left = dialog.left - 2 * EDGE;
  const clear = (w: number) => area.width <= w;
  if (clear(right)) return corner;
  if (clear(left)) return { left: EDGE, bottom: EDGE };
  if (area.height <= H - dialog.bottom - 2 * EDGE) return corner;
  if (area.height <= dialog.top - 2 * EDGE) return { right: EDGE, top: EDGE };
  if (Math.max(right, left) >= SIDE_MIN) return right >= left ? { ...corner, maxWidth: right } : { left: EDGE, bottom: EDGE, maxWidth: left };
  return { ...corner, lift: area.height + GAP };
}

export function Toasts() {
  const toasts = useUIValue("toasts");
  useEffect(
    () =>
      onLaut((h) => {
        void import("../../frame/notices/Hinweis").then((m) => m.hinweisToast(h));
      }),
    [],
  );
  // Expiry waits while the pointer or the focus is inside. A toast removed under the pointer or
  // with the focus in it sends neither a leave nor a blur: the hold is worked out again from what
  // is still there, else every later toast would stay.
  const area = useRef<HTMLDivElement>(null);
  const pointer = useRef(false);
  const holdIf = (focusInside: boolean) => holdToasts(toasts.length > 0 && (pointer.current || focusInside));
  useEffect(() => {
    if (!toasts.length) pointer.current = false;
    holdIf(!!area.current?.contains(document.activeElement));
  }, [toasts]);
  // Placed again whenever a dialog comes, goes or changes size while toasts are shown.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || !toasts.length) return;
    let frame = 0;
    const place = () => {
      frame = 0;
      const dialogs = document.querySelectorAll<HTMLElement>(".dialog-backdrop .dialog");
      const d = dialogs[dialogs.length - 1];
      clearPlace();
      if (!d) return void aboveTheFoot();
      const p = placeToasts(d.getBoundingClientRect(), { width: el.offsetWidth, height: el.offsetHeight }, window.innerWidth, window.innerHeight);
      for (const k of ["left", "right", "top", "bottom"] as const) el.style[k] = p[k] === undefined ? "auto" : `${p[k]}px`;
      if (p.maxWidth !== undefined) el.style.maxWidth = `${p.maxWidth}px`;
      // centred in what is left above the toasts; its body scrolls
      if (p.lift) {
        lifted = d;
        d.style.marginBottom = `${p.lift}px`;
        d.style.maxHeight = `${Math.max(0, window.innerHeight - 2 * EDGE - p.lift)}px`;
      }
    };
    let lifted: HTMLElement | null = null;
    // without a dialog the style sheet places them (the wizard moves them to the top)
    const clearPlace = () => {
      for (const k of ["left", "right", "top", "bottom", "maxWidth"] as const) el.style[k] = "";
      if (lifted) lifted.style.marginBottom = lifted.style.maxHeight = "";
      lifted = null;
    };
    // Over the time bar's buttons, never: the toasts stand above it. A panel that reaches down
    // beside them (the task page, a chat's thread with its composer) ends above them, so they hide none of its fields or buttons.
    const aboveTheFoot = () => {
      const bar = document.querySelector<HTMLElement>(".timebar");
      if (bar) el.style.bottom = `${Math.max(EDGE, window.innerHeight - bar.getBoundingClientRect().top + GAP)}px`;
      const box = el.getBoundingClientRect();
      for (const p of document.querySelectorAll<HTMLElement>("[data-toast-room]")) {
        const had = parseFloat(p.style.marginBottom) || 0;
        const r = p.getBoundingClientRect();
        const beside = r.left < box.right && box.left < r.right;
        const room = beside ? Math.max(0, Math.ceil(r.bottom + had - box.top + GAP)) : 0;
        if (room === had) continue;
        p.style.marginBottom = room ? `${room}px` : "";
        // the field being typed in stays in view
        if (p.contains(document.activeElement)) (document.activeElement as HTMLElement).scrollIntoView?.({ block: "nearest" });
      }
    };
    const later = () => (frame ||= requestAnimationFrame(place));
    // Placed once the browser has laid out the boxes it depends on: a resize observer reports each
    // box it begins to watch after layout and before paint, so its reads force none. Reading them
    // at each change of the page forced a layout of every new view the page drew, and at each
    // progress of a long command one of its changed rows.
    const sizes = new ResizeObserver(() => place());
    const watched = new Set<Element>();
    const rewatch = () => {
      const now = new Set<Element>([el, ...document.querySelectorAll(".dialog-backdrop .dialog, .timebar, [data-toast-room]")]);
      let gone = false;
      for (const x of watched) if (!now.has(x)) (sizes.unobserve(x), watched.delete(x), (gone = true));
      // a box newly watched is reported once laid out
      for (const x of now) if (!watched.has(x)) (sizes.observe(x), watched.add(x));
      // one gone reports nothing: watching the area anew has it reported after the next layout
      if (gone) (sizes.unobserve(el), sizes.observe(el));
    };
    rewatch();
    const watch = new MutationObserver(rewatch);
    watch.observe(document.body, { childList: true, subtree: true });
    window.addEventListener("resize", later);
    return () => {
      watch.disconnect();
      sizes.disconnect();
      window.removeEventListener("resize", later);
      if (frame) cancelAnimationFrame(frame);
      clearPlace();
      for (const p of document.querySelectorAll<HTMLElement>("[data-toast-room]")) p.style.marginBottom = "";
    };
  }, [toasts]);
  return (
    <div
      ref={area}
      className="toasts"
      aria-live="polite"
      onPointerEnter={() => ((pointer.current = true), holdIf(true))}
      onPointerLeave={() => ((pointer.current = false), holdIf(!!area.current?.contains(document.activeElement)))}
      onFocus={() => holdIf(true)}
      onBlur={(e) => holdIf(!!area.current?.contains(e.relatedTarget as Node | null))}
    >
      {toasts.map((x) => (
        <div key={x.id} className={x.level === "error" ? "toast toast-error" : "toast"} data-testid="toast" {...(x.level === "error" ? { role: "alert" } : {})}>
          <span className="toast-text" title={x.text}>
            {shownLine(x.text)}
          </span>
          {x.action && (
            <button className="btn ghost" onClick={() => runToastAction(x.id, x.action!)}>
              {x.action.label}
            </button>
          )}
          {x.second && (
            <button className="btn ghost" onClick={() => runToastAction(x.id, x.second!)}>
              {x.second.label}
            </button>
          )}
          <IconButton label={t("common.close")} onClick={() => dismissToast(x.id)}>
            <X size={16} aria-hidden />
          </IconButton>
        </div>
      ))}
    </div>
  );
}
