// The consent page: the approval link for IT, checking for the approval while a sign-in waits.
import { CheckCircle2, Mail, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { invoke } from "../../frame/bridge";
import { platform } from "../../frame/platform";
import { useSelector } from "../../frame/primitives/store";
import { currentLanguage, translate as t } from "../../frame/texts/texte";
import { guideInput } from "./ConnectPage";
import { sendGuideMail } from "./guide";
import { GuidePdfButton } from "./GuidePdfButton";
import { consentTenant, EMAIL, enterAccount, remembered, roadSetup, roadStatus, showPage, type Account } from "./road";
import { ApprovalLink } from "./ApprovalLink";
import "./road.css";

const CHECK_MS = 120_000;
const LOOKUP_MS = 400;
const CONTINUE_MS = 1500;

const native = () => roadSetup()?.mode === "native";

// Whether the approval is there: the pending sign-in finishes natively; at the test server a
// fresh token stands for it.
async function checkApproval(): Promise<Account | null> {
  const setup = roadSetup();
  if (!setup) return null;
  if (native()) return invoke<Account | null>("graph_auth_check_consent");
  const source = setup.token as { (force: boolean): Promise<string>; account?: () => Account | null };
  await source(true);
  return source.account?.() ?? null;
}

export default function ConsentPage({ back }: { back: () => void }) {
  const status = useSelector(roadStatus, (s) => s);
  const [email, setEmail] = useState(status.pending?.email ?? remembered.consent()?.email ?? "");
  const [looked, setLooked] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const [lastCheck, setLastCheck] = useState<Date | null>(null);
  const [granted, setGranted] = useState(false);
  const [note, setNote] = useState<string | null>(status.error === "declined" ? t("consent.declined") : null);
  const [it, setIt] = useState(remembered.it()?.to ?? "");
  const tenant = consentTenant({ pending: status.pending?.tenantId, looked, email });
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);

  // the tenant of the typed address, once typing stops
  useEffect(() => {
    setLooked(null);
    if (!native() || status.pending || !EMAIL.test(email.trim())) return;
    const timer = setTimeout(() => {
      void invoke<string | null>("graph_auth_tenant_of", { email: email.trim() }).then((id) => live.current && setLooked(id ?? null), () => undefined);
    }, LOOKUP_MS);
    return () => clearTimeout(timer);
  }, [email, status.pending]);

  useEffect(() => {
    if (!native()) return setLink(null);
    let on = true;
    void invoke<string>("graph_auth_admin_consent_url", { tenant }).then((u) => on && setLink(u), () => on && setLink(null));
    return () => void (on = false);
  }, [tenant]);

  const check = useCallback(async () => {
    let account: Account | null = null;
    try {
      account = await checkApproval();
    } catch {
      account = null;
    }
    if (!live.current) return;
    setLastCheck(new Date());
    if (!account) return setNote(t("consent.waiting"));
    setGranted(true);
    remembered.clear();
    setTimeout(() => {
      showPage(null);
      void enterAccount(account!);
    }, CONTINUE_MS);
  }, []);

  useEffect(() => {
    const timer = setInterval(() => void check(), CHECK_MS);
    const onFocus = () => void check();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [check]);

  const selfConsent = async () => {
    try {
      const account = await invoke<Account>("graph_auth_consent_self", { hint: email.trim() || null });
      remembered.clear();
      showPage(null);
      await enterAccount(account);
    } catch {
      setNote(t("consent.selfDenied"));
    }
  };
  const mail = async () => {
    remembered.setConsent({ to: it.trim(), email: email.trim() || undefined, at: new Date().toISOString() });
    setNote(await sendGuideMail(it.trim(), guideInput({ link, registered: true, tenant })));
  };
  const tenantText = tenant === "organizations" ? t("consent.tenantOrganizations") : tenant;

  return (
    <main className="signin" data-testid="consent-page">
      <section className="signin-card road-card" aria-labelledby="consent-title">
        <h1 id="consent-title">{t("consent.title")}</h1>
        <p>{t("consent.intro")}</p>
        {granted ? (
          <p className="road-granted" role="status">
            <CheckCircle2 size={18} aria-hidden /> {t("consent.granted")}
          </p>
        ) : (
          <>
            <label className="field">
              {t("consent.email")}
              <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} readOnly={!!status.pending} data-testid="consent-email" placeholder={t("consent.emailPlaceholder")} />
            </label>
            <p className="road-note" data-testid="consent-tenant">
              {t("consent.tenant", { tenant: tenantText })}
            </p>
            <ApprovalLink link={link} copied={() => setNote(t("consent.linkCopied"))} />
            <label className="field">
              {t("connect.itAddress")}
              <input type="email" value={it} onChange={(e) => setIt(e.target.value)} placeholder={t("connect.itPlaceholder")} />
            </label>
            <div className="signin-row road-actions">
              <button className="btn primary" disabled={!EMAIL.test(it.trim())} onClick={() => void mail()}>
                <Mail size={15} aria-hidden /> {t("consent.mailIt")}
              </button>
              <button className="btn ghost" onClick={() => void check()} data-testid="consent-check">
                <RefreshCw size={15} aria-hidden /> {t("consent.checkNow")}
              </button>
              <GuidePdfButton guide={() => guideInput({ link, registered: true, tenant })} done={setNote} />
            </div>
            {lastCheck && <p className="road-note">{t("consent.lastCheck", { time: lastCheck.toLocaleTimeString(currentLanguage(), { hour: "2-digit", minute: "2-digit" }) })}</p>}
          </>
        )}
        {note && !granted && (
          <p aria-live="polite" className="road-note">
            {note}
          </p>
        )}
        <div className="signin-row">
          <button className="btn ghost" onClick={back}>
            {t("common.back")}
          </button>
          <span className="road-links">
            {native() && (
              <button className="signin-link" onClick={() => void selfConsent()}>
                {t("consent.selfConsent")}
              </button>
            )}
            <button className="signin-link" onClick={() => showPage("connect")}>
              {t("consent.ownRegistration")}
            </button>
          </span>
        </div>
      </section>
    </main>
  );
}
