// The levels view: what a template or project inherits from the company (and a project from its
// template), switched and adjusted for that level, each own setting with a way back.
import { ArrowLeft, RotateCcw } from "lucide-react";

import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { useAppState, type AppState } from "../../state/store";
import { inheritedAt, setOverrideOp, type Inherited, type Level } from "../../automations/overrides";
import { builtinName } from "../../automations/builtins";
import { SettingInput } from "./Parts";

export interface LevelRef {
  level: Level;
  ownerId: string;
}

const nameOf = (s: AppState, r: LevelRef) => {
  const owner = (r.level === "template" ? s.templates : s.doraduza).find((x) => x.id === r.ownerId);
  const name = r.level === "project" ? [owner?.number, owner?.name].filter(Boolean).join(" ") : String(owner?.name ?? "");
  return t(r.level === "template" ? "automations.levelTemplate" : "automations.levelProject", { name });
};

function Row({ item, at }: { item: Inherited; at: LevelRef }) {
  const { listed, base, own, effective } = item;
  const change = (patch: Parameters<typeof setOverrideOp.perform>[1]["patch"]) => {
    const r = runOp(setOverrideOp, { ...at, automationId: listed.def.id, patch });
    if (!r.ok && r.reason) toast(r.reason);
  };
  const settings = Object.entries(base.manifest.settings ?? {}).filter(([, s]) => ["text", "number", "path", "folder", "boolean"].includes(s.type));
  const title = base.builtin ? builtinName(base.builtin) : base.manifest.name;
  return (
    <li className="au-level" data-testid="au-level">
      <div className="au-level-head">
        <input type="checkbox" aria-label={t("automations.enabled")} checked={effective.enabled} onChange={(e) => change({ enabled: e.target.checked })} />
        <div className="au-open">
          <strong>{title}</strong>
          <span className="au-hint">
            {t(`automations.levelFrom.${listed.scope === "company" ? "company" : "template"}`)} · {t("automations.levelInherited", { state: base.enabled ? t("automations.levelOn") : t("automations.levelOff") })}
          </span>
        </div>
        {own ? (
          <>
            <span className="au-badge au-own" data-testid="au-level-own">
              {t("automations.levelOwn")}
            </span>
            <button className="btn ghost" onClick={() => change(null)}>
              <RotateCcw size={14} aria-hidden /> {t("automations.levelReset")}
            </button>
          </>
        ) : null}
      </div>
      {settings.length > 0 && (
        <div className="au-level-settings">
          {settings.map(([key, s]) => {
            const value = effective.values?.[key] ?? s.default;
            const mine = own?.values && key in own.values;
            return (
              <label key={key} className={mine ? "au-setting au-mine" : "au-setting"}>
                <span>{s.label ?? (base.builtin ? t(`automations.setting.${key}`) : key)}</span>
                <SettingInput s={s} value={value} onChange={(v) => change({ values: { [key]: v } })} />
              </label>
            );
          })}
        </div>
      )}
    </li>
  );
}

export function Levels(p: { at: LevelRef | null; onPick: (r: LevelRef) => void; onBack: () => void }) {
  const state = useAppState();
  const options: LevelRef[] = [
    ...state.templates.map((x) => ({ level: "template" as const, ownerId: x.id })),
    ...state.doraduza.filter((x) => !x.archived).map((x) => ({ level: "project" as const, ownerId: x.id })),
  ];
  const at = p.at ?? options[0] ?? null;
  const items = at ? inheritedAt(state, at.level, at.ownerId) : [];
  return (
    <div className="au-editor" data-testid="au-levels">
      <div className="au-bar">
        <button className="btn ghost" onClick={p.onBack}>
          <ArrowLeft size={14} aria-hidden /> {t("automations.back")}
        </button>
        <label className="au-name au-level-pick">
          <span>{t("automations.levelsOf")}</span>
          <select
            className="input"
            value={at ? `${at.level}:${at.ownerId}` : ""}
            onChange={(e) => {
              const [level, ...rest] = e.target.value.split(":");
              p.onPick({ level: level as Level, ownerId: rest.join(":") });
            }}
          >
            {options.map((o) => (
              <option key={`${o.level}:${o.ownerId}`} value={`${o.level}:${o.ownerId}`}>
                {nameOf(state, o)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="au-hint">{t("automations.levelsHint")}</p>
      {items.length === 0 ? (
        <p className="au-hint">{t("automations.levelsEmpty")}</p>
      ) : (
        <ul className="au-items">
          {items.map((x) => (
            <Row key={`${at!.level}:${at!.ownerId}:${x.listed.def.id}`} item={x} at={at!} />
          ))}
        </ul>
      )}
    </div>
  );
}
