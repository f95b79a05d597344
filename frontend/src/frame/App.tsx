import { useEffect, useState } from "react";

import { invoke, shellPresent } from "./bridge";
import { runE2eProbes } from "./e2e";
import { platform, type AppInfo } from "./platform";
import { t } from "./texts";

// The frame's first screen: what the native side says about this installation.
export function App() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [crash, setCrash] = useState<string | null>(null);

  useEffect(() => {
    (async () => {
      try {
        await platform.init();
        setInfo({ ...platform.info });
        let note: string | null = null;
        if (shellPresent()) note = await invoke<string | null>("app_crash_take");
        setCrash(note);
        if (platform.info.e2e) await runE2eProbes(platform.info, note);
      } catch (e) {
        setError(e instanceof Error ? e.message : String(e));
      }
    })();
  }, []);

  const rows: [string, string | undefined][] = info
    ? [
        ["info.version", info.version],
        ["info.platform", info.platform],
        ["info.host", info.hostName],
        ["info.user", info.userName],
        ["info.device", info.deviceId],
      ]
    : [];

  return (
    <main className="start">
      <header className="titlebar">
        <img src="/doraduza-mark.svg" alt="" width={28} height={28} />
        <h1>{t("start.title")}</h1>
      </header>
      {crash && <p className="notice">{t("start.crash", { note: crash })}</p>}
      {error && <p className="error">{t("start.failed", { error })}</p>}
      {!info && !error && <p>{t("start.loading")}</p>}
      {info && platform.kind === "web" && <p>{t("info.web")}</p>}
      {info && (
        <dl className="info" data-testid="app-info">
          {rows.map(([k, v]) => (
            <div key={k}>
              <dt>{t(k)}</dt>
              <dd>{v ?? "–"}</dd>
            </div>
          ))}
        </dl>
      )}
    </main>
  );
}
