// Read marks set here: kept as the account preference "chat.read.<id>", and told to the
// synchronisation, which writes them back to Teams (a mark taken from Teams is not told). A
// project window has no synchronisation of its own: it hands its marks to the main window.
import { prefs } from "../../frame/prefs";
import { timeOf } from "./chat";
import { chatKeys } from "./records";

type Listener = (channelId: string, mark: string, before: string) => void;
const listeners = new Set<Listener>();

export function onReadMarkSet(fn: Listener): () => void {
  listeners.add(fn);
  return () => void listeners.delete(fn);
}

// `back` lets the mark move earlier ("unread from here"); opening only moves it forward.
export function setReadMark(channelId: string, mark: string, back = false): void {
  const before = (prefs().get(chatKeys.read(channelId)) as string | undefined) ?? "";
  if (timeOf(mark) === timeOf(before) || (!back && before && timeOf(mark) < timeOf(before))) return;
  prefs().set(chatKeys.read(channelId), mark);
  for (const fn of [...listeners]) fn(channelId, mark, before);
}

// A mark a project window set (its preference store shares the page's storage with this one):
// told to the listeners here as if set here. Anything but a channel id and a time is dropped.
export function readMarkFromWindow(args: unknown): boolean {
  const a = (args ?? {}) as { channelId?: unknown; mark?: unknown; before?: unknown };
  const time = (v: unknown) => typeof v === "string" && !Number.isNaN(Date.parse(v));
  if (typeof a.channelId !== "string" || !a.channelId || !time(a.mark)) return false;
  const before = time(a.before) ? String(a.before) : "";
  for (const fn of [...listeners]) fn(a.channelId, String(a.mark), before);
  return true;
}

// In a project window (`ask` gives null in the main window): every mark set goes on to the main window.
export function forwardReadMarks(ask: (args: { channelId: string; mark: string; before: string }) => Promise<unknown> | null, log: (text: string) => void): () => void {
  return onReadMarkSet((channelId, mark, before) => void ask({ channelId, mark, before })?.catch((e) => log(`Lesemarke nicht ans Hauptfenster: ${e instanceof Error ? e.message : String(e)}`)));
}

// Teams' own read time of each chat, as a pull read it, for the chats whose mark it moves on. A
// mark is never taken back: a pull that began before a chat was opened here (its mark on the way to
// Teams) reads an older time, and a mark moved back here waits in the queue (`pending`) until sent.
export function marksFromTeams(
  channels: readonly { id: string; kind: string; graph?: { id?: string } }[],
  chats: readonly { id?: string; viewpoint?: { lastMessageReadDateTime?: string | null } }[],
  stored: (channelId: string) => string,
  pending: ReadonlySet<string>,
): [string, string][] {
  const out: [string, string][] = [];
  for (const chat of chats) {
    const t = Date.parse(chat.viewpoint?.lastMessageReadDateTime ?? "");
    if (!(t >= Date.UTC(2000, 0, 1))) continue;
    const c = channels.find((x) => x.kind === "chat" && x.graph?.id && x.graph.id === chat.id);
    if (!c || pending.has(c.id)) continue;
    const mark = String(chat.viewpoint!.lastMessageReadDateTime);
    const here = stored(c.id);
    if (!here || t > timeOf(here)) out.push([c.id, mark]);
  }
  return out;
}
