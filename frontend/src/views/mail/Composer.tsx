// The composer: recipients with suggestions, subject, text, attachments and the mailbox's
// signature; every change goes to the draft journal and into the state as a draft; sending runs
// the checks in order and can be undone until the outbound synchronisation takes the mail.
import { FileText, Paperclip, RefreshCw, Send, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { appLog } from "../../frame/log";
import { prefs, usePref } from "../../frame/prefs";
import { IconButton } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { confirmAction, toast } from "../../frame/ui";
import { openMenu } from "../../frame/shared";
import { canonicalPath, fillContextOf } from "../../model/templates/placeholders";
import { fromTemplate, refillDraft } from "../../model/mail/refill";
import { parseAddresses, sendCheck, signatureKey } from "../../model/mail/compose";
import { createDraftSaver } from "../../model/mail/drafts";
import { draftJournalStorage } from "../../model/mail/journal";
import { demoReplyOp, discardDraftOp, fillInOp, sendMail, type DraftInput } from "../../model/mail/ops";
import { act } from "./actions";
import { addressText, mailById, mailboxesOf, mailsOf, type Address, type Attachment, type Mail, type TemplateSource } from "../../model/mail/records";
import { remember, suggestRecipients, type Candidate, type Memory } from "../../model/mail/suggest";
import { runOp } from "../../state/op";
import { undoSend } from "./sendundo";
import { flush, getMode, getState, store, uid } from "../../state/store";
import { shownText } from "./bidi";

export interface ComposeStart {
  mailboxId: string;
  to: Address[];
  cc: Address[];
  subject: string;
  body: string;
  conversationId?: string;
  bcc?: Address[];
  references?: string[];
  origin?: Mail["origin"];
  attachments?: Attachment[];
  draftId?: string;
  templateSource?: TemplateSource;
  // the project whose values fill placeholders
  projectId?: string | null;
}

// The mail templates of the project templates, by name.
function mailTemplates(): { name: string; subject: string; body: string; to: Address[] }[] {
  return getState().templates.flatMap((tp) =>
    ((tp.mailDrafts as { to?: string; subject?: string; body?: string }[] | undefined) ?? []).map((m) => ({ name: `${tp.name ?? ""}: ${m.subject ?? ""}`, subject: m.subject ?? "", body: m.body ?? "", to: parseAddresses(m.to ?? "") })),
  );
}
const projectOf = (id: string | null | undefined) => (id ? getState().doraduza.find((p) => p.id === id) : undefined);

const MEMORY = "mail.recipients";
const DEMO_REPLY_MS = 15_000;

// Contacts, people and the addresses of my own sent mails; the project's contacts rank first,
// its team second.
function candidates(projectId: string | null | undefined): Candidate[] {
  const s = getState();
  const project = projectId ? s.doraduza.find((p) => p.id === projectId) : undefined;
  const team = new Set<string>((project?.memberIds as string[] | undefined) ?? []);
  const out: Candidate[] = [];
  for (const c of s.contacts) {
    const rank = projectId && ((c.projectIds as string[] | undefined) ?? []).includes(projectId) ? 0 : undefined;
    for (const e of (c.emails ?? [c.email]).filter(Boolean)) out.push({ name: String(c.name ?? ""), email: String(e), hint: String(c.organization ?? ""), ...(rank === 0 ? { rank } : {}) });
  }
  for (const p of s.people) if (p.email && p.id !== s.me) out.push({ name: String(p.name ?? ""), email: String(p.email), ...(team.has(p.id) ? { rank: 1 } : {}) });
  const own = new Set(s.mailboxes.filter((b) => b.kind === "personal").map((b) => b.id));
  const used = new Map<string, Candidate>();
  for (const m of mailsOf(s))
    if (m.direction === "out" && !m.isDraft && own.has(m.mailboxId))
      for (const a of [...m.to, ...(m.cc ?? [])]) {
        const key = a.email.toLowerCase();
        const c = used.get(key) ?? { name: a.name, email: a.email, count: 0 };
        c.count = (c.count ?? 0) + 1;
        if (!c.last || c.last < m.date) c.last = m.date;
        used.set(key, c);
      }
  return [...out, ...used.values()];
}

function RecipientField(p: { label: string; value: string; onChange: (v: string) => void; testId: string; projectId?: string | null }) {
  const memory = usePref<Memory>(MEMORY, {});
  const [focus, setFocus] = useState(false);
  const typed = p.value.split(/[;,]/).pop()?.trim() ?? "";
  const hits = useMemo(() => (focus && typed.length >= 1 && !typed.includes("@") ? suggestRecipients(typed, candidates(p.projectId), memory, new Date()) : []), [focus, typed, memory]);
  const take = (c: Candidate) => {
    const parts = p.value.split(/[;,]/).slice(0, -1).map((x) => x.trim()).filter(Boolean);
    p.onChange([...parts, addressText(c)].join(", ") + ", ");
  };
  return (
    <label className="mv-field">
      <span>{p.label}</span>
      <input data-testid={p.testId} value={p.value} onChange={(e) => p.onChange(e.target.value)} onFocus={() => setFocus(true)} onBlur={() => setTimeout(() => setFocus(false), 150)} />
      {hits.length ? (
        <ul className="mv-suggest" role="listbox" aria-label={t("mv.recipients")}>
          {hits.map((c) => (
            <li key={c.email} role="option" aria-selected={false} onMouseDown={(e) => (e.preventDefault(), take(c))}>
              <strong>{c.name || c.email}</strong> <span className="muted">{c.email}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </label>
  );
}

type Field = "mailboxId" | "to" | "cc" | "bcc" | "subject" | "body";
const list = (v: string) => parseAddresses(v);
const text = (l: Address[]) => l.map(addressText).join(", ");

export function Composer({ start, onClose }: { start: ComposeStart; onClose: () => void }) {
  const boxes = mailboxesOf(getState());
  const [mailboxId, setMailboxId] = useState(start.mailboxId);
  const [to, setTo] = useState(text(start.to));
  const [cc, setCc] = useState(text(start.cc));
  const [bcc, setBcc] = useState(text(start.bcc ?? []));
  const [subject, setSubject] = useState(start.subject);
  const signature = usePref<string>(signatureKey(mailboxId), "");
  const [body, setBody] = useState(() => (start.draftId || !signature ? start.body : `${start.body ? `\n\n${start.body}` : ""}\n\n-- \n${signature}`.replace(/^\n\n(?=\n)/, "")));
  const [attachments, setAttachments] = useState<Attachment[]>(start.attachments ?? []);
  const [templateSource, setTemplateSource] = useState<TemplateSource | undefined>(start.templateSource);
  const project = projectOf(start.projectId);
  const asked = useRef(false);
  const id = useRef(start.draftId ?? uid("m"));
  const touched = useRef(Boolean(start.draftId));
  const fileInput = useRef<HTMLInputElement>(null);
  const [editSignature, setEditSignature] = useState(false);
  const [missing, setMissing] = useState<string[]>([]);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const fillIn = () => {
    let [s2, b2] = [subject, body];
    for (const path of missing) {
      const v = (typed[path] ?? "").trim();
      if (!v || !act(fillInOp, { projectId: String(project!.id), path: canonicalPath(path)!, value: v }).ok) continue;
      [s2, b2] = [s2.split(`f{${path}}`).join(v), b2.split(`f{${path}}`).join(v)];
    }
    edit(setSubject)(s2);
    edit(setBody)(b2);
    setMissing([]);
    setTyped({});
  };
  const saver = useMemo(() => createDraftSaver({ storage: draftJournalStorage(), target: store, persisted: () => flush() }), []);

  // the fields as shown, or with the one just typed into
  const input = (typed: Partial<Record<Field, string>> = {}): DraftInput => {
    const v = { mailboxId, to, cc, bcc, subject, body, ...typed };
    const box = boxes.find((b) => b.id === v.mailboxId);
    const me = getState().people.find((p) => p.id === getState().me);
    return {
      id: id.current,
      mailboxId: v.mailboxId,
      conversationId: start.conversationId,
      from: { name: box?.kind === "shared" ? box.name : String(me?.name ?? ""), email: box?.address ?? String(me?.email ?? "") },
      to: list(v.to),
      cc: list(v.cc),
      bcc: list(v.bcc),
      subject: v.subject,
      body: v.body,
      attachments,
      references: start.references,
      origin: start.origin,
      templateSource,
    };
  };

  useEffect(() => {
    if (!touched.current) return;
    saver.change(input());
  }, [mailboxId, to, cc, bcc, subject, body, attachments, templateSource]);

  // without a project only my own and the company's values fill in
  const ctx = () => fillContextOf(getState(), (project ?? { name: "", number: "", ownerId: getState().me }) as never);
  const applyTemplate = (tpl: ReturnType<typeof mailTemplates>[number]) => {
    const made = fromTemplate(tpl, ctx());
    touched.current = true;
    setSubject(made.subject);
    setBody(made.body + (signature ? `\n\n-- \n${signature}` : ""));
    setTo(text([...list(to), ...made.to.filter((a) => !list(to).some((x) => x.email.toLowerCase() === a.email.toLowerCase()))]));
    setTemplateSource(made.templateSource);
    if (made.missing.length) toast(t("mail.placeholdersWithoutAValue", { join: made.missing.join(", ") }));
  };
  const fillAgain = () => {
    if (!templateSource || !project) return;
    const r = refillDraft(templateSource, { subject, body, to: list(to) }, ctx());
    touched.current = true;
    setSubject(r.subject);
    setBody(r.body);
    setTo(text(r.to));
    setTemplateSource(r.templateSource);
    toast([t("mail.valuesFilledInFromThe", { name: String(project.name ?? "") }), r.missing.length ? t("mail.placeholdersWithoutAValue", { join: r.missing.join(", ") }) : "", r.kept ? t("mail.refillSkipped", { count: r.kept }) : ""].filter(Boolean).join(" "));
  };
  const templates = mailTemplates();
  // leaving the page or hiding it writes what is open
  useEffect(() => {
    const out = () => saver.flush();
    const hidden = () => document.visibilityState === "hidden" && saver.flush();
    window.addEventListener("pagehide", out);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("pagehide", out);
      document.removeEventListener("visibilitychange", hidden);
      saver.dispose();
    };
  }, [saver]);
  const edit = <T,>(set: (v: T) => void) => (v: T) => {
    touched.current = true;
    set(v);
  };
  // A typed key goes to the journal in its own event: a page left or killed before the next
  // render keeps it all the same.
  const typeInto = (field: Field, set: (v: string) => void) => (v: string) => {
    edit(set)(v);
    saver.change(input({ [field]: v }));
  };

  const close = () => {
    saver.flush();
    onClose();
    const m = mailById(getState(), id.current);
    if (m?.isDraft && (m.body.trim() || m.subject.trim() || m.to.length))
      toast(t("mail.savedAsDraft"), { label: t("common.discard"), run: () => runOp(discardDraftOp, { id: m.id }).ok && toast(t("mail.draftDiscarded")) });
  };

  const reallySend = () => {
    touched.current = true;
    saver.change(input());
    saver.flush();
    const r = sendMail(id.current);
    if (!r.ok) return toast(r.reason ?? t("mail.alreadySent"));
    const sent = input();
    prefs().set(MEMORY, remember((prefs().get(MEMORY) as Memory | undefined) ?? {}, [...sent.to, ...(sent.cc ?? []), ...(sent.bcc ?? [])], new Date()));
    const names = [...sent.to, ...(sent.cc ?? [])].map((a) => a.name || a.email).join(", ");
    const mailId = id.current;
    const demo = getMode() === "demo";
    toast(t(demo ? "mail.sentTo2" : "mail.sending", { join: names }), {
      label: t("mv.undo"),
      run: () => void undoSend(mailId),
    });
    if (demo)
      setTimeout(() => {
        const r = runOp(demoReplyOp, { id: mailId });
        if (r.ok) toast(t("mail.newEmail", { name: r.name }));
      }, DEMO_REPLY_MS);
    onClose();
  };

  const send = () => {
    const check = sendCheck({ to: list(to), cc: [...list(cc), ...list(bcc)], subject, body, attachments }, { attachmentAsked: asked.current, signature });
    if (check.kind === "noRecipient") return toast(t("mail.noRecipient"));
    if (check.kind === "invalidAddress") return toast(t("mail.invalidAddress", { email: check.email }));
    if (check.kind === "placeholders") {
      // project fields without a value can be typed here and are kept in the project
      if (project) setMissing(check.list.filter((path) => canonicalPath(path)?.startsWith("variables.")));
      return toast(t("mail.placeholdersWithoutAValue", { join: check.list.join(", ") }));
    }
    if (check.kind === "attachment") {
      asked.current = true;
      return confirmAction(t("mail.attachForgotten"), t("mail.sendAnyway"), reallySend, { body: t("mail.attachForgottenWord", { word: check.word }), cancel: "mail.addAttachment", onCancel: () => fileInput.current?.click() });
    }
    reallySend();
  };

  const addFiles = async (files: FileList | null) => {
    if (!files?.length) return;
    const read = await Promise.all(
      [...files].map(
        (f) =>
          new Promise<Attachment>((resolve) => {
            const r = new FileReader();
            r.onload = () => resolve({ id: uid("att"), name: f.name, mime: f.type || "application/octet-stream", size: f.size, content: String(r.result).replace(/^data:[^,]*,/, "") });
            r.readAsDataURL(f);
          }),
      ),
    );
    edit(setAttachments)([...attachments, ...read]);
  };

  return (
    <section className="mv-composer" data-testid="mail-composer" aria-label={t("mv.newMail")} onKeyDown={(e) => (e.ctrlKey || e.metaKey) && e.key === "Enter" && send()}>
      <header className="mv-composer-head">
        <h2 className="mv-subject" title={subject}>
          <bdi>{subject || t("mv.newMail")}</bdi>
        </h2>
        <IconButton label={t("mv.close")} onClick={close} testId="composer-close">
          <X size={16} />
        </IconButton>
      </header>
      {boxes.length > 1 ? (
        <label className="mv-field">
          <span>{t("mv.from")}</span>
          <select value={mailboxId} onChange={(e) => typeInto("mailboxId", setMailboxId)(e.target.value)}>
            {boxes.map((b) => (
              <option key={b.id} value={b.id}>
                {b.kind === "shared" ? t("mailview.companyInbox", { address: b.address }) : b.address}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <RecipientField label={t("mv.to")} value={to} onChange={typeInto("to", setTo)} testId="composer-to" projectId={start.projectId} />
      <RecipientField label={t("mv.cc")} value={cc} onChange={typeInto("cc", setCc)} testId="composer-cc" projectId={start.projectId} />
      <RecipientField label={t("mv.bcc")} value={bcc} onChange={typeInto("bcc", setBcc)} testId="composer-bcc" projectId={start.projectId} />
      <label className="mv-field">
        <span>{t("mv.subject")}</span>
        <input data-testid="composer-subject" value={subject} onChange={(e) => typeInto("subject", setSubject)(e.target.value)} />
      </label>
      <textarea className="mv-body" data-testid="composer-body" aria-label={t("mv.body")} value={body} onChange={(e) => typeInto("body", setBody)(e.target.value)} />
      {attachments.length ? (
        <div className="mv-files">
          {attachments.map((a) => (
            <span key={a.id} className="chip">
              <bdi>{shownText(a.name)}</bdi>
              <button className="chip-x" aria-label={t("mv.removeAttachment", { name: a.name })} onClick={() => edit(setAttachments)(attachments.filter((x) => x.id !== a.id))}>
                <X size={12} />
              </button>
            </span>
          ))}
        </div>
      ) : null}
      {editSignature ? (
        <label className="mv-field">
          <span>{t("mv.signature")}</span>
          <textarea aria-label={t("mv.editSignature")} value={signature} onChange={(e) => prefs().set(signatureKey(mailboxId), e.target.value)} rows={3} />
        </label>
      ) : null}
      <footer className="mv-composer-foot">
        <button className="btn primary" data-testid="composer-send" onClick={send}>
          <Send size={14} /> {t("mv.send")}
        </button>
        <IconButton label={t("mv.attach")} onClick={() => fileInput.current?.click()}>
          <Paperclip size={16} />
        </IconButton>
        <button className="btn ghost" onClick={() => setEditSignature(!editSignature)} aria-pressed={editSignature}>
          {t("mail.signatures")}
        </button>
        {templates.length ? (
          <IconButton
            label={t("mail.fromTemplate")}
            onClick={() => {
              const r = document.querySelector("[data-testid=composer-template]")?.getBoundingClientRect();
              openMenu(templates.map((tpl) => ({ label: tpl.name, run: () => applyTemplate(tpl) })), r?.left ?? 300, (r?.top ?? 500) - 8 - templates.length * 30);
            }}
            testId="composer-template"
          >
            <FileText size={16} />
          </IconButton>
        ) : null}
        {templateSource && project ? (
          <button className="btn ghost" onClick={fillAgain}>
            <RefreshCw size={14} /> {t("mail.fillInProjectValuesAgain")}
          </button>
        ) : null}
        {missing.length ? (
          <div className="mv-fill" data-testid="composer-fill">
            {missing.map((path) => (
              <label key={path}>
                <span>{path}</span>
                <input value={typed[path] ?? ""} onChange={(e) => setTyped({ ...typed, [path]: e.target.value })} />
              </label>
            ))}
            <button className="btn" onClick={fillIn}>
              {t("mv.fillIn")}
            </button>
          </div>
        ) : null}
        <input ref={fileInput} type="file" multiple hidden onChange={(e) => void addFiles(e.target.files)} />
      </footer>
    </section>
  );
}
