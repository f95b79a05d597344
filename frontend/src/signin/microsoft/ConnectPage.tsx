// The connection page: ask IT to register the app, or enter the registration IT sent back.
import { Mail, Copy, KeyRound } from "lucide-react";
import { useState } from "react";

import { invoke } from "../../frame/bridge";
import { copyText } from "../../frame/clipboard";
import { currentLanguage, translate as t } from "../../frame/texts/texte";
import { getMode, getState } from "../../state/store";
import { guideText, sendGuideMail, type GuideInput } from "./guide";
import { GuidePdfButton } from "./GuidePdfButton";
import { EMAIL, remembered, showPage, signIn } from "./road";
import "./road.css";

const GUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi;
export const isGuid = (v: string) => /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(v.trim());
export const isTenant = (v: string) => isGuid(v) || /^(?=.{4,253}$)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/i.test(v.trim());

// Pasted text holding two GUIDs fills the client id and the tenant.
export function splitPaste(text: string): { clientId: string; tenantId: string } | null {
  const found = text.match(GUID);
  return found && found.length >= 2 ? { clientId: found[0], tenantId: found[1] } : null;
}

export function guideInput(o: { link: string | null; registered: boolean; tenant: string }): GuideInput {
  const s = getState();
  const me = s.people.find((p) => p.id === s.me);
  return {
    company: s.company.name,
    name: String(me?.name ?? ""),
    email: String(me?.email ?? ""),
    tenant: o.tenant,
    link: o.link,
    registered: o.registered,
    lang: currentLanguage() === "en" ? "en" : "de",
    date: new Date().toLocaleDateString(currentLanguage()),
    sharedMailbox: String(s.mailboxes.find((m) => m.id === s.company.sharedMailboxId)?.address ?? "") || null,
  };
}

export default function ConnectPage({ back }: { back: () => void }) {
  const waiting = remembered.it();
  const [to, setTo] = useState(waiting?.to ?? "");
  const [clientId, setClientId] = useState("");
  const [tenant, setTenant] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const local = getMode() !== "real" ? getState().doraduza.length : 0;
  const guide = () => guideInput({ link: null, registered: false, tenant: tenant || "organizations" });

  const openMail = async () => {
    remembered.setIt({ to: to.trim(), at: new Date().toISOString() });
    setNote(await sendGuideMail(to.trim(), guide()));
  };
  const copy = async () => {
    await copyText(guideText(guide()));
    setNote(t("connect.textCopied"));
  };
  const save = async () => {
    setError(null);
    if (!isGuid(clientId)) return setError(t("connect.badClientId"));
    if (!isTenant(tenant)) return setError(t("connect.badTenant"));
    try {
      await invoke("graph_auth_set_config", { patch: { clientId: clientId.trim(), tenantId: tenant.trim() } });
    } catch (e) {
      return setError(t("connect.saveFailed", { error: e instanceof Error ? e.message : String(e) }));
    }
    remembered.clear();
    showPage(null);
    await signIn().catch((e) => setError(`${t("welcome.signInFailed")}: ${e instanceof Error ? e.message : String(e)}`));
  };
  const paste = (e: React.ClipboardEvent) => {
    const both = splitPaste(e.clipboardData.getData("text"));
    if (!both) return;
    e.preventDefault();
    setClientId(both.clientId);
    setTenant(both.tenantId);
  };

  const ask = (
    <section className="road-step" key="ask">
      <h2>
        <Mail size={18} aria-hidden /> {t("connect.stepAsk")}
      </h2>
      <label className="field">
        {t("connect.itAddress")}
        <input type="email" value={to} onChange={(e) => setTo(e.target.value)} data-testid="connect-it" placeholder={t("connect.itPlaceholder")} />
      </label>
      <div className="signin-row road-actions">
        <button className="btn primary" disabled={!EMAIL.test(to.trim())} onClick={() => void openMail()}>
          {t("connect.openMail")}
        </button>
        <button className="btn ghost" onClick={() => void copy()}>
          <Copy size={15} aria-hidden /> {t("connect.copyText")}
        </button>
        <GuidePdfButton guide={guide} done={setNote} />
      </div>
    </section>
  );
  const enter = (
    <section className="road-step" key="enter">
      <h2>
        <KeyRound size={18} aria-hidden /> {t("connect.stepEnter")}
      </h2>
      <p>{t("connect.enterHint")}</p>
      <label className="field">
        {t("connect.clientId")}
        <input value={clientId} onChange={(e) => setClientId(e.target.value)} onPaste={paste} data-testid="connect-client" spellCheck={false} />
      </label>
      <label className="field">
        {t("connect.tenant")}
        <input value={tenant} onChange={(e) => setTenant(e.target.value)} onPaste={paste} data-testid="connect-tenant" spellCheck={false} />
      </label>
      <button className="btn primary" onClick={() => void save()} data-testid="connect-save">
        {t("connect.saveAndSignIn")}
      </button>
    </section>
  );
  return (
    <main className="signin" data-testid="connect-page">
      <section className="signin-card road-card" aria-labelledby="connect-title">
        <h1 id="connect-title">{t(waiting ? "connect.waitingTitle" : "connect.title")}</h1>
        <p>{t("connect.intro")}</p>
        {local > 0 && <p className="road-note">{t("connect.localData", { count: local })}</p>}
        {waiting ? [enter, ask] : [ask, enter]}
        {note && <p aria-live="polite" className="road-note">{note}</p>}
        {error && (
          <p className="signin-error" role="alert">
            {error}
          </p>
        )}
        <div className="signin-row">
          <button className="btn ghost" onClick={back}>
            {t("common.back")}
          </button>
        </div>
      </section>
    </main>
  );
}
