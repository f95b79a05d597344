// The dialog host: confirmations, my settings (language, devices), the notices list.
import { lazy, Suspense, useEffect, useState, type ComponentType } from "react";

import { boundText } from "../../frame/bound";
import { useSelector } from "../../frame/primitives/store";
import { dialogLoader, lazyOnce, slots } from "../../frame/slots";
import { Dialog } from "../../frame/primitives/primitives";
import { Name, shownLine } from "../../frame/bidi";
import { prefs, type Category } from "../../frame/prefs";
import { closeLayer, openLayer } from "../../frame/route";
import {
  LANGUAGE_NAMES,
  languageChoice,
  setLanguageChoice,
  translate as t,
  type Choice,
} from "../../frame/texts/texte";
import { closeConfirm, closeDialog, useUIValue, type DialogRequest } from "../../frame/ui";
import {
  activityFraction,
  activityStore,
  cancelActivity,
  hinweisStore,
  retryActivity,
  visibleActivities,
} from "../../frame/notices/hinweise";

// the code a confirmation shows (an automation's, to approve): the editor shows all of it
const CODE_CHARS = 20_000;
function ConfirmDialog({ d }: { d: DialogRequest }) {
  const cancel = () => {
    closeConfirm();
    (d.onCancel as (() => void) | undefined)?.();
  };
  return (
    <Dialog
      title={String(d.title)}
      width={420}
      onClose={cancel}
      closeLabel={t("common.close")}
      footer={
        <>
          <button className="btn ghost" onClick={cancel}>
            {t(String(d.cancel ?? "common.cancel"))}
          </button>
          <button
            className={`btn ${d.danger ? "danger" : "primary"}`}
            data-testid="confirm-go"
            onClick={() => {
              closeConfirm();
              (d.onConfirm as () => void)();
            }}
          >
            {String(d.confirm)}
          </button>
        </>
      }
    >
      {d.body ? <p>{shownLine(String(d.body))}</p> : null}
      {typeof d.code === "string" && (
        <pre className="confirm-code" tabIndex={0}>
          {boundText(d.code, CODE_CHARS)}
        </pre>
      )}
      {Array.isArray(d.items) && (
        <ul>
          {(d.items as string[]).map((x, i) => (
            <li key={i}>
              <Name name={x} />
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

function PersonalSections() {
  const Module = lazyOnce(slots.personalSections!, lazy);
  return (
    <Suspense fallback={null}>
      <Module />
    </Suspense>
  );
}

// The kinds of preferences, each kept on this device or following the person, in the order shown.
const FOLLOW_CATEGORIES: readonly Category[] = ["lang", "theme", "views", "tabs", "chat", "mailImages"];

function PersonalSetupDialog() {
  const [choice, setChoice] = useState<Choice>(languageChoice());
  const [localOnly, setLocalOnly] = useState(() => new Set(FOLLOW_CATEGORIES.filter((c) => prefs().localOnly(c))));
  const options: [Choice, string][] = [
    ["system", t("shell.systemLanguage")],
    ["de", LANGUAGE_NAMES.de],
    ["en", LANGUAGE_NAMES.en],
  ];
  return (
    <Dialog title={t("common.mySettings")} onClose={closeDialog} closeLabel={t("common.close")}>
      <fieldset className="segmented" data-testid="language-choice">
        <legend>{t("shell.language")}</legend>
        {options.map(([v, label]) => (
          <label key={v}>
            <input
              type="radio"
              name="lang"
              checked={choice === v}
              onChange={() => {
                setChoice(v);
                void setLanguageChoice(v);
              }}
            />
            {label}
          </label>
        ))}
      </fieldset>
      {/* each kind of choice follows the person to their other devices unless kept here; a heading,
          not a legend: WebKit sets a legend on the fieldset's border */}
      <h4 id="follow-choice-title" className="follow-title">
        {t("einr.follow.localOnly")}
      </h4>
      <div className="follow-choice" role="group" aria-labelledby="follow-choice-title" data-testid="follow-choice">
        {FOLLOW_CATEGORIES.map((c) => (
          <label key={c} className="switch">
            <input
              type="checkbox"
              checked={localOnly.has(c)}
              data-category={c}
              onChange={(e) => {
                prefs().setLocalOnly(c, e.target.checked);
                setLocalOnly(new Set(FOLLOW_CATEGORIES.filter((x) => prefs().localOnly(x))));
              }}
            />
            {t(`einr.follow.${c}`)}
          </label>
        ))}
      </div>
      {slots.personalSections && <PersonalSections />}
    </Dialog>
  );
}

function NoticesDialog() {
  const [Line, setLine] = useState<ComponentType<{ hinweis: any }> | null>(null);
  const list = useSelector(hinweisStore, (l) => l);
  const acts = visibleActivities(useSelector(activityStore, (l) => l));
  useEffect(() => void import("../../frame/notices/Hinweis").then((m) => setLine(() => m.HinweisZeile)), []);
  return (
    <Dialog title={t("hw.title")} onClose={closeDialog} closeLabel={t("common.close")} width={560}>
      {acts.map((a) => {
        const f = activityFraction(a);
        return (
          <div key={a.id} className="activity" data-testid="activity">
            <span className="truncate">{[a.scope, a.note, a.waiting, a.error].filter(Boolean).join(" · ")}</span>
            {f !== undefined && <progress max={1} value={f} />}
            {a.state === "error" && a.canRetry && (
              <button className="btn ghost" onClick={() => retryActivity(a.id)}>
                {t("hw.aus.erneut")}
              </button>
            )}
            {a.state === "running" && a.canCancel && (
              <button className="btn ghost" onClick={() => cancelActivity(a.id)}>
                {t("common.cancel")}
              </button>
            )}
          </div>
        );
      })}
      {list.length === 0 && acts.length === 0 && <p>{t("hw.none")}</p>}
      {Line && list.map((h) => <Line key={h.id} hinweis={h} />)}
    </Dialog>
  );
}

export function DialogHost() {
  const d = useUIValue("dialog");
  const open = d !== null;
  useEffect(() => {
    if (!open) return;
    const n = openLayer(closeDialog);
    return () => closeLayer(n);
  }, [open]);
  if (!d) return null;
  if (d.type === "confirm") return <ConfirmDialog d={d} />;
  if (d.type === "personal-setup") return <PersonalSetupDialog />;
  if (d.type === "notices") return <NoticesDialog />;
  const load = dialogLoader(d.type);
  if (load) {
    const Module = lazyOnce(load, lazy);
    return (
      <Suspense fallback={null}>
        <Module request={d} />
      </Suspense>
    );
  }
  // Dialog modules of later areas; until they exist the request says so.
  return (
    <Dialog title={t("dialog.notAvailable")} onClose={closeDialog} closeLabel={t("common.close")}>
      <p>{t("dialog.notAvailableBody")}</p>
    </Dialog>
  );
}
