// The template editor's automations: the company's, switched on or off for projects of this
// template (with the way back to the inherited setting), and the template's own ones; settings and
// triggers are adjusted in the automations dialog at this template's level.
import { RotateCcw, SlidersHorizontal } from "lucide-react";

import { translate as t } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import type { AppState } from "../../state/store";
import { builtinName } from "../../automations/builtins";
import { listDefinitions, type Definition } from "../../automations/definitions";
import { inheritedAt, setOverrideOp, type Override } from "../../automations/overrides";
import "../../automations/texts";
import "./texts";

const nameOf = (d: Definition) => (d.builtin ? builtinName(d.builtin) : d.manifest.name);
const state = (on: boolean) => t(on ? "automations.levelOn" : "automations.levelOff");

export function TemplateAutomations({ s, id }: { s: AppState; id: string }) {
  const inherited = inheritedAt(s, "template", id);
  const own = listDefinitions(s).filter((l) => l.scope === "template" && l.ownerId === id);
  const change = (automationId: string, patch: Override | null) => {
    const r = runOp(setOverrideOp, { level: "template", ownerId: id, automationId, patch });
    if (!r.ok && r.reason) toast(r.reason);
  };
  return (
    <div className="tpl-autos" data-testid="tpl-automations">
      {inherited.length === 0 && own.length === 0 && <p className="hint">{t("tv2.auto.none")}</p>}
      <ul className="tpl-rows">
        {inherited.map(({ listed, base, own: mine, effective }) => (
          <li key={listed.def.id} className="tpl-line" data-testid="tpl-auto">
            <input type="checkbox" aria-label={t("automations.enabled")} checked={effective.enabled} onChange={(e) => change(listed.def.id, { enabled: e.target.checked })} />
            <span className="tpl-auto-name">
              <strong className="truncate">{nameOf(base)}</strong>
              <small className="hint">
                {t("automations.levelFrom.company")} · {t("automations.levelInherited", { state: state(base.enabled) })}
              </small>
            </span>
            {mine && (
              <>
                <span className="tpl-badge" data-testid="tpl-auto-own">
                  {t("automations.levelOwn")}
                </span>
                <button className="icon-btn" aria-label={t("automations.levelReset")} data-tip={t("automations.levelReset")} onClick={() => change(listed.def.id, null)}>
                  <RotateCcw size={14} />
                </button>
              </>
            )}
          </li>
        ))}
        {own.map((l) => (
          <li key={l.def.id} className="tpl-line tpl-auto-mine" data-testid="tpl-auto">
            <span className="tpl-auto-name">
              <strong className="truncate">{nameOf(l.def)}</strong>
              <small className="hint">
                {t("tv2.auto.own")} · {state(l.def.enabled)}
              </small>
            </span>
          </li>
        ))}
      </ul>
      <button className="btn ghost" onClick={() => openDialog({ type: "automations", levels: { level: "template", ownerId: id } })} data-testid="tpl-auto-adjust">
        <SlidersHorizontal size={14} /> {t("tv2.auto.adjust")}
      </button>
    </div>
  );
}
