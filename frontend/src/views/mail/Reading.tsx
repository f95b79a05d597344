// The reading pane: one conversation, its actions, each mail with its own HTML (or its text),
// the blocked-images bar, the Teams join button and the meeting answers.
import { Archive, Check, Flag, Forward, Mail as MailIcon, MailOpen, MoreHorizontal, Reply, ReplyAll, RotateCcw, Trash2, Video } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { appLog, errorText } from "../../frame/log";
import { platform } from "../../frame/platform";
import { prefs, usePref } from "../../frame/prefs";
import { IconButton } from "../../frame/primitives/primitives";
import { PlainText } from "../../frame/PlainText";
import { refusedBody, TEXT_CHARS, type MailBody as CleanBody } from "../../frame/mailparts";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { isolated } from "../../frame/bidi";
import { confirmAction, openDialog, toast } from "../../frame/ui";
import { openMenu } from "../../frame/shared";
import { createdRoute, createProject } from "../../model/projects/ops";
import { navigate } from "../../frame/route";
import { proposeProject } from "../../model/mail/project";
import { cachedMailView, dropMailView, keepMailView, sharedViewKey } from "../../model/mail/htmlcache";
import { teamsJoinUrl } from "../../model/mail/list";
import { answerMeetingOp, archiveOp, assignProjectOp, setCategoriesOp, deletePermanentlyOp, deleteOp, flagOp, markDoneOp, markReadOp, restoreFromArchiveOp, restoreOp } from "../../model/mail/ops";
import { addressText, type Conversation, type Mail } from "../../model/mail/records";
import { getState } from "../../state/store";
import { graphTransport } from "../../sync/graph/boot";
import { mailboxBase } from "../../sync/graph/mailbox";
import { inlineFor, loadMailView, respondToMeeting, type MailView, type MeetingAnswer } from "../../sync/graph/mailview";
import { runOp } from "../../state/op";
import { act } from "./actions";
import { shareItems } from "./share";
import { conversationItems } from "./conversationMenu";
import { MailFrame } from "./MailFrame";
import { meetingWhen } from "./meetingWhen";
import { shownText } from "./bidi";
import { localeText } from "../../frame/dates/format";
import { decode, warmDecoder } from "../../previews/budget";

const fmt = (iso: string) => localeText(new Date(iso), currentLocaleTag(), { dateStyle: "medium", timeStyle: "short" });
const imagesKey = (email: string) => `mail.images.${email.toLowerCase()}`;

function baseOf(mailboxId: string): string {
  const box = getState().mailboxes.find((b) => b.id === mailboxId);
  return box?.kind === "shared" ? mailboxBase(box.address) : "/me";
}

// The HTML once per mail: memory, the page's database, then Graph.
function useMailView(m: Mail): { view: MailView | null; reload: () => void } {
  const [view, setView] = useState<MailView | null>(null);
  const [round, setRound] = useState(0);
  const gid = m.graph?.id;
  // a colleague's shared copy: its HTML as the pull read it from the project's copy
  const shared = !gid && (m as Mail & { shared?: boolean }).shared ? sharedViewKey(m.id) : null;
  useEffect(() => {
    setView(null);
    if (shared) {
      let live = true;
      void cachedMailView(shared).then((kept) => live && kept && setView(kept));
      return () => void (live = false);
    }
    if (!gid) return;
    let live = true;
    void (async () => {
      const kept = await cachedMailView(gid);
      if (kept) return live && setView(kept);
      const graph = graphTransport();
      if (!graph) return;
      try {
        const v = await loadMailView(graph, { base: baseOf(m.mailboxId) }, gid);
        await keepMailView(gid, v);
        const kb = Math.round(v.html.length / 1024);
        appLog("info", "mail", `Vorschau geladen: ${v.type}, ${kb} kB, ${Object.keys(v.inline).length} eingebettete Bilder${v.meeting ? `, ${v.meeting.type}` : ""}`);
        if (live) setView(v);
      } catch (e) {
        appLog("warn", "mail", `Vorschau nicht ladbar: ${errorText(e)}`);
      }
    })();
    return () => void (live = false);
  }, [gid, shared, round]);
  return { view, reload: () => (gid ? void dropMailView(gid).then(() => setRound((n) => n + 1)) : undefined) };
}

function Meeting({ m, view, reload }: { m: Mail; view: MailView; reload: () => void }) {
  const [busy, setBusy] = useState(false);
  const ev = view.meeting?.event;
  if (!view.meeting || !ev?.id) return null;
  const answer = async (action: MeetingAnswer, label: string) => {
    if (getState().events.some((e) => e.graph?.id === ev.id)) return void act(answerMeetingOp, { eventGraphId: ev.id, answer: action });
    const graph = graphTransport();
    if (!graph) return toast(t("mailview.answerFailed", { error: "kein Abgleich" }));
    setBusy(true);
    try {
      await respondToMeeting(graph, { base: baseOf(m.mailboxId) }, ev.id, action);
      toast(t("mailview.answered", { answer: label }));
      reload();
    } catch (e) {
      toast(t("mailview.answerFailed", { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };
  const answers: [MeetingAnswer, string][] = [["accept", t("calendar.accept")], ["tentativelyAccept", t("calendar.tentative")], ["decline", t("calendar.decline")]];
  return (
    <div className="mv-meeting" data-testid="mail-meeting">
      <strong>{t("mailview.meeting")}</strong>
      <span>{meetingWhen(view.meeting, currentLocaleTag())}</span>
      {view.meeting.location ? <span>{view.meeting.location}</span> : null}
      {answers.map(([a, label]) => (
        <button key={a} className="btn" disabled={busy} onClick={() => void answer(a, label)}>
          {label}
        </button>
      ))}
    </div>
  );
}

// A body is cleaned once per choice of pictures, in the decode worker (the same cleaner as a saved
// mail's): a kept mail shown again takes the result.
const cleaned = new WeakMap<MailView, Map<boolean, Promise<CleanBody>>>();

function cleanBody(view: MailView, allow: boolean, text: string): Promise<CleanBody> {
  const kept = cleaned.get(view) ?? new Map<boolean, Promise<CleanBody>>();
  cleaned.set(view, kept);
  const done = kept.get(allow);
  if (done) return done;
  const refused = () => refusedBody(t("sanitize.tooLarge"), text);
  let out: Promise<CleanBody>;
  if (view.tooLarge) out = Promise.resolve(refused());
  else {
    // the mail's own pictures only: a content id of another mail finds nothing here
    const pictures: [string, string][] = [];
    if (Object.keys(view.inline).length)
      for (const [, cid] of view.html.matchAll(/cid:([^"'\s)>]+)/gi)) {
        const data = inlineFor(view.inline, cid);
        if (data) pictures.push([cid.replace(/^<|>$/g, ""), data]);
      }
    out = decode<CleanBody>("mailbody", new Uint8Array(0), { html: view.html, pictures, allowRemote: allow }).then(
      (b) => (b.tooLarge ? refused() : b),
      (e) => {
        appLog("warn", "mail", `Mail nicht lesbar: ${errorText(e)}`);
        return refused();
      },
    );
  }
  kept.set(allow, out);
  return out;
}

function cutText(cut: NonNullable<CleanBody["cut"]>): string {
  const key = cut.chars ? "mailview.cutChars" : cut.rows ? "mailview.cutRows" : "mailview.cutBlocks";
  return t(key, { count: cut.shown, total: cut.total.toLocaleString(currentLocaleTag()) });
}

function MailBody({ m }: { m: Mail }) {
  const { view, reload } = useMailView(m);
  const [loadNow, setLoadNow] = useState(false);
  const always = usePref<boolean>(imagesKey(m.from.email), false);
  const allow = loadNow || always;
  const [shown, setShown] = useState<{ view: MailView; allow: boolean; body: CleanBody } | null>(null);
  useEffect(() => {
    if (view?.type !== "html") return;
    let live = true;
    void cleanBody(view, allow, m.body).then((body) => live && setShown({ view, allow, body }));
    return () => void (live = false);
  }, [view, allow]);
  const text = view?.type !== "html";
  const body = !text && shown && shown.view === view && shown.allow === allow ? shown.body : null;
  // a text longer than is shown says so, as a cut HTML body does
  const cut = text ? (m.body.length > TEXT_CHARS ? { rows: false, chars: true, shown: TEXT_CHARS, total: m.body.length } : null) : body?.cut;
  const join = useMemo(() => teamsJoinUrl(`${m.body}\n${view && !view.tooLarge ? view.html : ""}`), [m.body, view]);
  return (
    <>
      {body && body.blocked > 0 && !allow ? (
        <div className="mv-blocked" data-testid="mail-blocked">
          <span>{t("mailview.remoteBlocked")}</span>
          <button className="btn" onClick={() => setLoadNow(true)}>
            {t("mailview.loadImages")}
          </button>
          <button className="btn ghost" onClick={() => prefs().set(imagesKey(m.from.email), true)}>
            {t("mailview.alwaysFrom", { email: m.from.email })}
          </button>
        </div>
      ) : null}
      {join ? (
        <button className="btn mv-join" onClick={() => void platform.openUrl(join)}>
          <Video size={15} /> {t("mailview.teamsJoin")}
        </button>
      ) : null}
      {cut ? (
        <div className="mv-blocked" data-testid="mail-cut">
          <span>{cutText(cut)}</span>
        </div>
      ) : null}
      {view ? <Meeting m={m} view={view} reload={reload} /> : null}
      {!text ? body ? <MailFrame body={body} remoteImages={allow} title={m.subject} mailId={m.id} /> : <div className="mv-frame-wait" data-testid="mail-cleaning" /> : <PlainText className="mv-text" testId="mail-text" item={m.id} text={m.body} />}
    </>
  );
}

function MailCard({ m, open }: { m: Mail; open: boolean }) {
  const [expanded, setExpanded] = useState(open);
  useEffect(() => setExpanded(open), [open, m.id]);
  const files = m.attachments.filter((a) => !a.inline);
  return (
    <article className={`mv-mail${expanded ? " open" : ""}`} data-testid="mail-card">
      <button className="mv-mail-head" onClick={() => setExpanded(!expanded)} aria-expanded={expanded}>
        <span className="mv-mail-from">
          <bdi>{shownText(m.from.name || m.from.email)}</bdi>
        </span>
        {m.isDraft ? <span className="chip">{t("mv.draft")}</span> : null}
        <span className="mv-mail-date">{fmt(m.date)}</span>
      </button>
      {expanded ? (
        <>
          <div className="mv-mail-to muted">
            {t("mv.to")}: {m.to.map(addressText).join(", ")}
            {m.cc?.length ? ` · ${t("mv.cc")}: ${m.cc.map(addressText).join(", ")}` : ""}
          </div>
          {files.length ? (
            <div className="mv-files">
              {files.map((a) => (
                <span key={a.id} className="chip">
                  <bdi>{shownText(a.name)}</bdi>
                </span>
              ))}
            </div>
          ) : null}
          <MailBody m={m} />
        </>
      ) : (
        <div className="mv-mail-snippet muted">{m.body.slice(0, 160)}</div>
      )}
    </article>
  );
}

export type ComposeKind = "reply" | "replyAll" | "forward" | "forwardAttachment";

// A new project named after the conversation, with its outside party as a contact.
function newProjectFrom(c: Conversation): void {
  const p = proposeProject(getState(), c.id);
  if (!p) return;
  const body = [p.party ? `${t("mv.party")}: ${addressText(p.party)}` : "", p.attachments ? t("mv.attachments", { count: p.attachments }) : ""].filter(Boolean).join(" · ");
  confirmAction(t("mv.newProjectNamed", { name: isolated(p.name || t("mv.noSubject")) }), t("mv.create"), () => {
    const r = createProject({ name: p.name || t("mv.noSubject"), fromConversation: c.id, ...(p.party ? { fromParty: p.party } : {}) });
    if (!r.ok) return void toast(r.reason ?? t("mail.nothingChanged"));
    toast(t("mv.projectCreated", { name: p.name }));
    navigate(createdRoute(String(r.id), c.id));
  }, { body });
}

// The mailbox's categories as a submenu; a checked one is removed again.
function categoryItems(c: Conversation) {
  const box = getState().mailboxes.find((b) => b.id === c.mails[0].mailboxId);
  const cats = ((box?.categories as { displayName: string }[] | undefined) ?? []).map((x) => x.displayName);
  if (!cats.length) return [];
  const ids = c.mails.map((m) => m.id);
  const has = new Set(c.mails.flatMap((m) => m.categories ?? []));
  return [
    {
      label: t("mv.categories"),
      items: [
        ...cats.map((name) => ({ label: name, checked: has.has(name), run: () => void act(setCategoriesOp, { ids, categories: has.has(name) ? [...has].filter((x) => x !== name) : [...has, name] }) })),
        ...(has.size ? [{ divider: true }, { label: t("mv.noCategories"), run: () => void act(setCategoriesOp, { ids, categories: [] }) }] : []),
      ],
    },
  ];
}

function moreMenu(c: Conversation, x: number, y: number, onCompose: (kind: ComposeKind, m: Mail) => void): void {
  const ids = c.mails.map((m) => m.id);
  const web = c.mails[c.mails.length - 1].graph?.webUrl;
  openMenu(
    [
      { label: t("mv.forwardAsAttachment"), run: () => onCompose("forwardAttachment", c.mails[c.mails.length - 1]) },
      { label: t("mv.assign"), run: () => openDialog({ type: "project-pick", current: c.projectId, onPick: (id: string | null) => id && act(assignProjectOp, { conversationId: c.id, projectId: id }) }) },
      ...(c.projectId ? [{ label: t("mv.unassign"), run: () => void act(assignProjectOp, { conversationId: c.id, projectId: null }) }] : []),
      ...shareItems(c),
      { label: t("common.newProject"), run: () => newProjectFrom(c) },
      ...conversationItems(c),
      ...categoryItems(c),
      ...(web ? [{ label: t("mv.openInOutlook"), run: () => void platform.openUrl(web) }] : []),
      { divider: true },
      ...(c.trashed ? [{ label: t("mv.deleteForever"), danger: true, run: () => confirmAction(t("mv.deleteForever"), t("mv.deleteForever"), () => void act(deletePermanentlyOp, { ids }), { body: t("mail.theMessagesAreRemovedIn"), danger: true }) }] : []),
    ],
    x,
    y,
  );
}

export function Reading({ c, onCompose }: { c: Conversation | null; onCompose: (kind: ComposeKind, m: Mail) => void }) {
  // the cleaner's worker and its parser, ready before the first mail of HTML
  useEffect(() => warmDecoder("mailbody"), []);
  useEffect(() => {
    if (!c) return;
    const unread = c.mails.filter((m) => m.direction === "in" && !m.read).map((m) => m.id);
    // opening marks read quietly; the toolbar has the way back
    if (unread.length) void Promise.resolve().then(() => runOp(markReadOp, { ids: unread, read: true }));
  }, [c?.id]);
  if (!c) return <div className="mv-reading mv-pick muted">{t("mv.pick")}</div>;
  const ids = c.mails.map((m) => m.id);
  const latest = c.mails[c.mails.length - 1];
  const lastIn = [...c.mails].reverse().find((m) => !m.isDraft) ?? latest;
  return (
    <section className="mv-reading" data-testid="mail-reading">
      <header className="mv-reading-head">
        <h2 className="mv-subject" title={c.subject}>
          <bdi>{shownText(c.subject) || t("mv.noSubject")}</bdi>
        </h2>
        <div className="mv-actions">
          <IconButton label={t("mail.reply")} onClick={() => onCompose("reply", lastIn)}>
            <Reply size={16} />
          </IconButton>
          <IconButton label={t("mail.replyAll")} onClick={() => onCompose("replyAll", lastIn)}>
            <ReplyAll size={16} />
          </IconButton>
          <IconButton label={t("common.forward")} onClick={() => onCompose("forward", lastIn)}>
            <Forward size={16} />
          </IconButton>
          <IconButton label={t(c.unread ? "mv.markRead" : "mv.markUnread")} onClick={() => act(markReadOp, { ids, read: c.unread })}>
            {c.unread ? <MailOpen size={16} /> : <MailIcon size={16} />}
          </IconButton>
          {c.hasIncoming ? (
            <IconButton label={t(c.done ? "mv.markOpen" : "mv.markDone")} onClick={() => act(markDoneOp, { ids, done: !c.done })}>
              <Check size={16} />
            </IconButton>
          ) : null}
          <IconButton label={t(c.flagged ? "mv.unflag" : "mv.flag")} onClick={() => act(flagOp, { ids, flagged: !c.flagged })}>
            <Flag size={16} />
          </IconButton>
          {c.archived ? (
            <IconButton label={t("mv.unarchive")} onClick={() => act(restoreFromArchiveOp, { ids })}>
              <RotateCcw size={16} />
            </IconButton>
          ) : (
            <IconButton label={t("mv.archive")} onClick={() => act(archiveOp, { ids })}>
              <Archive size={16} />
            </IconButton>
          )}
          {c.trashed ? (
            <IconButton label={t("mv.restore")} onClick={() => act(restoreOp, { ids })}>
              <RotateCcw size={16} />
            </IconButton>
          ) : (
            <IconButton label={t("mv.delete")} onClick={() => act(deleteOp, { ids })}>
              <Trash2 size={16} />
            </IconButton>
          )}
          <IconButton label={t("mv.more")} onClick={() => {
            const r = document.querySelector("[data-testid=mail-more]")?.getBoundingClientRect();
            moreMenu(c, r?.left ?? 200, r?.bottom ?? 80, onCompose);
          }} testId="mail-more">
            <MoreHorizontal size={16} />
          </IconButton>
        </div>
      </header>
      <div className="mv-thread">
        {c.mails.map((m) => (
          <MailCard key={m.id} m={m} open={m.id === latest.id} />
        ))}
      </div>
    </section>
  );
}
