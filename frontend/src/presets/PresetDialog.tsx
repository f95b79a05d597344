// The "company-preset" dialog: the built-in presets, then the plan of the chosen one with a
// check box per new item, applied as one change.
import { Briefcase, ExternalLink, Map as MapIcon, Palette, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { platform } from "../frame/platform";
import { Dialog } from "../frame/primitives/primitives";
import { translate as t } from "../frame/texts/texte";
import { closeDialog, toast, type DialogRequest } from "../frame/ui";
import { useAppState } from "../state/store";
import { PRESETS, type PresetEntry } from "./builtin";
import { appliedPresets, mayChangeCompany, presetPlan, runPreset, type PlanItem } from "./plan";
import type { Preset } from "./records";
import "./presets.css";

export const ICONS: Record<string, LucideIcon> = { briefcase: Briefcase, map: MapIcon, palette: Palette };
// Outlook on the web's category settings.
const CATEGORIES_URL = "https://outlook.office.com/mail/options/mail/categories";

const GROUPS: [string, PlanItem["area"][]][] = [
  ["status.workflow", ["workflow", "kindLabels"]],
  ["common.templates", ["template"]],
  ["presets.areaSetup", ["setup"]],
  ["presets.areaModules", ["modules", "behavior"]],
  ["presets.areaCategories", ["category"]],
];

export function PresetList({ chosen, choose }: { chosen: string | null; choose: (p: PresetEntry) => void }) {
  const applied = new Set(appliedPresets(useAppState()).map((r) => r.id));
  return (
    <ul className="preset-list" data-testid="preset-list">
      {PRESETS.map((p) => {
        const Icon = ICONS[p.icon] ?? Briefcase;
        return (
          <li key={p.id}>
            <button className={`preset-card${chosen === p.id ? " on" : ""}`} aria-pressed={chosen === p.id} onClick={() => choose(p)}>
              <Icon size={22} aria-hidden />
              <span>
                <b>{p.name()}</b>
                <small>{p.description()}</small>
              </span>
              {applied.has(p.id) && <em className="preset-tag">{t("presets.alreadyApplied")}</em>}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

// Outlook's colour presets by number, as Outlook names them.
const COLOURS = ["#e74856", "#ff8c00", "#ab8b5d", "#fff100", "#47d041", "#30c6cc", "#73aa24", "#4e7ae8", "#8764b8", "#e3008c"];
function Colour({ name }: { name: string }) {
  const n = Number(/^preset(\d+)$/.exec(name)?.[1] ?? -1);
  if (!(n >= 0 && n < COLOURS.length)) return <>{name}</>;
  return (
    <>
      <i className="preset-swatch" style={{ background: COLOURS[n] }} aria-hidden />
      {t(`presets.colour.${n}`)}
    </>
  );
}

export function PlanList({ items, ticked, toggle }: { items: PlanItem[]; ticked?: Set<string>; toggle?: (key: string) => void }) {
  return (
    <div className="preset-plan" data-testid="preset-plan">
      {GROUPS.map(([heading, areas]) => {
        const rows = items.filter((i) => areas.includes(i.area));
        if (!rows.length) return null;
        return (
          <section key={heading}>
            <h3>{t(heading)}</h3>
            <ul>
              {rows.map((i) => (
                <li key={i.key} className={`preset-item ${i.status}`}>
                  {i.status === "new" && toggle ? <input type="checkbox" checked={ticked?.has(i.key) ?? false} onChange={() => toggle(i.key)} aria-label={i.label} /> : <span className="preset-box" aria-hidden />}
                  <span className="preset-label">{i.label}</span>
                  <span className="preset-detail">
                    {i.area === "category" ? <Colour name={i.detail} /> : i.detail}
                  </span>
                  {i.status !== "new" && <em>{t(i.status === "kept" ? "presets.kept" : i.status === "barred" ? "presets.barred" : "presets.inOutlook")}</em>}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

export default function PresetDialog({ request }: { request?: DialogRequest }) {
  const state = useAppState();
  const [chosen, setChosen] = useState<PresetEntry | null>(null);
  const [preset, setPreset] = useState<Preset | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const latest = useRef(0);
  const items = preset ? presetPlan(state, preset) : [];

  const choose = (p: PresetEntry) => {
    const n = ++latest.current;
    setChosen(p);
    setPreset(null);
    // a failed load stays on the loading indicator; a newer choice discards an older load
    void p.load().then(
      (loaded) => {
        if (n !== latest.current) return;
        setPreset(loaded);
        setTicked(new Set(presetPlan(state, loaded).filter((i) => i.status === "new").map((i) => i.key)));
      },
      () => undefined,
    );
  };
  // the settings or a test screen may open it on a preset
  useEffect(() => {
    const first = PRESETS.find((p) => p.id === request?.presetId);
    if (first) choose(first);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const back = () => {
    latest.current++;
    setChosen(null);
    setPreset(null);
  };
  const toggle = (key: string) =>
    setTicked((s) => {
      const next = new Set(s);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  const count = items.filter((i) => i.status === "new" && ticked.has(i.key)).length;
  const may = mayChangeCompany(state);
  const apply = () => {
    if (!preset) return;
    const run = runPreset({ preset, keys: [...ticked] });
    closeDialog();
    void run.then((r) => r.ok && toast(t("presets.appliedToast", { name: preset.name, count: r.count })));
  };

  const footer = chosen ? (
    <>
      <button className="btn ghost" onClick={back}>
        {t("common.back")}
      </button>
      <button className="btn primary" disabled={!preset || count === 0 || !may} onClick={apply} data-testid="preset-apply">
        {t("presets.applyCount", { count })}
      </button>
    </>
  ) : null;
  return (
    <Dialog title={t("presets.title")} width={640} onClose={closeDialog} closeLabel={t("common.close")} footer={footer}>
      {!chosen ? (
        <PresetList chosen={null} choose={choose} />
      ) : !preset ? (
        <p className="preset-loading" aria-busy="true">
          {t("presets.loading")}
        </p>
      ) : (
        <>
          <h2 className="preset-name">{preset.name}</h2>
          {!may && <p className="preset-note">{t("presets.readOnly")}</p>}
          <PlanList items={items} ticked={ticked} toggle={toggle} />
          {items.some((i) => i.status === "external") && (
            <button className="preset-outlook" onClick={() => void platform.openUrl(CATEGORIES_URL)}>
              <ExternalLink size={14} aria-hidden /> {t("presets.openCategories")}
            </button>
          )}
        </>
      )}
    </Dialog>
  );
}
