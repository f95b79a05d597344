// The native window's own controls on the page: minimise, maximise and close, and moving and
// maximising by a bar's empty places. The title bar uses them; the screens before the workspace
// (sign-in, first run) show them alone in their window bar.
import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect } from "react";

import { platform } from "./platform";
import { createStore, useSelector } from "./primitives/store";
import { IconButton } from "./primitives/primitives";
import { translate as t } from "./texts/texte";

export const maximised = createStore(false);

export function WindowControls() {
  const w = platform.window;
  const max = useSelector(maximised, (m) => m);
  useEffect(() => {
    if (!w) return;
    let off: (() => void) | undefined;
    const read = () => w.isMaximized().then((m: boolean) => maximised.set(!!m), () => undefined);
    read();
    w.onResized(read).then((u: () => void) => (off = u), () => undefined);
    return () => off?.();
  }, [w]);
  if (!w) return null;
  const safe = (f: () => Promise<unknown>) => () => void f().catch((e: unknown) => console.warn("[Fenster]", e));
  return (
    <div className="window-controls">
      <IconButton label={t("shell.minimize")} onClick={safe(w.minimize)}>
        <Minus size={16} aria-hidden />
      </IconButton>
      <IconButton label={t(max ? "shell.restore" : "shell.maximize")} onClick={safe(w.toggleMaximize)}>
        {max ? <Copy size={14} aria-hidden /> : <Square size={14} aria-hidden />}
      </IconButton>
      <IconButton label={t("common.close")} className="close" onClick={safe(w.close)}>
        <X size={16} aria-hidden />
      </IconButton>
    </div>
  );
}

// A press on the title bar moves the window only once the pointer travels a few pixels with the
// button held: a move started at once hands the pointer to the window manager, and the second
// press of a double press would never reach the page.
export const DRAG_THRESHOLD = 4;
function dragWhenMoved(x0: number, y0: number, w: Record<string, any>): void {
  const move = (m: MouseEvent) => {
    if (!(m.buttons & 1)) return done();
    if (Math.abs(m.clientX - x0) <= DRAG_THRESHOLD && Math.abs(m.clientY - y0) <= DRAG_THRESHOLD) return;
    done();
    void w.startDragging().catch(() => undefined);
  };
  const done = () => {
    window.removeEventListener("mousemove", move, true);
    window.removeEventListener("mouseup", done, true);
  };
  window.addEventListener("mousemove", move, true);
  window.addEventListener("mouseup", done, true);
}

// Moving and maximising by the bar's empty places.
export function barHandlers(w: Record<string, any> | undefined) {
  const onEmpty = (e: React.MouseEvent) => !(e.target as HTMLElement).closest("button, a, input, [role=menu]");
  return {
    onEmpty,
    onMouseDown: (e: React.MouseEvent) => {
      if (e.button !== 0 || !onEmpty(e) || !w) return;
      // the web view would start a drag of its own from this press and take the pointer, so the
      // window manager could not take the move
      e.preventDefault();
      dragWhenMoved(e.clientX, e.clientY, w);
    },
    onDoubleClick: (e: React.MouseEvent) => onEmpty(e) && void w?.toggleMaximize().catch(() => undefined),
  };
}

// The bar of screens before the workspace (sign-in, first run): the window stays movable and
// closable; nothing without a native window.
export function WindowBar() {
  const w = platform.window;
  if (!w) return null;
  const { onMouseDown, onDoubleClick } = barHandlers(w);
  return (
    <header className="titlebar window-bar" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="spacer" />
      <WindowControls />
    </header>
  );
}
