// The first-run wizard: a full-screen dialog with the steps of the person's path.
import { useEffect, useRef, type ReactElement } from "react";

import { currentLanguage, translate as t } from "../frame/texts/texte";
import { closeDialog, openDialog } from "../frame/ui";
import { CommitInput, focusableIn, useFocusTrap } from "../frame/primitives/primitives";
import { hasDialog } from "../frame/slots";
import { WindowBar } from "../frame/windowBar";
import { getState, mePerson, mutate, useSelect } from "../state/store";
import {
  companyFacts,
  finishFirstRun,
  firstRunOf,
  moduleOn,
  nextStep,
  openTourChapter,
  prevStep,
  renameMe,
  skipTour,
  stepsOf,
  tourChapters,
} from "./firstrun";
import { roadSteps } from "./index";
import { MODULES, TOUR_MINUTES_PER_CHAPTER } from "./records";
import { reportShown } from "./e2e";
import { applyChosenPreset, PresetStep } from "../presets/PresetStep";
import "./signin.css";

const step = (label: string, f: Parameters<typeof mutate>[1]) => mutate(label, f, { undoable: false, quiet: true });

function RoleStep() {
  const name = useSelect((s) => s.company.name);
  return (
    <>
      <h1>{t("firstRun.role.localTitle")}</h1>
      <p>{t("firstRun.role.localBody")}</p>
      <label className="field">
        {t("firstRun.role.companyName")}
        <CommitInput value={name} onCommit={(v) => mutate(t("firstRun.changeCompany"), (d) => void (d.company.name = v), { quiet: true })} />
      </label>
    </>
  );
}

function ModulesStep() {
  const on = useSelect((s) => MODULES.map((m) => moduleOn(s, m)));
  const toggle = (m: string, v: boolean) =>
    mutate(t("firstRun.changeModules"), (d) => {
      const setup = ((d.setup as Record<string, any>) ??= {});
      const mods = setup.modules && !Array.isArray(setup.modules) ? setup.modules : {};
      setup.modules = { ...mods, [m]: v };
    });
  return (
    <>
      <h1>{t("firstRun.modules.title")}</h1>
      <p>{t("firstRun.modules.body")}</p>
      {MODULES.map((m, i) => (
        <label key={m} className="switch">
          <input type="checkbox" checked={on[i]} onChange={(e) => toggle(m, e.target.checked)} />
          {t(`module.${m}`)}
        </label>
      ))}
    </>
  );
}

function PersonalStep() {
  const me = useSelect((s) => mePerson(s));
  const where = useSelect((s) => {
    const root = s.fileRoots.find((r) => r.kind === "personal" && r.ownerId === s.me);
    const paths = Object.values((root?.localPaths ?? {}) as Record<string, string>);
    return paths[0] ?? null;
  });
  return (
    <>
      <h1>{t("firstRun.personal.title")}</h1>
      <label className="field">
        {t("firstRun.personal.name")}
        <CommitInput
          value={String(me?.name ?? "")}
          onCommit={(v) =>
            mutate(t("firstRun.changeName"), (d) => renameMe(d, v), { quiet: true })
          }
        />
      </label>
      <p data-testid="personal-files">{where ? t("firstRun.personal.filesAt", { path: where }) : t("firstRun.personal.noFolder")}</p>
    </>
  );
}

function SummaryStep() {
  const facts = useSelect((s) => companyFacts(s, currentLanguage()));
  const company = useSelect((s) => s.company.name);
  const chapters = useSelect((s) => tourChapters(s).length);
  const list = (xs: string[]) => (xs.length ? xs.join(", ") : t("firstRun.summary.none"));
  return (
    <>
      <h1>{t("firstRun.summary.title")}</h1>
      <ul className="summary">
        <li>{t("firstRun.summary.company", { name: company })}</li>
        <li>{t("firstRun.summary.modules", { list: list(facts.modules.map((m) => t(`module.${m}`))) })}</li>
        {facts.modules.includes("tasks") && <li>{t("firstRun.summary.statuses", { list: list(facts.statuses) })}</li>}
        {facts.nextNumber && <li>{t("firstRun.summary.number", { number: facts.nextNumber })}</li>}
        {hasDialog("tour") && chapters > 0 && <li>{t("firstRun.summary.tour", { count: chapters, minutes: Math.max(1, Math.round(chapters * TOUR_MINUTES_PER_CHAPTER)) })}</li>}
      </ul>
      <p>{t("firstRun.summary.change")}</p>
    </>
  );
}

const BODIES: Record<string, () => ReactElement> = { role: RoleStep, preset: PresetStep, modules: ModulesStep, personal: PersonalStep, summary: SummaryStep };

export default function Wizard({ onLater }: { onLater: () => void }) {
  const run = useSelect((s) => firstRunOf(s));
  const chapters = useSelect((s) => tourChapters(s).length);
  useEffect(() => void (run?.step && reportShown(`wizard ${run.step}`)), [run?.step]);
  const ref = useRef<HTMLDivElement>(null);
  const trapTab = useFocusTrap(ref);
  // the keyboard starts in the wizard, at the first control of its step
  const shown = !!run?.step;
  useEffect(() => {
    const el = ref.current;
    if (!el || el.contains(document.activeElement)) return;
    const body = el.querySelector<HTMLElement>(".wizard-body");
    (focusableIn(body ?? el)[0] ?? focusableIn(el).at(-1) ?? el).focus();
  }, [shown]);
  if (!run?.step) return null;
  const steps = stepsOf(run.path);
  const at = steps.indexOf(run.step);
  const last = at === steps.length - 1;
  const Body = ((run.path === "owner" || run.path === "member") && roadSteps[run.step]) || BODIES[run.step];
  // One change either way: the tour opens at its first chapter, or counts as skipped.
  const finish = (tour: boolean) => {
    const first = tourChapters(getState())[0];
    const now = new Date();
    step(t("firstRun.done"), (d) => {
      finishFirstRun(d, now);
      if (tour && first) openTourChapter(d, first);
      if (!tour) skipTour(d, now);
    });
    if (tour && first) openDialog({ type: "tour", chapter: first });
    else closeDialog();
  };
  return (
    <div className="wizard" role="dialog" aria-modal="true" aria-label={t("firstRun.title")} data-testid="first-run" ref={ref} tabIndex={-1} onKeyDown={trapTab}>
      <WindowBar />
      <nav className="wizard-rail" aria-label={t("firstRun.title")}>
        <h2>{t("firstRun.title")}</h2>
        <ol>
          {steps.map((s, i) => (
            <li key={s} aria-current={i === at ? "step" : undefined} className={i < at ? "done" : undefined}>
              {t(`firstRun.step.${s}`)}
            </li>
          ))}
        </ol>
      </nav>
      <div className="wizard-main">
        <div className="wizard-body" key={run.step}>
          <div className="wizard-dots" aria-label={t("firstRun.progress", { at: at + 1, count: steps.length })}>
            {steps.map((s, i) => (
              <i key={s} className={i <= at ? "on" : undefined} />
            ))}
          </div>
          {Body ? <Body /> : null}
        </div>
        <div className="wizard-foot">
          <button className="btn ghost" onClick={onLater}>
            {t("firstRun.later")}
          </button>
          <div className="spacer" />
          {at > 0 && (
            <button className="btn ghost" onClick={() => step("Einrichtung zurück", (d) => prevStep(d))}>
              {t("common.back")}
            </button>
          )}
          {!last && run.step !== "role" && (
            <button className="btn ghost" onClick={() => step("Schritt übersprungen", (d) => nextStep(d, true))}>
              {t("firstRun.skip")}
            </button>
          )}
          {last ? (
            <>
              {hasDialog("tour") && chapters > 0 && (
                <button className="btn" onClick={() => finish(true)}>
                  {t("firstRun.startTour")}
                </button>
              )}
              <button className="btn primary" onClick={() => finish(false)} data-testid="first-run-go">
                {t("firstRun.go")}
              </button>
            </>
          ) : (
            <button
              className="btn primary"
              onClick={() => void (run.step === "preset" ? applyChosenPreset() : Promise.resolve()).then(() => step("Einrichtung weiter", (d) => nextStep(d, false)))}
            >
              {t("firstRun.next")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
