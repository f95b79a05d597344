// Saved mails (.eml, .msg): header, attachments (each opens in its own preview) and the body through the
// mail sanitiser in a sandboxed frame; pictures from the internet only after "load pictures".
import { Paperclip } from "lucide-react";
import { useMemo, useState } from "react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { sanitizeMail } from "../frame/sanitize";
import { decodeOnce } from "./budget";
import { formatBytes, type KindProps } from "./kind";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { SafeFrame } from "./SafeFrame";
import { useLoaded } from "./useLoaded";
import { Name } from "../frame/bidi";

interface Address {
  name?: string;
  address?: string;
  group?: Address[];
}
interface Mail {
  from?: Address;
  to: Address[];
  cc: Address[];
  subject: string;
  date: string;
  html: string | null;
  text: string | null;
  attachments: { name: string; mime: string; bytes: Uint8Array }[];
  inline: { cid: string; mime: string; bytes: Uint8Array }[];
}

const who = (a?: Address): string =>
  !a ? "" : a.group ? a.group.map(who).join(", ") : a.name && a.address ? `${a.name} <${a.address}>` : (a.address ?? a.name ?? "");

function toBase64(b: Uint8Array): string {
  let s = "";
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
  return btoa(s);
}

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export default function MailFileView({ file, kind, fail, openInner }: KindProps) {
  const mail = useLoaded(async () => decodeOnce<Mail>(kind === "msg" ? "msg" : "eml", await readAll(file, CAPS.mail)), fail, [file.key]);
  const [allow, setAllow] = useState(false);
  const body = useMemo(() => {
    if (!mail) return null;
    if (mail.html === null) return { html: `<pre>${escapeHtml(mail.text ?? "")}</pre>`, blocked: 0 };
    const inline = new Map(mail.inline.filter((i) => i.mime.startsWith("image/")).map((i) => [i.cid, `data:${i.mime};base64,${toBase64(i.bytes)}`]));
    return sanitizeMail(mail.html, { allowRemote: allow, inline, text: mail.text ?? "" });
  }, [mail, allow]);
  if (!mail || !body) return <div className="pv-status">{t("pv.loading")}</div>;
  const date = mail.date ? new Date(mail.date) : null;
  return (
    <>
      <div className="pv-mailhead" data-testid="pv-mailhead">
        <h4>{mail.subject}</h4>
        <dl className="pv-facts" style={{ border: 0, padding: 0 }}>
          <dt>{t("pv.from")}</dt>
          <dd>{who(mail.from)}</dd>
          <dt>{t("pv.to")}</dt>
          <dd>{mail.to.map(who).join(", ")}</dd>
          {mail.cc.length > 0 && (
            <>
              <dt>{t("pv.cc")}</dt>
              <dd>{mail.cc.map(who).join(", ")}</dd>
            </>
          )}
          {date && !isNaN(date.getTime()) && (
            <>
              <dt>{t("pv.date")}</dt>
              <dd>{date.toLocaleString(currentLocaleTag(), { dateStyle: "medium", timeStyle: "short" })}</dd>
            </>
          )}
        </dl>
      </div>
      {mail.attachments.length > 0 && (
        <div className="pv-attach" aria-label={t("pv.attachments")}>
          {mail.attachments.map((a, i) => (
            <button key={i} onClick={() => openInner?.({ key: `${file.key}#${i}`, name: a.name || `${i + 1}`, bytes: a.bytes, size: a.bytes.length })}>
              <Paperclip size={12} aria-hidden /> <Name name={a.name} /> <span className="pv-muted">{formatBytes(a.bytes.length)}</span>
            </button>
          ))}
        </div>
      )}
      {body.blocked > 0 && !allow && (
        <div className="pv-bar">
          <span className="pv-muted">{t("pv.remoteBlocked", { count: body.blocked })}</span>
          <button className="pv-open" onClick={() => setAllow(true)}>
            {t("pv.remoteAllow")}
          </button>
        </div>
      )}
      <SafeFrame html={body.html} title={mail.subject || file.name} remoteImages={allow} />
    </>
  );
}
