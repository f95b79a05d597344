// The chat tab: Teams channels and chats, the history with threads, reactions and pins, and the
// composer with mentions, attachments, quoted replies and drafts. A project shows its channel.
import { FolderOpen, Hash, MessageSquare, MoreHorizontal, Paperclip, Pin, Reply, Search, Send, SmilePlus, Users, X } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";

import { openMenu } from "../../frame/shared";
import { prefs, usePref } from "../../frame/prefs";
import type { MenuItem } from "../../frame/primitives/primitives";
import { navigate } from "../../frame/route";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { openDialog, toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { getMode, getState, mutate, uid, undoThis, useAppState, type AppState, type Rec } from "../../state/store";
import { channelGroups, channelsOf, dayHeader, defaultReadMark, demoReplies, displayName, firstWindow, history, isCompact, isLater, mentionsIn, mentionsOfMe, messagesIn, myChats, projectFiles, readMark, searchHistory, storedAttachment, unread } from "../../model/chat/chat";
import { keptWith } from "../../frame/kept";
import { isLongText, PlainText } from "../../frame/PlainText";
import { deleteMessageOp, editMessageOp, forwardMessageOp, linkChannelOp, notSent, openChatOp, pinMessageOp, pinnedIn, resendMessageOp, sendIn, sendMessageOp, taskFromMessageOp, toggleReactionOp } from "../../model/chat/ops";
import { AT_BOTTOM, chatKeys, FIRST_RENDER, MORE_WITHIN, QUICK_REACTIONS, type Channel, type Message } from "../../model/chat/records";
import { setReadMark } from "../../model/chat/readmarks";
import { Cards, HostedImage, ReactionSheet, useLongPress } from "./Extras";
import { FileChips, useComposerFiles } from "./files";
import { useTrailingWrite } from "./trailing";
import type { ViewProps } from "../props";
import "./chat.css";
import { localeText } from "../../frame/dates/format";

const undo = () => ({ label: t("common.undo"), run: undoThis() });
const EMOJI = [...QUICK_REACTIONS, "👏", "🎉", "🤔", "👀", "🚧", "📎", "☕", "🙂"];
const nameOf = (s: AppState, id: string) => s.people.find((p) => p.id === id)?.name ?? "";
const timeOf = (at: string) => localeText(new Date(at), currentLocaleTag(), { hour: "2-digit", minute: "2-digit" }, "time");
const say = (r: { ok: boolean; reason?: string }, label?: string) => (r.ok ? label && toast(label, undo()) : r.reason && toast(r.reason));

// The text with mentions emphasised (the longest matching name); a long one goes a piece per task,
// whole, its mentions as plain text.
function Rich({ s, text }: { s: AppState; text: string }) {
  if (isLongText(text)) return <PlainText className="chat-long" text={text} max={Infinity} later />;
  const parts: ReactNode[] = [];
  let at = 0;
  for (const m of mentionsIn(text, s.people)) {
    parts.push(text.slice(at, m.from), <b key={m.from} className={`chat-mention${m.person.id === s.me ? " me" : ""}`}>{text.slice(m.from, m.to)}</b>);
    at = m.to;
  }
  parts.push(text.slice(at));
  return <>{parts}</>;
}

// --- one message -----------------------------------------------------------------------------
function MessageRow(p: { s: AppState; m: Message; compact: boolean; hit: boolean; onReply: () => void; editing: boolean; setEditing: (id: string | null) => void }) {
  const { s, m } = p;
  const [draft, setDraft] = useState(m.text);
  useEffect(() => setDraft(m.text), [m.text, p.editing]);
  const mineMsg = m.authorId === s.me;
  const quoted = m.replyTo ? (s.chat as unknown as Message[]).find((x) => x.id === m.replyTo) : null;
  const menu = (x: number, y: number) => {
    const projects = (s.doraduza as Rec[]).filter((pr) => !pr.archived && (s.buckets as Rec[]).some((b) => b.projectId === pr.id));
    const targets = channelsOf(s).filter((c) => c.id !== m.channelId);
    const items: MenuItem[] = [
      { label: t("chat.replyTo"), run: p.onReply },
      ...(mineMsg && !m.deleted ? [{ label: t("chat.edit"), run: () => p.setEditing(m.id) }] : []),
      { label: t(m.pinned ? "chat.unpin" : "chat.pin"), run: () => say(runOp(pinMessageOp, { id: m.id, on: !m.pinned }), t(m.pinned ? "chat.label.unpinned" : "chat.label.pinned")) },
      { label: t("chat.forward"), items: targets.map((c) => ({ label: displayName(s, c), run: () => say(runOp(forwardMessageOp, { id: m.id, channelId: c.id }), t("chat.label.forwarded")) })) },
      { label: t("chat.makeTask"), items: projects.map((pr) => ({ label: String(pr.name), run: () => say(runOp(taskFromMessageOp, { id: m.id, projectId: pr.id }), t("chat.label.task")) })) },
      { label: t("chat.unreadFromHere"), run: () => setReadMark(m.channelId, new Date(new Date(m.at).getTime() - 1).toISOString(), true) },
      ...(mineMsg ? [{ divider: true }, { label: t("chat.delete"), danger: true, run: () => say(runOp(deleteMessageOp, { id: m.id }), t("chat.label.deleted")) }] : []),
    ];
    openMenu(items, x, y);
  };
  const press = useLongPress(m.id);
  return (
    <div className={`chat-msg${p.compact ? " compact" : ""}${p.hit ? " chat-hit" : ""}${m.deleted ? " deleted" : ""}`} data-testid="chat-message" data-id={m.id} {...(m.deleted ? {} : press)}>
      {!p.compact && (
        <div className="chat-msg-head">
          <b>{nameOf(s, m.authorId) || "?"}</b>
          <span className="hint">{timeOf(m.at)}</span>
          {m.edited && <span className="hint">· {t("chat.edited")}</span>}
          {m.pinned && (
            <span className="hint" title={t("chat.pinnedBy", { value: nameOf(s, m.pinned.by) })}>
              <Pin size={11} />
            </span>
          )}
        </div>
      )}
      {m.forwardedFrom && <div className="hint chat-fwd">{t("chat.forwardedFrom", { value: nameOf(s, m.forwardedFrom.authorId) })}</div>}
      {quoted && <div className="chat-quote">{quoted.deleted ? t("chat.thisMessageWasDeleted") : isLongText(quoted.text) ? <PlainText className="chat-long" text={quoted.text} max={Infinity} later /> : quoted.text}</div>}
      {m.deleted ? (
        <div className="chat-text hint">{t("chat.thisMessageWasDeleted")}</div>
      ) : p.editing ? (
        <textarea
          className="input chat-edit"
          autoFocus
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          title={t("chat.escToCancelEnterTo")}
          onKeyDown={(e) => {
            if (e.key === "Escape") p.setEditing(null);
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              say(runOp(editMessageOp, { id: m.id, text: draft }), t("chat.label.edited"));
              p.setEditing(null);
            }
          }}
          data-testid="chat-edit"
        />
      ) : (
        <div className="chat-text">
          <Rich s={s} text={m.text} />
        </div>
      )}
      {!m.deleted && m.attachments?.length > 0 && (
        <div className="chat-atts">
          {m.attachments.map((a) =>
            a.inline ? (
              <HostedImage key={a.id} a={a} />
            ) : (
              <span key={a.id} className="chat-att">
                <Paperclip size={12} /> {a.name}
              </span>
            ),
          )}
        </div>
      )}
      {!m.deleted && m.cards?.length ? <Cards cards={m.cards} /> : null}
      {notSent(m) && (
        <div className="chat-error">
          {t("chat.notSent")}{" "}
          <button className="btn ghost" onClick={() => say(runOp(resendMessageOp, { id: m.id }))}>
            {t("chat.sendAgain")}
          </button>
        </div>
      )}
      {!m.deleted && (
        <div className="chat-reactions">
          {(m.reactions ?? []).map((r) => (
            <button key={r.emoji} className={`chat-reaction${r.userIds.includes(s.me) ? " mine" : ""}`} title={r.userIds.map((u) => nameOf(s, u)).join(", ")} onClick={() => runOp(toggleReactionOp, { id: m.id, emoji: r.emoji })}>
              {r.emoji} {r.userIds.length}
            </button>
          ))}
        </div>
      )}
      {!m.deleted && <ReactionSheet messageId={m.id} mine={(e) => (m.reactions ?? []).some((r) => r.emoji === e && r.userIds.includes(s.me))} onReact={(e) => runOp(toggleReactionOp, { id: m.id, emoji: e })} onReply={p.onReply} onMore={menu} />}
      {!m.deleted && (
        <div className="chat-actions">
          {QUICK_REACTIONS.slice(0, 3).map((e) => (
            <button key={e} className="chat-act" aria-label={t("chat.reactWith", { value: e })} onClick={() => runOp(toggleReactionOp, { id: m.id, emoji: e })}>
              {e}
            </button>
          ))}
          <button className="chat-act" aria-label={t("chat.replyTo")} onClick={p.onReply}>
            <Reply size={14} />
          </button>
          <button className="chat-act" aria-label={t("chat.emoji")} data-testid="chat-more" onClick={(e) => menu(e.clientX, e.clientY)}>
            <MoreHorizontal size={14} />
          </button>
        </div>
      )}
    </div>
  );
}

// --- the composer ------------------------------------------------------------------------------
function Composer(p: { s: AppState; channel: Channel; replyTo: Message | null; clearReply: () => void; onSent: (m: Message) => void; onEditLast: () => void }) {
  const { s, channel } = p;
  const key = chatKeys.draft(channel.id);
  const saved = usePref<string>(key, "");
  const [text, setText] = useState(saved ?? "");
  const att = useComposerFiles(channel.id);
  const [picker, setPicker] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);
  useEffect(() => setText((prefs().get(key) as string) ?? ""), [key]);
  useTrailingWrite(() => (text ? prefs().set(key, text) : prefs().remove(key)), 250, [key, text]);
  const at = /@([\p{L}-]*)$/u.exec(text.slice(0, input.current?.selectionStart ?? text.length));
  const suggestions = at ? s.people.filter((x) => x.id !== s.me && String(x.name ?? "").toLowerCase().startsWith(at[1].toLowerCase())).slice(0, 6) : [];
  // files of project storage: the channel's project, else every project that has some
  const storedMenu = (x: number, y: number) => {
    const pick = (f: Rec) => att.add([storedAttachment(f, uid("att"))]);
    const filesOf = (pid: string): MenuItem[] => projectFiles(s, pid).map((f) => ({ label: String(f.name), run: () => pick(f) }));
    const projects = channel.projectId ? (s.doraduza as Rec[]).filter((pr) => pr.id === channel.projectId) : (s.doraduza as Rec[]).filter((pr) => !pr.archived);
    const items: MenuItem[] = projects.length === 1 ? filesOf(projects[0].id) : projects.map((pr) => ({ label: String(pr.name), items: filesOf(pr.id) })).filter((m) => m.items!.length);
    openMenu(items.length ? items : [{ label: t("chat.noStoredFiles"), disabled: true, run: () => undefined }], x, y);
  };
  const send = () => {
    const wait = att.blocker();
    if (wait) return void toast(wait);
    const r = runOp(sendMessageOp, { channelId: channel.id, text, options: { attachments: att.files, ...(p.replyTo ? { replyTo: p.replyTo.id } : {}) } });
    if (!r.ok) return;
    setText("");
    att.clear();
    prefs().remove(key);
    p.clearReply();
    const m = (getState().chat as unknown as Message[]).find((x) => x.id === r.id);
    if (m) p.onSent(m);
  };
  return (
    <div className="chat-composer">
      {p.replyTo && (
        <div className="chat-replying">
          <span>{t("chat.quoting", { value: nameOf(s, p.replyTo.authorId) })}</span>
          <button className="chat-act" aria-label={t("common.close")} onClick={p.clearReply}>
            <X size={12} />
          </button>
        </div>
      )}
      <FileChips c={att} />
      {suggestions.length > 0 && (
        <div className="chat-suggest" role="listbox">
          {suggestions.map((x) => (
            <button key={x.id} role="option" onMouseDown={(e) => (e.preventDefault(), setText(text.replace(/@([\p{L}-]*)$/u, `@${x.name} `)))}>
              {x.name}
            </button>
          ))}
        </div>
      )}
      <div className="chat-compose-row">
        <label className="chat-act" aria-label={t("chat.attach")} title={t("chat.attach")}>
          <Paperclip size={16} />
          <input
            type="file"
            multiple
            hidden
            data-testid="chat-file-input"
            onChange={(e) => {
              att.addLocal([...(e.target.files ?? [])]);
              e.target.value = "";
            }}
          />
        </label>
        <button className="chat-act" aria-label={t("chat.fromProjectStorage")} title={t("chat.fromProjectStorage")} data-testid="chat-stored" onClick={(e) => storedMenu(e.clientX, e.clientY)}>
          <FolderOpen size={16} />
        </button>
        <textarea
          ref={input}
          className="input chat-input"
          rows={1}
          placeholder={t("chat.writeTo", { value: displayName(s, channel) })}
          title={t("chat.shiftEnterForANew")}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send();
            } else if (e.key === "ArrowUp" && !text) {
              e.preventDefault();
              p.onEditLast();
            }
          }}
          data-testid="chat-input"
        />
        <div className="chat-emoji-wrap">
          <button className="chat-act" aria-label={t("chat.emoji")} onClick={() => setPicker(!picker)}>
            <SmilePlus size={16} />
          </button>
          {picker && (
            <div className="chat-emoji">
              {EMOJI.map((e) => (
                <button key={e} onClick={() => (setText(text + e), setPicker(false), input.current?.focus())}>
                  {e}
                </button>
              ))}
            </div>
          )}
        </div>
        <button className="btn primary" onClick={send} aria-label={t("chat.send")} data-testid="chat-send">
          <Send size={14} />
        </button>
      </div>
    </div>
  );
}

// Demo mode answers a message that asks someone, with a typing line first.
function useDemoReplies(setTyping: (who: string | null) => void) {
  return (m: Message) => {
    if (getMode() !== "demo") return;
    for (const r of demoReplies(getState(), m)) {
      setTimeout(() => setTyping(r.authorId), Math.max(0, r.delayMs - 2200));
      setTimeout(() => {
        setTyping(null);
        mutate(t("chat.label.sent"), (d) => void sendIn(d as AppState, m.channelId, r.text, { authorId: r.authorId, parentId: m.parentId }, { now: new Date(), me: getState().me, uid: (x) => `${x}-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}` }), { undoable: false });
      }, r.delayMs);
    }
  };
}

// --- the history of one channel ----------------------------------------------------------------
function Thread({ s, channel, highlight, onBack }: { s: AppState; channel: Channel; highlight: string | null; onBack: (() => void) | null }) {
  const readPref = usePref<string>(chatKeys.read(channel.id), "");
  const [mark] = useState(() => readMark(s, channel.id, readPref, new Date()));
  const all = useMemo(() => history(s, channel.id), [s, channel.id]);
  const [query, setQuery] = useState("");
  const hits = useMemo(() => searchHistory(s, channel.id, query), [s, channel.id, query]);
  const firstUnread = all.findIndex((x) => x.root.authorId !== s.me && !x.root.deleted && isLater(x.root.at, mark));
  const anchor = highlight ? all.findIndex((x) => x.root.id === highlight || x.replies.some((r) => r.id === highlight)) : firstUnread;
  const [[from, to], setWin] = useState(() => firstWindow(all.length, anchor));
  // a window that reached the end follows new messages
  const end = to >= all.length - 1 ? all.length : to;
  const shown = all.slice(from, end);
  const [replyTo, setReplyTo] = useState<Message | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [typing, setTyping] = useState<string | null>(null);
  const [pins, setPins] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const demo = useDemoReplies(setTyping);
  // opening marks as read up to the newest shown message, and so does a newer one arriving; the
  // mark never goes back by itself (a mark set back by hand stays until then)
  const newest = shown.flatMap((x) => [x.root, ...x.replies]).reduce((n, m) => (isLater(m.at, n) ? m.at : n), "");
  useEffect(() => {
    if (newest) setReadMark(channel.id, newest);
  }, [channel.id, newest]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const target = highlight ? el.querySelector(`[data-id="${CSS.escape(highlight)}"]`) : el.querySelector(".chat-new");
    if (target) target.scrollIntoView({ block: "center" });
    else if (atBottom.current) el.scrollTop = el.scrollHeight;
  }, [all.length, highlight]);
  const lastMine = [...all].reverse().find((x) => x.root.authorId === s.me && !x.root.deleted)?.root;
  const pinned = pinnedIn(s, channel.id);
  const now = new Date();
  return (
    <section className="chat-thread" data-testid="chat-thread" data-toast-room>
      <header className="chat-thread-head">
        {onBack && (
          <button className="btn ghost" onClick={onBack}>
            {t("chat.back")}
          </button>
        )}
        {channel.kind === "channel" ? <Hash size={16} /> : <Users size={16} />}
        <h2>{displayName(s, channel)}</h2>
        <span className="spacer" />
        {pinned.length > 0 && (
          <button className={`btn ghost${pins ? " on" : ""}`} onClick={() => setPins(!pins)}>
            <Pin size={14} /> {t("chat.pinned")} {pinned.length}
          </button>
        )}
        <label className="chat-search">
          <Search size={14} />
          <input className="input" placeholder={t("chat.searchHistory")} value={query} onChange={(e) => setQuery(e.target.value)} data-testid="chat-search" />
        </label>
      </header>
      {pins && (
        <div className="chat-pins">
          {pinned.map((m) => (
            <div key={m.id} className="chat-pin">
              <span className="hint">{t("chat.pinnedBy", { value: nameOf(s, m.pinned!.by) })}</span> {m.text}
            </div>
          ))}
        </div>
      )}
      <div
        ref={box}
        className="chat-history"
        onScroll={(e) => {
          const el = e.currentTarget;
          atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= AT_BOTTOM;
          if (el.scrollTop < MORE_WITHIN && from > 0) setWin([Math.max(0, from - FIRST_RENDER), end]);
          else if (el.scrollHeight - el.scrollTop - el.clientHeight < MORE_WITHIN && end < all.length) setWin([from, Math.min(all.length, end + FIRST_RENDER)]);
        }}
      >
        {all.length === 0 && <p className="hint chat-empty">{t("chat.noMessages")}</p>}
        {query.trim() && hits.size === 0 && <p className="hint chat-empty">{t("chat.noHits")}</p>}
        {shown.map((x, i) => {
          const prev = shown[i - 1];
          const day = !prev || new Date(prev.root.at).toDateString() !== new Date(x.root.at).toDateString();
          const isNew = all.indexOf(x) === firstUnread;
          if (query.trim() && !hits.has(x.root.id)) return null;
          return (
            <div key={x.root.id}>
              {day && <div className="chat-day">{dayHeader(x.root.at, now, currentLocaleTag())}</div>}
              {isNew && <div className="chat-new">{t("common.new")}</div>}
              <MessageRow s={s} m={x.root} compact={!day && !isNew && isCompact(prev, x.root)} hit={x.root.id === highlight || (!!query.trim() && hits.has(x.root.id))} onReply={() => setReplyTo(x.root)} editing={editing === x.root.id} setEditing={setEditing} />
              {x.replies.length > 0 && (
                <div className="chat-replies">
                  {x.replies.map((r) => (
                    <MessageRow key={r.id} s={s} m={r} compact={false} hit={r.id === highlight} onReply={() => setReplyTo(x.root)} editing={editing === r.id} setEditing={setEditing} />
                  ))}
                </div>
              )}
            </div>
          );
        })}
        {typing && <p className="hint chat-typing">{t("chat.typing", { value: nameOf(s, typing) })}</p>}
      </div>
      <Composer s={s} channel={channel} replyTo={replyTo} clearReply={() => setReplyTo(null)} onSent={(m) => ((atBottom.current = true), demo(m))} onEditLast={() => lastMine && setEditing(lastMine.id)} />
    </section>
  );
}

// --- the list of channels and chats ------------------------------------------------------------
function Badge({ s, c }: { s: AppState; c: Channel }) {
  const stored = usePref<string>(chatKeys.read(c.id), "");
  // counted once per version of the channel's messages: the list draws every channel's badge at
  // each click of the tab; without a mark of its own the channel's mark follows the day
  const fallback = stored ? "" : defaultReadMark(new Date()).toISOString();
  const { count, mention } = keptWith(messagesIn(s, c.id), "chat:badge", [stored, fallback, s.me, s.people], () => {
    const list = unread(s, c.id, readMark(s, c.id, stored, new Date()));
    return { count: list.length, mention: list.length > 0 && mentionsOfMe(s, list).length > 0 };
  });
  if (!count) return null;
  return (
    <span className={`chat-badge${mention ? " mention" : ""}`} title={t("chat.newMessages", { count })}>
      {count}
    </span>
  );
}

function NewChat({ s, onOpen }: { s: AppState; onOpen: (id: string) => void }) {
  const pick = (x: number, y: number) =>
    openMenu(
      s.people.filter((p) => p.id !== s.me).map((p) => ({
        label: String(p.name),
        run: () => {
          const r = runOp(openChatOp, { memberIds: [p.id] });
          if (r.ok) onOpen(r.id!);
        },
      })),
      x,
      y,
    );
  return (
    <button className="btn ghost chat-newchat" onClick={(e) => pick(e.clientX, e.clientY)} data-testid="chat-new">
      <MessageSquare size={14} /> {t("chat.newChat")}
    </button>
  );
}

function ChannelList({ s, current, onOpen }: { s: AppState; current: string | null; onOpen: (id: string) => void }) {
  const groups = channelGroups(s);
  const chats = myChats(s);
  const row = (c: Channel) => (
    <button key={c.id} className={`chat-row${c.id === current ? " sel" : ""}`} onClick={() => onOpen(c.id)} data-testid="chat-row">
      {c.kind === "channel" ? <Hash size={14} /> : <Users size={14} />}
      <span className="chat-row-name">{displayName(s, c)}</span>
      <Badge s={s} c={c} />
    </button>
  );
  const joined = ((s.graph as Rec | undefined)?.joinedTeams ?? []).length > 0;
  const team = (s.graph as Rec | undefined)?.teamId;
  return (
    <nav className="chat-list" aria-label={t("chat.channels")}>
      {joined && !team && (
        <div className="chat-note">
          <b>{t("teams.noCompanyTeam")}</b>
          <p className="hint">{t("teams.companyTeamHint")}</p>
          <button className="btn" onClick={() => openDialog({ type: "company-setup" })}>
            {t("chat.toSettings")}
          </button>
        </div>
      )}
      {groups.map((g) => (
        <div key={g.teamId} className="chat-group">
          <h3>{g.name || t("chat.channels")}</h3>
          {g.channels.map(row)}
        </div>
      ))}
      <div className="chat-group">
        <h3>{t("chat.chats")}</h3>
        {chats.map(row)}
        <NewChat s={s} onOpen={onOpen} />
      </div>
    </nav>
  );
}

function ProjectChannel({ s, projectId }: { s: AppState; projectId: string }) {
  const free = channelsOf(s).filter((c) => c.kind === "channel");
  return (
    <div className="chat-view chat-none" data-testid="chat-view">
      <p>{t("chat.projectNoChannel")}</p>
      {free.length > 0 && (
        <select className="input" value="" onChange={(e) => say(runOp(linkChannelOp, { projectId, channelId: e.target.value }), t("chat.label.linked"))} aria-label={t("chat.channels")} data-testid="chat-link">
          <option value="" disabled>
            {t("chat.channels")}
          </option>
          {free.map((c) => (
            <option key={c.id} value={c.id}>
              {displayName(s, c)}
            </option>
          ))}
        </select>
      )}
    </div>
  );
}

export default function ChatView({ projectId, item }: ViewProps) {
  const s = useAppState();
  const project = projectId ? (s.doraduza as Rec[]).find((p) => p.id === projectId) : null;
  const messages = s.chat as unknown as Message[];
  const highlighted = item ? messages.find((m) => m.id === item) : undefined;
  const lastKey = "chat:last";
  const [open, setOpen] = useState<string | null>(() => highlighted?.channelId ?? (item && channelsOf(s).some((c) => c.id === item) ? item : (localStorage.getItem(lastKey) ?? null)));
  const [narrowList, setNarrowList] = useState(false);
  // the element changes between the view's forms: each is watched for its width
  const [el, box] = useState<HTMLDivElement | null>(null);
  const [wide, setWide] = useState(true);
  useLayoutEffect(() => {
    if (!el) return;
    const fit = () => setWide(el.clientWidth >= 640);
    if (typeof ResizeObserver !== "function") return fit();
    // the observer's first call comes after the frame's own layout, before it is painted: the
    // width read as the view mounts forced a layout of the whole new view in the commit
    const ro = new ResizeObserver(() => flushSync(fit));
    ro.observe(el);
    return () => ro.disconnect();
  }, [el]);
  useEffect(() => {
    if (highlighted) setOpen(highlighted.channelId);
  }, [highlighted]);
  if (project) {
    const linked = channelsOf(s).find((c) => c.id === project.teamsChannelId || c.projectId === project.id);
    if (!linked) return <ProjectChannel s={s} projectId={project.id} />;
    return (
      <div className="chat-view" data-testid="chat-view" ref={box}>
        <Thread key={linked.id} s={s} channel={linked} highlight={item ?? null} onBack={null} />
      </div>
    );
  }
  const channels = channelsOf(s);
  if (!channels.length)
    return (
      <div className="chat-view chat-none" data-testid="chat-view">
        {t("chat.noChannels")}
      </div>
    );
  // nothing opens by itself: opening marks a channel read
  const channel = channels.find((c) => c.id === open);
  const pick = (id: string) => {
    setOpen(id);
    setNarrowList(false);
    try {
      localStorage.setItem(lastKey, id);
    } catch {
      // the view only forgets the last channel
    }
    navigate({ item: null });
  };
  const showList = wide || narrowList || !channel;
  return (
    <div className="chat-view chat-split" data-testid="chat-view" ref={box}>
      {showList && <ChannelList s={s} current={channel?.id ?? null} onOpen={pick} />}
      {(wide || !showList) &&
        (channel ? <Thread key={channel.id} s={s} channel={channel} highlight={highlighted ? item : null} onBack={wide ? null : () => setNarrowList(true)} /> : <div className="chat-none">{t("chat.noChannel")}</div>)}
    </div>
  );
}
