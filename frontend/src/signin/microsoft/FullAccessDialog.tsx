// The full-access dialog: what each Microsoft 365 feature may do for this account, why, what
// works without it, and the ways to the missing approvals.
import { CheckCircle2, CircleAlert, CircleSlash } from "lucide-react";
import { useEffect, useState } from "react";

import { invoke } from "../../frame/bridge";
import { Dialog } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog } from "../../frame/ui";
import { getMode, getState } from "../../state/store";
import { accessReport, recheckAccess, roadSetup, signIn, type AccessRow } from "./road";
import { ApprovalLink } from "./ApprovalLink";
import { guideInput } from "./ConnectPage";
import { GuidePdfButton } from "./GuidePdfButton";
import "./road.css";

// the signed-in person's organisation, as the approval link names it
const ownDomain = () => {
  const s = getState();
  return String(s.people.find((p) => p.id === s.me)?.email ?? "").split("@")[1] || "organizations";
};

const ICONS = { ok: CheckCircle2, admin: CircleAlert, user: CircleAlert, na: CircleSlash, off: CircleSlash };

export default function FullAccessDialog() {
  const [rows, setRows] = useState<AccessRow[]>(() => accessReport());
  const [note, setNote] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const local = getMode() !== "real";
  useEffect(() => {
    if (local || roadSetup()?.mode !== "native") return;
    void invoke<string>("graph_auth_admin_consent_url", { tenant: null }).then(setLink, () => setLink(null));
  }, [local]);
  const recheck = async () => {
    const next = await recheckAccess();
    setRows(next);
    setNote(t(next.every((r) => r.state === "ok" || r.state === "na") ? "access.nowFull" : "access.stillMissing"));
  };
  const footer = local ? (
    <button className="btn primary" onClick={() => (closeDialog(), void signIn())}>
      {t("welcome.microsoft")}
    </button>
  ) : (
    <button className="btn primary" onClick={() => void recheck()} data-testid="access-recheck">
      {t("access.recheck")}
    </button>
  );
  return (
    <Dialog title={t("access.title")} width={620} onClose={closeDialog} closeLabel={t("common.close")} footer={footer}>
      {local ? (
        <p>{t("access.localBody")}</p>
      ) : (
        <>
          <ul className="access-list" data-testid="access-list">
            {rows.map((r) => {
              const Icon = ICONS[r.state];
              return (
                <li key={r.id} className={`access-${r.state}`}>
                  <Icon size={16} aria-hidden />
                  <div>
                    <b>{t(`access.feature.${r.id}`)}</b> · <span>{t(`access.state.${r.state}`)}</span>
                    {r.state !== "ok" && r.state !== "na" && <small>{t("access.without", { text: t(`access.without.${r.id}`) })}</small>}
                  </div>
                </li>
              );
            })}
          </ul>
          <ApprovalLink link={link} copied={() => setNote(t("consent.linkCopied"))} />
          <div className="signin-row road-actions">
            <GuidePdfButton guide={() => guideInput({ link, registered: true, tenant: ownDomain() })} done={setNote} />
          </div>
        </>
      )}
      {note && (
        <p className="road-note" aria-live="polite">
          {note}
        </p>
      )}
    </Dialog>
  );
}
