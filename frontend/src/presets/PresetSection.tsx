// The company settings' section on presets: which were applied, when last, and the way to apply one.
import { translate as t, currentLocaleTag } from "../frame/texts/texte";
import { openDialog } from "../frame/ui";
import { useAppState } from "../state/store";
import { appliedPresets, mayChangeCompany } from "./plan";
import "./texts";
import "./presets.css";

export function PresetSection() {
  const s = useAppState();
  const applied = appliedPresets(s);
  const names = [...new Set(applied.map((r) => r.name))];
  const last = applied.at(-1);
  return (
    <section className="ws-section preset-section" aria-label={t("presets.section")} data-testid="preset-section">
      <h3>{t("presets.section")}</h3>
      <p>
        {names.length ? names.join(", ") : t("presets.none")}
        {last && <small> · {new Date(last.at).toLocaleDateString(currentLocaleTag())}</small>}
      </p>
      <p className="preset-hint">{t("presets.sectionHint")}</p>
      <button className="btn" disabled={!mayChangeCompany(s)} onClick={() => openDialog({ type: "company-preset" })}>
        {t("presets.apply")}
      </button>
    </section>
  );
}
