// The first run's "preset" step: choose a preset (or none) and see what it would bring; moving
// on applies all of its new items in one change.
import { useEffect, useState } from "react";

import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import { getState, mutate, useAppState } from "../state/store";
import { firstRunOf, setPresetChoice } from "../signin/firstrun";
import { PRESETS } from "./builtin";
import { PlanList, PresetList } from "./PresetDialog";
import { appliedPresets, presetPlan, runPreset } from "./plan";
import type { Preset } from "./records";

const choose = (id: string | null) => mutate(t("firstRun.preset.title"), (d) => setPresetChoice(d, id), { undoable: false, quiet: true });

export function PresetStep() {
  const state = useAppState();
  const chosen = firstRunOf(state)?.presetId ?? null;
  const [preset, setPreset] = useState<Preset | null>(null);
  useEffect(() => {
    let live = true;
    setPreset(null);
    const entry = PRESETS.find((p) => p.id === chosen);
    void entry?.load().then((p) => live && setPreset(p), () => undefined);
    return () => void (live = false);
  }, [chosen]);
  return (
    <div className="preset-step" data-testid="preset-step">
      <h1>{t("firstRun.preset.title")}</h1>
      <p>{t("firstRun.preset.body")}</p>
      <PresetList chosen={chosen} choose={(p) => choose(chosen === p.id ? null : p.id)} />
      {preset && <PlanList items={presetPlan(state, preset).filter((i) => i.status === "new")} />}
    </div>
  );
}

// Moving on: a chosen preset not yet recorded is applied with all of its new items.
export async function applyChosenPreset(): Promise<void> {
  const s = getState();
  const id = firstRunOf(s)?.presetId;
  if (!id || appliedPresets(s).some((r) => r.id === id)) return;
  const preset = await PRESETS.find((p) => p.id === id)?.load();
  if (!preset) return;
  const keys = presetPlan(getState(), preset).filter((i) => i.status === "new").map((i) => i.key);
  const label = t("firstRun.presetApplied", { name: preset.name });
  if ((await runPreset({ preset, keys, label })).ok) toast(label);
}
