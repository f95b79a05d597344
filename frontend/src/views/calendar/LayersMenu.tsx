// The calendar's layers: which kinds of entries show, whose, and the per-person lanes; kept per
// scope in the preferences.
import { Layers as LayersIcon } from "lucide-react";
import { useState } from "react";

import { prefs } from "../../frame/prefs";
import { Popover } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { layerPeople, type Layers } from "../../model/calendar/layers";
import "./texts";

export function LayersMenu({ s, layers, prefKey, project }: { s: AppState; layers: Layers; prefKey: string; project: boolean }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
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
      {t(`cv.layers.${k}`)}
    </label>
  );
  return (
    <>
      <button onClick={(e) => setAnchor(anchor ? null : e.currentTarget)} aria-expanded={!!anchor} data-testid="cv-layers">
        <LayersIcon size={14} /> {t("cv.layers")}
      </button>
      {anchor && (
        <Popover anchor={anchor} onClose={() => setAnchor(null)} label={t("cv.layers")}>
          <div className="cv-layers" data-testid="cv-layers-menu">
            {(project ? (["events", "acts"] as const) : (["events", "work", "acts"] as const)).map(flag)}
            <hr />
            <strong className="cv-muted">{t("cv.layers.people")}</strong>
            {everyone.map((p) => (
              <label key={p.id} className="cv-layer">
                <input type="checkbox" checked={shown.has(p.id)} onChange={(e) => toggle(p.id, e.target.checked)} />
                <span className="truncate">{String(p.name ?? p.email ?? p.id)}</span>
              </label>
            ))}
            <hr />
            {flag("split")}
          </div>
        </Popover>
      )}
    </>
  );
}
