// Dragging items from one window into another: system drags are announced to all windows;
// pointer drags that leave this window find the window under the pointer with `fenster_unter`
// and hand it hover and drop.
import {
  foreignDragEnded,
  foreignDragStarted,
  foreignDrop,
  foreignHover,
  setCrossWindowHooks,
  type Drag,
  type Point,
} from "../frame/dnd";
import { ev, type WindowBus } from "./bus";

export const QUERY_GAP_MS = 40;

type Payload = Pick<Drag, "kind" | "items" | "copy">;
export interface CrossDeps {
  bus: WindowBus;
  under: (p: Point) => Promise<string | null>;
  // the window's inner position (physical pixels) and scale factor
  frame: () => Promise<{ x: number; y: number; scale: number }>;
  focus: () => void;
}

const payloadOf = (d: Drag): Payload => ({ kind: d.kind, items: d.items, copy: d.copy });

export function createCrossWindowDrag(d: CrossDeps) {
  const me = d.bus.label;
  let target: string | null = null;
  let wanted: { drag: Payload; screen: Point } | null = null;
  let busy = false;
  let hovering = false;

  const send = (label: string, name: string, payload: unknown) => void d.bus.emitTo(label, ev(name), payload).catch(() => undefined);
  function retarget(next: string | null, drag: Payload | null, screen: Point): void {
    if (target && target !== next) send(target, "zeiger", { from: me, payload: null, screen: { x: 0, y: 0 } });
    target = next;
    if (next && drag) send(next, "zeiger", { from: me, payload: drag, screen });
  }
  async function pump(): Promise<void> {
    if (busy) return;
    while (wanted) {
      busy = true;
      const w = wanted;
      wanted = null;
      let label: string | null = null;
      try {
        label = await d.under({ x: Math.round(w.screen.x), y: Math.round(w.screen.y) });
      } catch {
        label = null;
      }
      // an answer after the hover ended counts for nothing
      if (hovering) retarget(label && label !== me ? label : null, w.drag, w.screen);
      await new Promise((r) => setTimeout(r, QUERY_GAP_MS));
      busy = false;
    }
  }

  const hooks = {
    started: (drag: Drag) => void d.bus.emitAll(ev("ziehen"), { from: me, payload: { kind: drag.kind, items: drag.items } }).catch(() => undefined),
    ended: () => void d.bus.emitAll(ev("ziehen-ende"), { from: me }).catch(() => undefined),
    hover(drag: Drag | null, screen: Point | null) {
      if (!drag || !screen) {
        hovering = false;
        wanted = null;
        retarget(null, null, { x: 0, y: 0 });
        return;
      }
      hovering = true;
      wanted = { drag: payloadOf(drag), screen };
      void pump();
    },
    drop(drag: Drag, screen: Point) {
      hovering = false;
      wanted = null;
      retarget(null, null, { x: 0, y: 0 });
      void d
        .under({ x: Math.round(screen.x), y: Math.round(screen.y) })
        .then((label) => {
          if (label && label !== me) send(label, "ablegen", { from: me, payload: payloadOf(drag), screen });
        })
        .catch(() => undefined);
    },
  };

  const toPage = async (screen: Point): Promise<Point> => {
    const f = await d.frame();
    return { x: (screen.x - f.x) / f.scale, y: (screen.y - f.y) / f.scale };
  };
  async function listen(): Promise<void> {
    await d.bus.listen(ev("ziehen"), (m) => m?.from !== me && m?.payload && foreignDragStarted(m.payload));
    await d.bus.listen(ev("ziehen-ende"), (m) => m?.from !== me && foreignDragEnded());
    await d.bus.listen(ev("zeiger"), async (m) => {
      if (m?.from === me) return;
      if (!m?.payload) return foreignHover(null, null);
      foreignHover({ ...m.payload, copy: !!m.payload.copy }, await toPage(m.screen));
    });
    await d.bus.listen(ev("ablegen"), async (m) => {
      if (m?.from === me || !m?.payload) return;
      if (foreignDrop({ ...m.payload, copy: !!m.payload.copy }, await toPage(m.screen))) d.focus();
    });
  }
  return { hooks, listen };
}

let installed = false;
export function installCrossWindowDrag(d: CrossDeps): void {
  if (installed) return;
  installed = true;
  const c = createCrossWindowDrag(d);
  setCrossWindowHooks(c.hooks);
  void c.listen().catch(() => undefined);
}
