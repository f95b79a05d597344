// The page while the first synchronisation runs: its step, the seconds from 20 s on, and on a
// failure retry and sign-out.
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";

import { useSelector } from "../../frame/primitives/store";
import { translate as t } from "../../frame/texts/texte";
import { retryFirstSync, roadStatus, signOutReal } from "./road";
import "./road.css";

const SHOW_SECONDS_FROM = 20;

export function stepLabel(step: string): string {
  const key = `sync.step.${step}`;
  const text = t(key);
  return text === key ? t("sync.step.other") : text;
}

export default function Connecting() {
  const s = useSelector(roadStatus, (x) => x);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const seconds = Math.floor((now - s.since) / 1000);
  return (
    <main className="signin" data-testid="connecting">
      <section className="signin-card road-card" aria-busy={!s.error}>
        <h1>{t("welcome.connecting")}</h1>
        {s.error ? (
          <>
            <p className="signin-error" role="alert">
              {t("sync.connectFailed")}
            </p>
            <p className="road-note">{s.error}</p>
            <div className="signin-row">
              <button className="btn ghost" onClick={() => void signOutReal()}>
                {t("common.signOut")}
              </button>
              <button className="btn primary" onClick={() => void retryFirstSync()}>
                {t("sync.retry")}
              </button>
            </div>
          </>
        ) : (
          <p className="road-progress" aria-live="polite">
            <Loader2 size={18} className="spin" aria-hidden />
            {s.step ? stepLabel(s.step) : t("welcome.connecting")}
            {seconds >= SHOW_SECONDS_FROM && <span className="road-note"> · {t("anm.seconds", { n: seconds })}</span>}
          </p>
        )}
      </section>
    </main>
  );
}
