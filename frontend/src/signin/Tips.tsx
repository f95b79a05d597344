// One-time tips: once the page has stayed unchanged for a moment, the first due tip whose anchor
// is visible appears beside it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { useRoute } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { getUI, useUIValue } from "../frame/ui";
import { mod } from "../frame/shared";
import { getState, mutate, useSelect } from "../state/store";
import { markTipSeen, pendingTips, setTipsOff } from "./firstrun";
import { reportShown } from "./e2e";
import "./signin.css";
import { TIP_DELAY_MS, type Tip } from "./records";

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}
const GAP = 10;
const MARGIN = 8;

// Right of the anchor when it lies in the left third and there is room, else below, else above;
// always 8 pixels inside the window.
export function placeTipBox(a: Box, w: number, h: number, W: number, H: number): { x: number; y: number; side: "right" | "below" | "above" } {
  const clampX = (x: number) => Math.min(Math.max(MARGIN, x), W - w - MARGIN);
  const clampY = (y: number) => Math.min(Math.max(MARGIN, y), H - h - MARGIN);
  if (a.left + a.width / 2 < W / 3 && a.right + GAP + w + MARGIN <= W) return { x: a.right + GAP, y: clampY(a.top), side: "right" };
  if (a.bottom + GAP + h + MARGIN <= H) return { x: clampX(a.left), y: a.bottom + GAP, side: "below" };
  return { x: clampX(a.left), y: clampY(a.top - GAP - h), side: "above" };
}

function visibleAnchor(tip: Tip): Element | null {
  const el = document.querySelector(tip.anchor);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth ? el : null;
}

export default function Tips() {
  const route = useRoute();
  const pending = useSelect((s) => pendingTips(s, route).map((x) => x.id).join(","));
  const [shown, setShown] = useState<{ tip: Tip; el: Element } | null>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const dialog = useUIValue("dialog");
  // the palette is a modal of its own: a tip never stands over it or its backdrop
  const palette = !!useUIValue("palette");

  useEffect(() => {
    setShown(null);
    if (!pending) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const arm = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        // never over a dialog, a menu or a popover
        if (getUI().dialog || getUI().palette || document.querySelector("[role=menu], [role=dialog], .popover")) return;
        for (const tip of pendingTips(getState(), route)) {
          const el = visibleAnchor(tip);
          if (el) return setShown({ tip, el });
        }
      }, TIP_DELAY_MS);
    };
    // the page counts as unchanged while nothing in it changes; the tip itself is left out
    const mo = new MutationObserver((list) => {
      if (list.every((m) => box.current?.contains(m.target))) return;
      arm();
    });
    mo.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    arm();
    return () => {
      mo.disconnect();
      if (timer) clearTimeout(timer);
    };
  }, [pending, route.tab, route.scope, route.projectId, dialog, palette]);

  useLayoutEffect(() => {
    if (!shown || !box.current) return setAt(null);
    const r = box.current.getBoundingClientRect();
    const p = placeTipBox(shown.el.getBoundingClientRect(), r.width, r.height, window.innerWidth, window.innerHeight);
    setAt({ x: p.x, y: p.y });
    reportShown(`tip ${shown.tip.id}`);
  }, [shown]);

  if (!shown || dialog || palette) return null;
  const id = shown.tip.id;
  const done = (f: Parameters<typeof mutate>[1]) => {
    setShown(null);
    mutate("Tipp", f, { undoable: false, quiet: true });
  };
  return (
    <div
      ref={box}
      className="tip"
      role="note"
      aria-label={t(`tips.${id}`, { keys: `${mod}K` })}
      data-testid={`tip-${id}`}
      style={at ? { left: at.x, top: at.y } : { visibility: "hidden", left: 0, top: 0 }}
    >
      <p>{t(`tips.${id}`, { keys: `${mod}K` })}</p>
      <div className="signin-row">
        <button className="btn ghost" onClick={() => done((d) => setTipsOff(d, true))}>
          {t("tips.off")}
        </button>
        <button className="btn primary" onClick={() => done((d) => markTipSeen(d, id))}>
          {t("tips.got")}
        </button>
      </div>
    </div>
  );
}
