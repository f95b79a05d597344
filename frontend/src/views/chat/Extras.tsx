// What a message carries beyond its text: cards (as text, with their web actions), pictures
// hosted in the chat (loaded when they come into view), and the touch sheet of quick reactions.
import { ExternalLink, Image as ImageIcon, MoreHorizontal, Reply, Video } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { appLog, errorText } from "../../frame/log";
import { meldeOeffnen } from "../../frame/notices/melden";
import { platform } from "../../frame/platform";
import { createStore } from "../../frame/primitives/store";
import { useStore } from "../../frame/primitives/store";
import { translate as t } from "../../frame/texts/texte";
import { QUICK_REACTIONS, type Attachment } from "../../model/chat/records";
import { readAll } from "../../previews/source";
import { graphTransport } from "../../sync/graph/boot";
import { isLongText, PlainText } from "../../frame/PlainText";

export interface Card {
  kind: "card" | "meeting" | "link";
  title?: string;
  text?: string;
  url?: string;
  actions?: { title: string; url: string }[];
}

// Only web addresses leave, and only through the system's opener.
export const webUrl = (u: unknown): string | null => (typeof u === "string" && /^https?:\/\/[^\s]+$/i.test(u.trim()) ? u.trim() : null);
function openOutside(url: string): void {
  const open = () => void platform.openUrl(url).catch((e) => meldeOeffnen(url, e, open));
  open();
}

function OutButton({ url, label, icon }: { url: string; label: string; icon?: React.ReactNode }) {
  return (
    <button className="btn ghost chat-card-act" title={url} onClick={() => openOutside(url)}>
      {icon ?? <ExternalLink size={12} />} {label}
    </button>
  );
}

export function Cards({ cards }: { cards: unknown[] }) {
  const list = cards.filter((c): c is Card => !!c && typeof c === "object" && typeof (c as Card).kind === "string");
  if (!list.length) return null;
  return (
    <div className="chat-cards">
      {list.map((c, i) => {
        const url = webUrl(c.url);
        if (c.kind === "meeting")
          return url ? (
            <div key={i} className="chat-card meeting" data-testid="chat-card">
              <OutButton url={url} label={t("chat.joinMeeting")} icon={<Video size={12} />} />
            </div>
          ) : null;
        if (c.kind === "link") return url ? <OutButton key={i} url={url} label={c.title || url} /> : null;
        const actions = (c.actions ?? []).map((a) => ({ title: String(a?.title ?? ""), url: webUrl(a?.url) })).filter((a): a is { title: string; url: string } => !!a.title && !!a.url);
        return (
          <div key={i} className="chat-card" data-testid="chat-card">
            {c.title && <b className="chat-card-title">{c.title}</b>}
            {c.text && (isLongText(c.text) ? <PlainText className="chat-card-text" text={c.text} max={Infinity} later /> : <div className="chat-card-text">{c.text}</div>)}
            {(actions.length > 0 || url) && (
              <div className="chat-card-acts">
                {actions.map((a) => (
                  <OutButton key={a.title + a.url} url={a.url} label={a.title} />
                ))}
                {url && !actions.some((a) => a.url === url) && <OutButton url={url} label={t("chat.openCard")} />}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

const PICTURE_CAP = 10 * 1024 * 1024;
const GRAPH_BASE = /^https:\/\/graph\.microsoft\.com\/(v1\.0|beta)(?=\/)/i;
const decode = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));

// A picture hosted in the chat: its name until it is in view and read through the previews'
// content loader, then the picture.
export function HostedImage({ a }: { a: Attachment }) {
  const box = useRef<HTMLSpanElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    const el = box.current;
    const graph = graphTransport();
    const path = typeof a.url === "string" && GRAPH_BASE.test(a.url) ? a.url.replace(GRAPH_BASE, "") : null;
    if (!el || !graph || !path) return;
    let live = true;
    let made: string | null = null;
    const load = async () => {
      try {
        const res = await graph.request({ path, responseType: "base64" });
        if (res.status < 200 || res.status > 299) throw new Error(`HTTP ${res.status}`);
        return decode(String(res.body ?? ""));
      } catch (e) {
        appLog("warn", "chat", `Bild nicht ladbar: ${errorText(e)}`);
        throw e;
      }
    };
    const seen = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      seen.disconnect();
      readAll({ key: `chat-image:${a.id}`, name: a.name, load }, PICTURE_CAP).then(
        (bytes) => live && setUrl((made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: a.mime || "image/png" })))),
        () => live && setFailed(true),
      );
    });
    seen.observe(el);
    return () => {
      live = false;
      seen.disconnect();
      if (made) URL.revokeObjectURL(made);
    };
  }, [a.id, a.url]);
  if (url) return <img className="chat-image" src={url} alt={a.name} />;
  return (
    <span ref={box} className={`chat-att chat-image-wait${failed ? " failed" : ""}`} title={failed ? t("chat.imageFailed") : undefined} data-testid="chat-image">
      <ImageIcon size={12} /> {a.name}
    </span>
  );
}

// The touch sheet: the quick reactions and the message's other ways, from a long press.
export const sheetFor = createStore<string | null>(null);
export const LONG_PRESS_MS = 500;

export function ReactionSheet(p: { messageId: string; mine: (emoji: string) => boolean; onReact: (emoji: string) => void; onReply: () => void; onMore: (x: number, y: number) => void }) {
  const open = useStore(sheetFor) === p.messageId;
  if (!open) return null;
  const close = () => sheetFor.set(null);
  // in the page's root, so that no scrolled history clips it
  return createPortal(
    <div className="chat-sheet-back" onClick={close} data-testid="chat-sheet">
      <div className="chat-sheet" role="dialog" aria-label={t("chat.quickReactions")} onClick={(e) => e.stopPropagation()}>
        <div className="chat-sheet-title">{t("chat.quickReactions")}</div>
        <div className="chat-sheet-emoji">
          {QUICK_REACTIONS.map((e) => (
            <button key={e} className={p.mine(e) ? "mine" : ""} aria-label={t("chat.reactWith", { value: e })} onClick={() => (p.onReact(e), close())}>
              {e}
            </button>
          ))}
        </div>
        <button className="chat-sheet-row" onClick={() => (p.onReply(), close())}>
          <Reply size={16} /> {t("chat.replyTo")}
        </button>
        <button className="chat-sheet-row" onClick={(e) => (close(), p.onMore(e.clientX, e.clientY))}>
          <MoreHorizontal size={16} /> {t("chat.moreActions")}
        </button>
      </div>
    </div>,
    document.getElementById("root") ?? document.body,
  );
}

// A long press on a message opens its sheet; moving the finger first is a scroll.
export function useLongPress(messageId: string) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  return {
    onTouchStart: () => {
      stop();
      timer.current = setTimeout(() => sheetFor.set(messageId), LONG_PRESS_MS);
    },
    onTouchMove: stop,
    onTouchEnd: stop,
    onTouchCancel: stop,
  };
}
