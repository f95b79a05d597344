// The full-access dialog: what each Microsoft 365 feature may do for this account, why, what
// works without it, and the ways to the missing approvals.
import { CheckCircle2, CircleAlert, CircleSlash, MailPlus, ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";

import { invoke } from "../../frame/bridge";
import { Dialog } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, type DialogRequest } from "../../frame/ui";
import type { Capabilities } from "../../sync/graph/capabilities";
import { platform } from "../../frame/platform";
import { isGlobalAdmin } from "../../model/projects/ops";
import { getMode, getState } from "../../state/store";
import { graphTransport } from "../../sync/graph/boot";
import { accessReport, enterAccount, recheckAccess, remembered, roadSetup, signIn, type Account, type AccessRow } from "./road";
import { firstRunOf } from "../firstrun";
import { guideDraft } from "./guide";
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

// The IT address asked before, for the draft's recipient.
const itAddress = () => {
  const s = getState();
  return remembered.consent()?.to ?? remembered.it()?.to ?? (firstRunOf(s, s.me) as { itAddress?: string } | null)?.itAddress ?? null;
};

// The four steps that give me the company mailbox.
export function MailboxSteps({ address }: { address: string }) {
  return (
    <section className="access-mailbox" data-testid="access-mailbox">
      <h4>{t("access.mailbox.title", { address })}</h4>
      <ol>
        {[1, 2, 3, 4].map((n) => (
          <li key={n}>{t(`access.mailbox.step${n}`)}</li>
        ))}
      </ol>
    </section>
  );
}

export default function FullAccessDialog({ request }: { request?: DialogRequest }) {
  // a test screen gives the account's capabilities in place of a sign-in
  const [rows, setRows] = useState<AccessRow[]>(() => accessReport((request?.caps as Capabilities | undefined) ?? undefined));
  const [note, setNote] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const local = getMode() !== "real";
  useEffect(() => {
    if (local || roadSetup()?.mode !== "native") return;
    void invoke<string>("graph_auth_admin_consent_url", { tenant: null }).then(setLink, () => setLink(null));
  }, [local]);
  const s = getState();
  const me = s.people.find((p) => p.id === s.me);
  const mayApprove = !local && !!me && isGlobalAdmin(me) && rows.some((r) => r.state === "admin");
  const mailbox = String(s.mailboxes.find((m) => m.id === s.company.sharedMailboxId)?.address ?? "");
  const [draft, setDraft] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const guide = () => guideInput({ link, registered: true, tenant: ownDomain() });
  // an administrator approves for everyone in the browser; Microsoft's refusal says why
  const selfAdmin = async () => {
    setBusy(true);
    try {
      const account = await invoke<Account>("graph_auth_consent_self", { hint: String(me?.email ?? "") || null });
      await enterAccount(account);
      await recheck();
    } catch {
      setNote(t("consent.selfDenied"));
    } finally {
      setBusy(false);
    }
  };
  const makeDraft = async () => {
    const graph = graphTransport();
    if (!graph) return setNote(t("access.draftFailed", { error: t("access.state.off") }));
    setBusy(true);
    try {
      setDraft(await guideDraft(graph, itAddress(), guide()));
      setNote(t("access.mailCreated"));
    } catch (e) {
      setNote(t("access.draftFailed", { error: e instanceof Error ? e.message : String(e) }));
    } finally {
      setBusy(false);
    }
  };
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
          {mayApprove && (
            <div className="access-self" data-testid="access-self">
              <button className="btn primary" disabled={busy} onClick={() => void selfAdmin()} data-testid="access-self-admin">
                <ShieldCheck size={15} aria-hidden /> {t("access.selfAdmin")}
              </button>
              <small>{t("access.selfAdminTip")}</small>
            </div>
          )}
          <ApprovalLink link={link} copied={() => setNote(t("consent.linkCopied"))} />
          <div className="signin-row road-actions">
            <GuidePdfButton guide={guide} done={setNote} />
            <button className="btn ghost" disabled={busy} onClick={() => void makeDraft()} data-testid="access-draft">
              <MailPlus size={15} aria-hidden /> {t("access.draft")}
            </button>
            {draft && (
              <button className="btn ghost" onClick={() => void platform.openUrl(draft)} data-testid="access-open-draft">
                {t("access.openDraft")}
              </button>
            )}
          </div>
          {mailbox && <MailboxSteps address={mailbox} />}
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
