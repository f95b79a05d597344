// The version and update part of the about dialog, also the update dialog's body: version,
// roll-back, the check, the offered update with its installation, and the channel.
import { useEffect, useState } from "react";

import { invoke, listen, shellPresent } from "../frame/bridge";
import { appLog, errorText } from "../frame/log";
import { platform } from "../frame/platform";
import { translate as t } from "../frame/texts/texte";
import { confirmAction, setAppUpdate, toast } from "../frame/ui";

export interface UpdateStatus {
  supported: boolean;
  reason?: string | null;
  channel?: string | null;
  channelFixed?: boolean;
  skip?: string | null;
  ready?: { version: string } | null;
  justUpdated?: boolean;
}
type Phase = "idle" | "checking" | "offered" | "current" | "installing" | "failed";

export const DOWNLOAD_PAGE = "https://updates.tolvenar.app/doraduza/";
const REASONS = ["dev", "config", "package", "platform"];
export const reasonText = (r: string | null | undefined) => t(r && REASONS.includes(r) ? `update.reason${r[0].toUpperCase()}${r.slice(1)}` : "update.reasonUnknown");
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function UpdateSection({ checkAtOnce = false }: { checkAtOnce?: boolean }) {
  const desktop = platform.kind === "desktop" && shellPresent();
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [previous, setPrevious] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>("idle");
  const [offer, setOffer] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ downloaded: number; total: number } | null>(null);

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    void invoke<UpdateStatus>("update_status").then(
      (s) => {
        if (!live) return;
        setStatus(s);
        if (s.ready?.version) {
          setOffer(s.ready.version);
          setPhase("offered");
        } else if (checkAtOnce && s.supported) void check();
      },
      (e) => live && setError(messageOf(e)),
    );
    void invoke<{ version?: string } | string | null>("update_previous").then(
      (p) => live && setPrevious(typeof p === "string" ? p : (p?.version ?? null)),
      () => undefined,
    );
    let off: (() => void) | null = null;
    void listen("update-progress", (p: any) => setProgress({ downloaded: Number(p?.downloaded ?? 0), total: Number(p?.total ?? 0) })).then((u) => {
      if (live) off = u;
      else void u();
    });
    return () => {
      live = false;
      off?.();
    };
  }, []);

  if (!desktop) return null;

  async function check(): Promise<void> {
    setPhase("checking");
    setError(null);
    try {
      const r = await invoke<{ version: string } | null>("update_check", { manual: true });
      setOffer(r?.version ?? null);
      setPhase(r?.version ? "offered" : "current");
    } catch (e) {
      setError(messageOf(e));
      setPhase("failed");
    }
  }
  async function install(): Promise<void> {
    setPhase("installing");
    setAppUpdate({ phase: "installing", version: offer ?? undefined });
    try {
      await invoke("update_install");
    } catch (e) {
      appLog("warn", "update", `Installation fehlgeschlagen: ${errorText(e)}`);
      setError(messageOf(e));
      setPhase("failed");
      setAppUpdate({ phase: "idle" });
    }
  }
  function rollback(): void {
    confirmAction(t("about.rollbackTitle", { version: previous }), t("about.rollback", { version: previous }), async () => {
      try {
        await invoke("update_rollback");
      } catch (e) {
        appLog("error", "update", `Rückweg fehlgeschlagen: ${errorText(e)}`);
        toast(t("about.rollbackFailed"));
      }
    }, { body: t("about.rollbackBody"), danger: true });
  }
  async function channel(c: "stable" | "test"): Promise<void> {
    try {
      await invoke("update_set_channel", { channel: c });
      setStatus((s) => (s ? { ...s, channel: c } : s));
      toast(t("about.channelSet", { channel: t(c === "stable" ? "about.stable" : "about.test") }));
    } catch (e) {
      appLog("warn", "update", `Kanal nicht gesetzt: ${errorText(e)}`);
      toast(t("about.channelFailed"));
    }
  }

  const busy = phase === "checking" || phase === "installing";
  const percent = progress && progress.total > 0 ? Math.round((progress.downloaded / progress.total) * 100) : null;
  return (
    <section className="about-section" data-testid="about-version">
      <div className="signin-row">
        <b>{t("about.version", { version: platform.info.version ?? "?" })}</b>
        {previous && (
          <button className="btn ghost" onClick={rollback} disabled={busy}>
            {t("about.rollback", { version: previous })}
          </button>
        )}
      </div>
      {status && !status.supported ? (
        <>
          <h3>{t("about.updates")}</h3>
          <p>{t("about.notSelfUpdating", { reason: reasonText(status.reason) })}</p>
          <button className="btn" onClick={() => void platform.openUrl(DOWNLOAD_PAGE).catch(() => undefined)}>
            {t("update.openDownloads")}
          </button>
        </>
      ) : (
        <>
          <div className="signin-row">
            <button className="btn" onClick={() => void check()} disabled={busy || !status}>
              {t(phase === "checking" ? "update.checking" : "update.checkForUpdates")}
            </button>
            {phase === "current" && <span aria-live="polite">{t("update.upToDate")}</span>}
          </div>
          {phase === "offered" && offer && (
            <div className="signin-row">
              <span>{t("update.offered", { version: offer })}</span>
              <button className="btn primary" onClick={() => void install()}>
                {t("update.install")}
              </button>
            </div>
          )}
          {phase === "installing" && <p aria-live="polite">{percent !== null ? t("update.downloading", { percent }) : t("update.installing")}</p>}
          {status && (
            <fieldset className="segmented">
              <legend>{t("about.channel")}</legend>
              {status.channelFixed ? (
                <p>
                  {t(status.channel === "test" ? "about.test" : "about.stable")} · {t("about.channelFixed")}
                </p>
              ) : (
                (["stable", "test"] as const).map((c) => (
                  <label key={c} data-tip={t(c === "stable" ? "about.stableTip" : "about.testTip")}>
                    <input type="radio" name="channel" checked={(status.channel ?? "stable") === c} onChange={() => void channel(c)} disabled={busy} />
                    {t(c === "stable" ? "about.stable" : "about.test")}
                  </label>
                ))
              )}
            </fieldset>
          )}
          {status?.skip && <p>{t("about.skipped", { version: status.skip })}</p>}
        </>
      )}
      {error && (
        <p className="signin-error" role="alert">
          {t("update.failed", { error })}
        </p>
      )}
    </section>
  );
}
