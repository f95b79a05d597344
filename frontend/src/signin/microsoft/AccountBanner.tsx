// The band about the Microsoft 365 connection: paused with changes waiting, paused for sign-in,
// notices of the synchronisation, or members' proposals waiting for the setup's steward.
// Nothing while all is well.
import { CloudOff, KeyRound, Lightbulb, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";

import { entries } from "../../frame/entries";
import { hinweisStore } from "../../frame/notices/hinweise";
import { everyWhileShown } from "../../frame/primitives/shown";
import { useSelector } from "../../frame/primitives/store";
import { translate as t } from "../../frame/texts/texte";
import { getMode, useSelect } from "../../state/store";
import { iMaySettle, waitingProposals } from "../../sync/docs/proposals";
import { signIn, syncEngine } from "./road";
import "./road.css";

const POLL_MS = 2000;

export function bannerOf(status: { paused: "offline" | "auth" | null; pending: number } | null, syncNotices: number): "offline" | "auth" | "notices" | null {
  if (!status) return null;
  if (status.paused === "auth") return "auth";
  if (status.paused === "offline" && status.pending > 0) return "offline";
  return syncNotices > 0 ? "notices" : null;
}

export default function AccountBanner() {
  const [status, setStatus] = useState(() => syncEngine()?.status() ?? null);
  // only the connection to Microsoft 365 has a status to show, and only a shown page shows it
  const real = getMode() === "real";
  useEffect(() => (real ? everyWhileShown(() => setStatus(syncEngine()?.status() ?? null), POLL_MS) : undefined), [real]);
  const notices = useSelector(hinweisStore, (list) => list.filter((h) => h.bereich === "abgleich" || h.key.startsWith("sync.")).length);
  // the pull fills them only for the steward, from Microsoft 365
  const proposals = useSelect((s) => (iMaySettle(s) ? waitingProposals(s).length : 0));
  const open = proposals ? entries.setupProposals?.() : null;
  const kind = (getMode() === "real" ? bannerOf(status, notices) : null) ?? (open ? "proposals" : null);
  // the band floats over the page: panes that end in buttons leave room below them for it
  useEffect(() => {
    document.documentElement.classList.toggle("with-account-banner", !!kind);
    return () => document.documentElement.classList.remove("with-account-banner");
  }, [!!kind]);
  if (!kind) return null;
  if (kind === "proposals")
    return (
      <div className="account-banner account-proposals" role="status" data-testid="account-banner">
        <Lightbulb size={16} aria-hidden />
        <span>{t("banner.proposals", { count: proposals })}</span>
        <button className="btn ghost" onClick={() => open?.()} data-testid="proposals-open">
          {t("banner.proposalsOpen")}
        </button>
      </div>
    );
  const retry = () => void syncEngine()?.syncNow();
  return (
    <div className={`account-banner account-${kind}`} role="status" data-testid="account-banner">
      {kind === "auth" ? <KeyRound size={16} aria-hidden /> : kind === "offline" ? <CloudOff size={16} aria-hidden /> : <RefreshCw size={16} aria-hidden />}
      <span>{kind === "auth" ? t("banner.auth") : kind === "offline" ? t("banner.offline", { count: status!.pending }) : t("banner.notices", { count: notices })}</span>
      {kind === "auth" ? (
        <button className="btn ghost" onClick={() => void signIn()}>
          {t("welcome.microsoft")}
        </button>
      ) : (
        <button className="btn ghost" onClick={retry}>
          {t("sync.retry")}
        </button>
      )}
    </div>
  );
}
