// The mail tab: folders, the conversation list with search, filters and sorts, the reading pane
// and the composer; a project's mails through its pseudo-folders.
import { PenSquare, Search } from "lucide-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useDeferredValue, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { startPointerDrag, type Drag } from "../../frame/dnd";

import { appLog, errorText } from "../../frame/log";
import { platform } from "../../frame/platform";
import { prefs, usePref } from "../../frame/prefs";
import { selectItem } from "../../frame/route";
import { currentLanguage, currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { laidOutRect } from "../../frame/virtual";
import { FILTERS, SORTS, folderConversations, folderConversationsInSlices, keptFolderConversations, listConversations, listKey as folderListKey, mailsInFolder, type MailFilter, type MailSort } from "../../model/mail/list";
import { archiveOp, assignProjectOp, markDoneOp, noReplyConversations, noReplySettingsOf, visibleMailboxes } from "../../model/mail/ops";
import { openDialog } from "../../frame/ui";
import { act } from "./actions";
import { swipeMove, type SwipeState } from "./swipe";
import { cleanSubject, conversationKey, folderId, foldersOf, mailboxesOf, mailsOf, type Conversation, type Mail } from "../../model/mail/records";
import { parseMailSearch, writeMailSearch } from "../../model/mail/search";
import { base64Utf8, emlFileName, mailAsEml } from "../../model/mail/compose";
import { uid } from "../../state/store";
import { useStore } from "../../frame/primitives/store";
import { useSelectOf, type AppState } from "../../state/store";
import { graphTransport } from "../../sync/graph/boot";
import { mailboxBase, searchMailbox, type MailHit } from "../../sync/graph/mailbox";
import type { ViewProps } from "../props";
import { Composer, type ComposeStart } from "./Composer";
import { FolderPane } from "./FolderPane";
import { Reading, type ComposeKind } from "./Reading";
import { loadOlderMails, readProjectFolder } from "./older";
import { mailRequests } from "./requests";
import "../../model/mail/texts";
import "./texts";
import "./mail.css";
import { shownText } from "./bidi";
import { dateFormat } from "../../frame/dates/format";

const WINDOW_DAYS = 120;
const fmtDay = (iso: string) => dateFormat(currentLocaleTag(), { day: "2-digit", month: "2-digit" }).format(new Date(iso));

// A composer started from a mail: reply, reply all or forward, with the quoted text below.
export function composeFrom(kind: ComposeKind, m: Mail, myAddresses: string[]): ComposeStart {
  const mine = (e: string) => myAddresses.includes(e.toLowerCase());
  const quote = `${t("mv.quoteHeader", { date: new Date(m.date).toLocaleString(currentLocaleTag()), name: m.from.name || m.from.email })}\n${m.body
    .split("\n")
    .map((l) => `> ${l}`)
    .join("\n")}`;
  const subject = cleanSubject(m.subject);
  const refs = m.internetMessageId ? [...(m.references ?? []), m.internetMessageId] : m.references;
  if (kind === "forwardAttachment") {
    const eml = mailAsEml(m);
    return { mailboxId: m.mailboxId, to: [], cc: [], subject: `${currentLanguage() === "en" ? "Fw" : "WG"}: ${subject}`, body: "", attachments: [{ id: uid("att"), name: emlFileName(m.subject), mime: "message/rfc822", size: new TextEncoder().encode(eml).length, content: base64Utf8(eml) }] };
  }
  if (kind === "forward")
    return { mailboxId: m.mailboxId, to: [], cc: [], subject: `${currentLanguage() === "en" ? "Fw" : "WG"}: ${subject}`, origin: { mailId: m.id, kind: "forward" }, body: `\n\n${t("mv.forwardHeader")}\n${t("mv.from")}: ${m.from.name} <${m.from.email}>\n${t("mv.subject")}: ${m.subject}\n\n${m.body}`, attachments: m.attachments.filter((a) => !a.inline) };
  const to = m.direction === "in" ? [m.from] : m.to;
  const cc = kind === "replyAll" ? [...(m.direction === "in" ? m.to : []), ...(m.cc ?? [])].filter((a) => !mine(a.email) && !to.some((x) => x.email === a.email)) : [];
  return { mailboxId: m.mailboxId, to, cc, subject: `${currentLanguage() === "en" ? "Re" : "AW"}: ${subject}`, body: `\n\n${quote}`, conversationId: m.conversationId, references: refs, origin: { mailId: m.id, kind: "reply" } };
}

// Right: done or open for a project's incoming mails, else archive; left: assign a project.
function swiped(c: Conversation, right: boolean): void {
  const ids = c.mails.map((m) => m.id);
  if (!right) return openDialog({ type: "project-pick", current: c.projectId, onPick: (id: string | null) => id && act(assignProjectOp, { conversationId: c.id, projectId: id }) });
  if (c.projectId && c.hasIncoming) act(markDoneOp, { ids, done: !c.done });
  else act(archiveOp, { ids });
}

// A row drags its conversation as its newest mail: drops take the conversation from it.
function mailDrag(c: Conversation): Drag | null {
  const latest = c.mails[c.mails.length - 1];
  return latest ? { kind: "mail", items: [{ kind: "mail", id: latest.id, title: c.subject || t("mv.noSubject") }], copy: false } : null;
}

function Row({ c, selected, onOpen }: { c: Conversation; selected: boolean; onOpen: () => void }) {
  const latest = c.mails[c.mails.length - 1];
  const gesture = useRef<SwipeState | null>(null);
  const [offset, setOffset] = useState(0);
  const touch = {
    onTouchStart: (e: React.TouchEvent) => void (gesture.current = { x: e.touches[0].clientX, y: e.touches[0].clientY, mode: "undecided", crossed: false }),
    onTouchMove: (e: React.TouchEvent) => {
      if (!gesture.current) return;
      const r = swipeMove(gesture.current, e.touches[0].clientX, e.touches[0].clientY, e.currentTarget.clientWidth, () => navigator.vibrate?.(8));
      gesture.current = r.state;
      setOffset(r.offset);
    },
    onTouchEnd: () => {
      const g = gesture.current;
      gesture.current = null;
      setOffset(0);
      if (g?.mode === "swipe" && g.crossed) swiped(c, offset > 0);
    },
  };
  const who = [...new Set(c.mails.map((m) => (m.direction === "in" ? m.from.name || m.from.email : t("mv.me"))))].join(", ");
  return (
    <button
      className={`mv-row${selected ? " selected" : ""}${c.unread ? " unread" : ""}`}
      onClick={onOpen}
      onPointerDown={(e) => startPointerDrag(e, () => mailDrag(c))}
      data-testid="mail-row"
      aria-current={selected || undefined}
      style={offset ? { transform: `translateX(${offset}px)` } : undefined}
      {...touch}
    >
      <span className="mv-row-top">
        <span className="mv-row-who">
          <bdi>{shownText(who)}</bdi>
        </span>
        {c.mails.length > 1 ? <span className="mv-count">{c.mails.length}</span> : null}
        <span className="mv-row-date">{fmtDay(c.latestDate)}</span>
      </span>
      <span className="mv-row-subject">
        <bdi>{shownText(c.subject) || t("mv.noSubject")}</bdi>
      </span>
      <span className="mv-row-snippet muted">{latest.body.slice(0, 120)}</span>
    </button>
  );
}

// Only the rows in sight are made: a mailbox of tens of thousands of conversations lists at once.
// Every row has one line each of sender, subject and snippet, so all take the height of the first
// one, measured once: measuring each row as it mounted placed the whole list again per row.
const ROW_H = 68;
let rowHeight = ROW_H;
function Rows({ list, item, scroller, onOpen }: { list: Conversation[]; item: string | null | undefined; scroller: React.RefObject<HTMLDivElement | null>; onOpen: (c: Conversation) => void }) {
  const [rowH, setRowH] = useState(rowHeight);
  const v = useVirtualizer({ count: list.length, getScrollElement: () => scroller.current, estimateSize: () => rowH, overscan: 8, getItemKey: (i) => list[i].id, initialRect: { width: 400, height: 900 }, observeElementRect: laidOutRect() });
  const inner = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const h = inner.current?.querySelector<HTMLElement>(".mv-row")?.offsetHeight;
    if (h && h !== rowH) setRowH((rowHeight = h));
  }, [rowH, list.length > 0]); // eslint-disable-line react-hooks/exhaustive-deps
  // the list's positions are built from the estimate once; a new height builds them again
  const builtFor = useRef(rowH);
  useEffect(() => {
    if (builtFor.current === rowH) return;
    builtFor.current = rowH;
    v.measure();
  }, [rowH, v]);
  return (
    <div className="mv-rows-inner" ref={inner} style={{ height: v.getTotalSize() }}>
      {v.getVirtualItems().map((it) => {
        const c = list[it.index];
        return (
          <div key={it.key} className="mv-row-at" style={{ transform: `translateY(${it.start}px)` }}>
            <Row c={c} selected={c.id === item} onOpen={() => onOpen(c)} />
          </div>
        );
      })}
    </div>
  );
}

// What the tab shows reads these parts of the state: a change elsewhere (a timer, the chat, the
// files) does not render the list of thousands of conversations again.
const READS: (keyof AppState)[] = ["me", "people", "company", "doraduza", "contacts", "mailboxes", "mailFolders", "mails", "conversations", "setup", "personalSetup"];
const whole = (s: AppState) => s;
// mails past which a list is made again in turns rather than in the render
const LONG_LIST = 2000;

export default function MailView({ projectId, item }: ViewProps) {
  const s = useSelectOf(READS, whole, []);
  const place = projectId ? "project" : "personal";
  const mailboxes = visibleMailboxes(s);
  const folders = foldersOf(s);
  const firstInbox = mailboxes[0] ? folderId(mailboxes[0].id, "inbox") : "";
  const folderPref = usePref<string>(`mail:folder:${place}`, projectId ? "project:all" : firstInbox);
  const folder = projectId ? (folderPref.startsWith("project:") ? folderPref : "project:all") : folderPref.startsWith("project:") || !folderPref ? firstInbox : folderPref;
  const filter = usePref<MailFilter>(`mail:filter:${place}`, "all");
  const sort = usePref<MailSort>(`mail:sort:${place}`, "date-desc");
  const [search, setSearch] = useState("");
  const scroller = useRef<HTMLDivElement>(null);
  // typing stays quick: the list follows the search text when the page has time
  const searched = useDeferredValue(search);
  const [compose, setCompose] = useState<ComposeStart | null>(null);
  const [older, setOlder] = useState<MailHit[] | null>(null);
  const query = useMemo(() => (searched.trim() ? parseMailSearch(searched) : null), [searched]);
  const noReply = useMemo(() => (filter === "noreply" ? new Set(noReplyConversations(s, noReplySettingsOf(s), new Date()).map((x) => x.conversationId)) : undefined), [filter, s.mails, s.personalSetup]);
  // A long list of this folder stays shown while its new form is made in short turns: made in
  // the render, a mailbox of 15,000 took 100 ms of one task at each change a pull brought.
  const listKey = folderListKey(folder, projectId, filter, sort);
  const shown = useRef<{ key: string; list: Conversation[] } | null>(null);
  const [made, madeAgain] = useReducer((n: number) => n + 1, 0);
  const kept = query ? null : keptFolderConversations(s, folder, projectId, filter, sort);
  const later = !query && !kept && filter !== "open" && filter !== "noreply" && mailsOf(s).length > LONG_LIST;
  // nothing of this list shown yet: no rows, and no word that the folder is empty, until it is made
  const pending = later && shown.current?.key !== listKey;
  // a search looks through every folder of the scope
  const list = useMemo(
    () =>
      kept ??
      (later ? (pending ? [] : shown.current!.list) : query ? listConversations(s, projectId ? mailsInFolder(s, "project:all", projectId) : mailsOf(s), filter, sort, query, noReply) : folderConversations(s, folder, projectId, filter, sort, noReply)),
    [kept, later, made, s.mails, s.mailFolders, s.conversations, s.setup, s.personalSetup, s.me, folder, projectId, filter, sort, query, noReply], // eslint-disable-line react-hooks/exhaustive-deps
  );
  shown.current = { key: listKey, list };
  // a list begun for an earlier state is finished and shown first: changes coming faster than
  // a list is made would else keep the old one up
  const making = useRef<{ key: string; step: (end: number) => boolean; done: () => Conversation[] | null } | null>(null);
  useEffect(() => {
    if (!later) return;
    if (making.current?.key !== listKey) {
      const at = s;
      making.current = { key: listKey, step: folderConversationsInSlices(at, folder, projectId, filter, sort), done: () => keptFolderConversations(at, folder, projectId, filter, sort) };
    }
    const m = making.current;
    let timer: ReturnType<typeof setTimeout>;
    const turn = () => {
      if (!m.step(performance.now() + 8)) return void (timer = setTimeout(turn, 0));
      making.current = null;
      const got = m.done();
      if (got && shown.current?.key === m.key) shown.current = { key: m.key, list: got };
      madeAgain();
    };
    timer = setTimeout(turn, 0);
    return () => clearTimeout(timer);
  }, [later, s]); // eslint-disable-line react-hooks/exhaustive-deps
  // the row's conversation when it is listed, so row and pane hold the same mails
  const current = item ? (list.find((c) => c.id === item) ?? listConversations(s, mailsOf(s).filter((m) => conversationKey(m) === item), "all", "date-desc", null)[0] ?? null) : null;
  const myAddresses = mailboxes.map((b) => b.address.toLowerCase());
  const folderRec = folders.find((f) => f.id === folder);
  const sharedBox = mailboxes.find((b) => b.id === folderRec?.mailboxId && b.kind === "shared");
  const canLoadOlder = !!folderRec?.graph?.id && !query && !!graphTransport();
  useEffect(() => {
    if (folderRec?.kind === "project") void readProjectFolder(folderRec.id);
  }, [folderRec?.id]);
  useEffect(() => setOlder(null), [search]);
  const request = useStore(mailRequests);
  useEffect(() => {
    if (!request) return;
    if ("compose" in request) setCompose(request.compose ?? null);
    if (request.search !== undefined) setSearch(request.search);
    mailRequests.set(null);
  }, [request]);

  const startNew = () => setCompose({ mailboxId: mailboxes.find((b) => b.kind === "personal")?.id ?? mailboxes[0]?.id ?? "", to: [], cc: [], subject: "", body: "", projectId });
  const openDraft = (m: Mail) => setCompose({ mailboxId: m.mailboxId, to: m.to, cc: m.cc ?? [], subject: m.subject, body: m.body, conversationId: m.conversationId, bcc: m.bcc, references: m.references, origin: m.origin, attachments: m.attachments, draftId: m.id, templateSource: m.templateSource, projectId: projectId ?? s.conversations[m.conversationId] ?? null });

  const searchOlder = async () => {
    const graph = graphTransport();
    const box = mailboxes.find((b) => b.kind === "personal");
    if (!graph || !box || !query) {
      toast(t("mail.searchFailed", { error: "kein Abgleich" }), { label: t("mail.openOutlookWeb"), run: () => void platform.openUrl("https://outlook.office.com/mail/") });
      return;
    }
    try {
      const words = [...query.words, ...query.from, ...query.subject].join(" ");
      const hits = await searchMailbox(graph, { base: box.kind === "shared" ? mailboxBase(box.address) : "/me" }, words, 25);
      const known = new Set(mailsOf(s).map((m) => m.graph?.id));
      const fresh = hits.filter((h) => !known.has(h.id));
      appLog("info", "mail", `Suche in Microsoft 365: ${hits.length} Treffer, ${fresh.length} außerhalb des Abgleichs`);
      setOlder(fresh);
    } catch (e) {
      toast(t("mail.searchFailed", { error: errorText(e) }), { label: t("mail.openOutlookWeb"), run: () => void platform.openUrl("https://outlook.office.com/mail/") });
    }
  };

  if (!mailboxes.length) return <div className="mv-none muted" data-testid="view-mail">{t("mv.noMailbox")}</div>;

  return (
    <div className="mv-host">
    <div className="mail-view" data-testid="view-mail">
      <FolderPane s={s} mailboxes={mailboxes} folders={folders} selected={folder} projectId={projectId} onPick={(id) => (prefs().set(`mail:folder:${place}`, id), selectItem(null))} />
      <section className="mv-list">
        {sharedBox ? (
          <div className="mv-box-head" data-testid="mail-shared-head">
            {t("mailview.companyInbox", { address: sharedBox.address })}
          </div>
        ) : null}
        <div className="mv-tools">
          <label className="mv-search">
            <Search size={14} />
            <input data-testid="mail-search" placeholder={t("mv.search")} aria-label={t("mv.search")} title={t("mv.searchTip")} value={search} onChange={(e) => setSearch(e.target.value)} onBlur={() => query && setSearch(writeMailSearch(query, currentLanguage()) + (search.endsWith(" ") ? " " : ""))} />
          </label>
          <button className="btn primary mv-new" onClick={startNew} data-testid="mail-new">
            <PenSquare size={14} /> {t("mv.newMail")}
          </button>
        </div>
        <div className="mv-tools">
          <select aria-label={t("mv.filter")} value={filter} onChange={(e) => prefs().set(`mail:filter:${place}`, e.target.value)}>
            {FILTERS.map((f) => (
              <option key={f} value={f}>
                {t(`mv.filter.${f}`)}
              </option>
            ))}
          </select>
          <select aria-label={t("mv.sort")} value={sort} onChange={(e) => prefs().set(`mail:sort:${place}`, e.target.value)}>
            {SORTS.map((f) => (
              <option key={f} value={f}>
                {t(`mv.sort.${f}`)}
              </option>
            ))}
          </select>
        </div>
        {query ? (
          <div className="mv-window muted" data-testid="mail-window">
            {t("mail.searchWindow", { days: WINDOW_DAYS })}{" "}
            <button className="linkish" onClick={() => void searchOlder()}>
              {t("mail.searchOlderInOutlook")}
            </button>
          </div>
        ) : null}
        <div className="mv-rows" role="list" ref={scroller}>
          {list.length ? <Rows list={list} item={item} scroller={scroller} onOpen={(c) => (c.mails.length === 1 && c.mails[0].isDraft ? openDraft(c.mails[0]) : selectItem(c.id))} /> : pending ? null : <p className="muted mv-empty">{t(query ? "mv.noHits" : "mv.empty")}</p>}
          {canLoadOlder ? (
            <button className="btn ghost mv-older-btn" onClick={() => void loadOlderMails(folder)}>
              {t("mobil.loadOlder")}
            </button>
          ) : null}
          {older ? (
            older.length ? (
              <div className="mv-older" data-testid="mail-older">
                <p className="muted">{t("mail.olderHits", { count: older.length })}</p>
                {older.map((h) => (
                  <button key={h.id} className="mv-row" onClick={() => void platform.openUrl(h.webLink)}>
                    <span className="mv-row-top">
                      <span className="mv-row-who">{h.from}</span>
                      <span className="mv-row-date">{h.at ? fmtDay(h.at) : ""}</span>
                    </span>
                    <span className="mv-row-subject">{h.subject || t("mv.noSubject")}</span>
                  </button>
                ))}
              </div>
            ) : (
              <p className="muted mv-empty">{t("mail.noOlderHits")}</p>
            )
          ) : null}
        </div>
      </section>
      {compose ? <Composer key={compose.draftId ?? "new"} start={compose} onClose={() => setCompose(null)} /> : <Reading c={current} onCompose={(k, m) => setCompose({ ...composeFrom(k, m, myAddresses), projectId: projectId ?? s.conversations[conversationKey(m)] ?? null })} />}
    </div>
    </div>
  );
}
