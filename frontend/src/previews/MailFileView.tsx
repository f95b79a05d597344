// Saved mails (.eml, .msg): header, attachments (each opens in its own preview) and the body,
// cleaned by the mail's rules in the decode worker and written into a sandboxed frame piece by
// piece; pictures from the internet only after "load pictures".
import { Paperclip } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { decode, decodeOnce, OverBudget, TIME_BUDGET } from "./budget";
import { MAIL_PARTS, mailPartsCounter } from "./decoders";
import { formatBytes, type KindProps } from "./kind";
import { CAPS } from "./kinds";
import { readAll, readInOne } from "./source";
import { SafeFrame } from "./SafeFrame";
import type { MailBody, MailPiece } from "../frame/mailparts";
import { addPartsInTasks } from "../frame/mailwrite";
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
  attachments: { name: string; mime: string; bytes: Uint8Array }[];
  /** The message's own pictures by content id, as data addresses. */
  pictures: [string, string][];
  body: MailBody | null;
  /** The plain text in pieces, where it is what is shown. */
  plain: MailBody | null;
}

const who = (a?: Address): string =>
  !a ? "" : a.group ? a.group.map(who).join(", ") : a.name && a.address ? `${a.name} <${a.address}>` : (a.address ?? a.name ?? "");

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// the buttons laid out at most: a thousand took the page some 70 ms at once
const ATTACHMENTS_SHOWN = 200;

export default function MailFileView({ file, kind, fail, openInner }: KindProps) {
  const mail = useLoaded(
    async (signal) => {
      // a mail read from disk in pieces is refused at the first piece that shows too many parts,
      // not once read whole; one that comes whole is counted in the worker, off the page's thread
      const pieces = kind !== "msg" && !readInOne(file);
      const count = mailPartsCounter(MAIL_PARTS);
      const look = pieces ? (piece: Uint8Array) => {
        if (count(piece) > MAIL_PARTS) throw new OverBudget({ key: "pv.mailParts", args: { max: MAIL_PARTS } });
      } : undefined;
      return decodeOnce<Mail>(kind === "msg" ? "msg" : "eml", await readAll(file, CAPS.mail, signal, look), { counted: pieces }, TIME_BUDGET, undefined, false, signal);
    },
    fail,
    [file.key],
  );
  const [allow, setAllow] = useState(false);
  const [allowed, setAllowed] = useState<MailBody | null>(null);
  useEffect(() => {
    if (!allow || !mail?.html) return;
    let live = true;
    decode<MailBody>("mailbody", new Uint8Array(0), { html: mail.html, pictures: mail.pictures, allowRemote: true }).then(
      (b) => live && setAllowed(b),
      () => undefined,
    );
    return () => void (live = false);
  }, [allow, mail]);
  const body = useMemo((): MailBody | null => {
    if (!mail) return null;
    const plain = mail.plain ?? { pieces: [], blocked: 0 };
    if (!mail.body) return plain;
    if (mail.body.tooLarge) return { ...plain, pieces: [{ into: 0, html: `<p><em>${escapeHtml(t("sanitize.tooLarge"))}</em></p>` }, ...plain.pieces], tooLarge: true };
    return (allow && allowed) || mail.body;
  }, [mail, allow, allowed]);
  const filled = useRef<MailPiece[] | null>(null);
  if (!mail || !body) return <div className="pv-status">{t("pv.loading")}</div>;
  const onFrame = (d: Document) => {
    if (filled.current === body.pieces) return;
    const pieces = (filled.current = body.pieces);
    addPartsInTasks(d, pieces, () => filled.current === pieces && d.defaultView !== null, { allowRemote: allow && allowed !== null });
  };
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
          {mail.attachments.slice(0, ATTACHMENTS_SHOWN).map((a, i) => (
            <button key={i} onClick={() => openInner?.({ key: `${file.key}#${i}`, name: a.name || `${i + 1}`, bytes: a.bytes, size: a.bytes.length })}>
              <Paperclip size={12} aria-hidden /> <Name name={a.name} /> <span className="pv-muted">{formatBytes(a.bytes.length)}</span>
            </button>
          ))}
          {mail.attachments.length > ATTACHMENTS_SHOWN && <span className="pv-muted">{t("pv.moreAttachments", { count: mail.attachments.length - ATTACHMENTS_SHOWN })}</span>}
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
      {body.cut && (
        <div className="pv-bar">
          <span className="pv-muted" data-testid="pv-mail-cut">
            {t(body.cut.rows ? "pv.rowsOfCut" : body.cut.chars ? "pv.charsCut" : "pv.mdCut", { count: body.cut.shown, total: body.cut.total.toLocaleString(currentLocaleTag()) })}
          </span>
        </div>
      )}
      <SafeFrame key={allow && allowed ? 1 : 0} html="" title={mail.subject || file.name} remoteImages={allow && allowed !== null} onDocument={onFrame} />
    </>
  );
}
