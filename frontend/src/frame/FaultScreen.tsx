// The full-page fault screen and the inline fault box of a view. Texts through the safe lookup,
// so a broken catalogue still shows keys.
import { useEffect, useRef, useState } from "react";

import { invoke, shellPresent } from "./bridge";
import { copyText } from "./clipboard";
import { saveLogBundle } from "./diagnostics";
import { appLog, errorReport, flushLog } from "./log";
import { translateSafe as t } from "./texts/texte";

export interface FaultProps {
  error: unknown;
  place: string;
  title?: string;
  componentStack?: string | null;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The host's note of a lost web process is German log text: shown in the page's language, with
// the host's code kept for a report.
export function crashText(note: string): string {
  const m = /\(ProcessFailed (-?\d+)\)\s*$/.exec(note);
  if (!m) return note;
  const key = ["0", "1", "2"].includes(m[1]) ? `fault.process.${m[1]}` : "fault.process.other";
  return `${t(key)} (ProcessFailed ${m[1]})`;
}

export function Brand() {
  return (
    <span className="brand-words">
      <img src="/doraduza-mark.svg" alt="" width={28} height={28} />
      <b>Tolvenar</b> <span>Doraduza</span>
    </span>
  );
}

function CopyReport({ place, error, componentStack }: FaultProps) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      className="btn ghost"
      onClick={async () => setCopied(await copyText(errorReport(place, error, componentStack)))}
    >
      {t(copied ? "fault.copied" : "fault.copyReport")}
    </button>
  );
}

let signOutHook: (() => Promise<void>) | null = null;
// The Microsoft 365 connection installs its sign-out; without it the native logout is used.
export function setFaultSignOut(fn: () => Promise<void>): void {
  signOutHook = fn;
}

async function signOutAndReload(): Promise<void> {
  appLog("info", "fehlerbild", "Abmelden");
  try {
    if (signOutHook) await signOutHook();
    else if (shellPresent()) await invoke("graph_auth_logout");
    await new Promise((r) => setTimeout(r, 300));
  } catch (e) {
    appLog("warn", "fehlerbild", `Abmelden: ${messageOf(e)}`);
  }
  flushLog();
  window.location.reload();
}

function UpdateOffer() {
  const [version, setVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!shellPresent()) return;
    (async () => {
      const s = await invoke<{ supported: boolean; ready?: { version: string } | null }>("update_status");
      if (!s?.supported) return;
      const v = s.ready?.version ?? (await invoke<{ version: string } | null>("update_check", { manual: false }))?.version;
      if (v) setVersion(v);
    })().catch(() => undefined);
  }, []);
  if (!version) return null;
  return (
    <p className="fault-update">
      {t("fault.update", { version })}{" "}
      <button
        className="btn"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          invoke("update_install").catch((e) => {
            appLog("warn", "fehlerbild", `Update: ${messageOf(e)}`);
            setBusy(false);
          });
        }}
      >
        {t(busy ? "fault.updating" : "fault.updateNow")}
      </button>
    </p>
  );
}

// Told when a fault screen is on show (the test mode reports it).
let faultShown: ((place: string) => void) | null = null;
export function onFaultShown(f: (place: string) => void): void {
  faultShown = f;
}

export function FaultScreen(p: FaultProps) {
  const reload = useRef<HTMLButtonElement>(null);
  const desktop = shellPresent();
  const [zip, setZip] = useState<string | null>(null);
  useEffect(() => {
    reload.current?.focus();
    requestAnimationFrame(() => faultShown?.(p.place));
  }, [p.place]);
  return (
    <main className="fault" role="alert" data-testid="fault-screen">
      <Brand />
      <h1>{t(p.title ?? "fault.title")}</h1>
      <p className="lead">{t("fault.lead")}</p>
      <pre className="fault-error">{messageOf(p.error)}</pre>
      <UpdateOffer />
      <div className="fault-actions">
        <button ref={reload} className="btn primary" onClick={() => window.location.reload()}>
          {t("fault.reload")}
        </button>
        <button className="btn ghost" onClick={() => void signOutAndReload()}>
          {t("fault.signOut")}
        </button>
        {desktop && (
          <>
            <button
              className="btn ghost"
              onClick={async () => {
                setZip(t("logzip.saving"));
                const r = await saveLogBundle(messageOf(p.error));
                setZip("path" in r ? t("logzip.saved", { path: r.path }) : t("logzip.failed", { error: r.error }));
              }}
            >
              {t("logzip.save")}
            </button>
            <button className="btn ghost" onClick={() => void invoke("app_log_open_dir").catch(() => undefined)}>
              {t("fault.openLogs")}
            </button>
          </>
        )}
        <CopyReport {...p} />
      </div>
      {zip && <p className="fault-zip">{zip}</p>}
      {desktop ? (
        <>
          <p className="hint">{t("logzip.hint")}</p>
          <p className="hint">{t("fault.logsHint")}</p>
        </>
      ) : (
        <p className="hint">{t("fault.hintWeb")}</p>
      )}
    </main>
  );
}

export function FaultBox(p: FaultProps & { onRetry: () => void }) {
  return (
    <div className="fault-box" role="alert" data-testid="fault-box">
      <h2>{t("fault.inlineTitle")}</h2>
      <pre className="fault-error">{messageOf(p.error)}</pre>
      <div className="fault-actions">
        <button className="btn primary" onClick={p.onRetry}>
          {t("fault.retry")}
        </button>
        <button className="btn ghost" onClick={() => window.location.reload()}>
          {t("fault.reload")}
        </button>
        <CopyReport {...p} />
      </div>
    </div>
  );
}
