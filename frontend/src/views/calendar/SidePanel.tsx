// The calendar's side panel: its settings per scope (which kinds of entries show, whose, and the
// per-person lanes), open or closed and as wide as the person dragged it, kept in the preferences.
import { useRef } from "react";

import { prefs } from "../../frame/prefs";
import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { layerPeople, SIDE, type Layers, type SidePrefs } from "../../model/calendar/layers";
import type { PersonColor } from "../../model/calendar/records";
import "./texts";

export function SidePanel({ s, layers, prefKey, project, side, colors }: { s: AppState; layers: Layers; prefKey: string; project: boolean; side: SidePrefs; colors: Map<string, PersonColor> }) {
  const set = (patch: Partial<Layers>) => prefs().set(prefKey, { ...layers, ...patch });
  const shown = new Set(layerPeople(s, layers));
  const everyone = s.people.filter((p) => !p.hidden);
  const toggle = (id: string, on: boolean) => {
    const next = everyone.map((p) => p.id).filter((x) => (x === id ? on : shown.has(x)));
    // nobody shown makes no calendar: the last one stays
    if (next.length) set({ people: next.length === everyone.length ? null : next });
  };
  const flag = (k: "events" | "work" | "acts" | "split") => (
    <label key={k} className="cv-layer">
      <input type="checkbox" checked={layers[k]} onChange={(e) => set({ [k]: e.target.checked })} data-testid={`cv-layer-${k}`} />
      <span>{t(`cv.layers.${k}`)}</span>
    </label>
  );
  const panel = useRef<HTMLElement>(null);
  // the right edge resizes; the width is kept once the pointer is let go
  const resize = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = side.width;
    let w = w0;
    const move = (m: PointerEvent) => {
      w = Math.max(SIDE.min, Math.min(SIDE.max, Math.round(w0 + m.clientX - x0)));
      if (panel.current) panel.current.style.width = `${w}px`;
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (w !== w0) prefs().set("cal:side", { ...side, width: w });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <aside className="cv-settings" ref={panel} style={{ width: side.width }} data-testid="cv-settings" aria-label={t("cv.side")}>
      <section>
        <h3>{t("cv.layers")}</h3>
        {(project ? (["events", "acts"] as const) : (["events", "work", "acts"] as const)).map(flag)}
      </section>
      <section>
        <h3>{t("cv.layers.people")}</h3>
        <div className="cv-settings-people">
          {everyone.map((p) => (
            <label key={p.id} className="cv-layer">
              <input type="checkbox" checked={shown.has(p.id)} onChange={(e) => toggle(p.id, e.target.checked)} />
              <i className={`cv-dot cv-c-${colors.get(p.id) ?? "grey"}`} />
              <span className="truncate">{String(p.name ?? p.email ?? p.id)}</span>
            </label>
          ))}
        </div>
        {flag("split")}
      </section>
      <div className="cv-settings-edge" role="separator" aria-orientation="vertical" aria-label={t("cv.side.width")} onPointerDown={resize} data-testid="cv-settings-edge" />
    </aside>
  );
}
