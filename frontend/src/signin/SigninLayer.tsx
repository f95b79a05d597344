// The page before the workspace: the welcome with its three points, then the choice between
// Microsoft 365 and the local start.
import { CheckCircle2, HardDrive, LogIn, Presentation } from "lucide-react";
import { lazy, Suspense, useEffect, useRef, useState } from "react";

import { createStore, useSelector } from "../frame/primitives/store";
import { lazyOnce, slots } from "../frame/slots";
import { translate as t } from "../frame/texts/texte";
import { askedScreen, reportShown } from "./e2e";
import { localStartOffered, roadStore, signinChoices, startDemo, startLocal } from "./index";
import "./signin.css";

// The tour's first clip, where the tour is part of the build.
function WelcomeClip() {
  if (!slots.tourMedia) return null;
  const Media = lazyOnce(slots.tourMedia, lazy);
  return (
    <Suspense fallback={null}>
      <Media id="doraduza" className="welcome-clip" label={t("tour.doraduza.title")} />
    </Suspense>
  );
}

type Page = "welcome" | "choice" | "consent" | "connect" | "connecting";

const noPage = createStore<{ page: "consent" | "connect" | "connecting" | null }>({ page: null });

function Brand() {
  return (
    <div className="signin-brand" aria-label="Tolvenar Doraduza">
      <img src="/doraduza-mark.svg" alt="" width={26} height={26} />
      <b>Tolvenar</b> <span>Doraduza</span>
    </div>
  );
}

export default function SigninLayer() {
  const road = useSelector(roadStore, (r) => r);
  const [page, setPage] = useState<Page>(() => road?.firstPage?.() ?? (askedScreen() === "choice" ? "choice" : "welcome"));
  // The road loads after the page may already show: its own first page (a consent or connection
  // begun before) comes in then, unless the person has moved on meanwhile.
  const moved = useRef(false);
  const go = (p: Page) => ((moved.current = true), setPage(p));
  useEffect(() => {
    const first = moved.current ? null : road?.firstPage?.();
    if (first) setPage(first);
  }, [road]);
  const [registered, setRegistered] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);
  const asked = useSelector(road?.pageStore ?? noPage, (s) => s.page);
  useEffect(() => {
    if (!road?.registered) return;
    let live = true;
    void road.registered().then((r) => live && setRegistered(r), () => undefined);
    return () => void (live = false);
  }, [road]);

  const shownPage: Page = asked ?? page;
  useEffect(() => reportShown(shownPage), [shownPage]);

  const RoadPage = shownPage === "consent" || shownPage === "connect" || shownPage === "connecting" ? road?.pages?.[shownPage] : undefined;
  if (RoadPage)
    return (
      <RoadPage
        back={() => {
          road?.leavePage?.();
          go("choice");
        }}
      />
    );

  const local = async () => {
    setBusy(true);
    setError(null);
    try {
      await startLocal();
    } catch (e) {
      setError(t("welcome.localFailed", { error: e instanceof Error ? e.message : String(e) }));
      setBusy(false);
    }
  };
  const microsoft = async () => {
    setError(null);
    setWaiting(true);
    try {
      await road!.signIn();
    } catch (e) {
      setError(`${t("welcome.signInFailed")}: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setWaiting(false);
    }
  };
  const offerLocal = localStartOffered();
  const localAsLink = offerLocal && !!road && !registered;

  return (
    <main className="signin" data-testid="signin">
      {page === "welcome" ? (
        <section className="signin-card" aria-labelledby="welcome-title">
          <Brand />
          <h1 id="welcome-title">{t("welcome.title")}</h1>
          <WelcomeClip />
          <ul className="signin-points">
            {["welcome.point1", "welcome.point2", "welcome.point3"].map((k) => (
              <li key={k}>
                <CheckCircle2 size={18} aria-hidden />
                {t(k)}
              </li>
            ))}
          </ul>
          <button className="btn primary" autoFocus onClick={() => go("choice")}>
            {t("welcome.start")}
          </button>
        </section>
      ) : (
        <section className="signin-card" aria-labelledby="choice-title">
          <Brand />
          <h1 id="choice-title">{t("welcome.choiceTitle")}</h1>
          <div className="signin-options">
            {road && (
              <button className="signin-option" onClick={() => void microsoft()} disabled={busy || waiting} data-testid="welcome-microsoft">
                <LogIn size={22} aria-hidden />
                <span>{t("welcome.microsoft")}</span>
              </button>
            )}
            {offerLocal && !localAsLink && (
              <button className="signin-option" onClick={() => void local()} disabled={busy} data-testid="welcome-local">
                <HardDrive size={22} aria-hidden />
                <span>
                  {t("welcome.local")}
                  <small>{t("welcome.localHint")}</small>
                </span>
              </button>
            )}
            {signinChoices().includes("demo") && (
              <button className="signin-option" onClick={() => startDemo()} disabled={busy} data-testid="welcome-demo">
                <Presentation size={22} aria-hidden />
                <span>{t("welcome.demo")}</span>
              </button>
            )}
          </div>
          {localAsLink && (
            <button className="signin-link" onClick={() => void local()} disabled={busy}>
              {t("welcome.local")}
            </button>
          )}
          {busy && <p aria-live="polite">{t("welcome.starting")}</p>}
          {waiting && road?.cancel && (
            <p aria-live="polite" className="signin-row">
              {t("anm.signin.browserHint")}
              <button className="signin-link" onClick={road.cancel}>
                {t("anm.signin.cancel")}
              </button>
            </p>
          )}
          {error && (
            <p className="signin-error" role="alert">
              {error}
            </p>
          )}
          <div className="signin-row">
            <button className="btn ghost" onClick={() => go("welcome")}>
              {t("common.back")}
            </button>
          </div>
        </section>
      )}
    </main>
  );
}
