// Read marks set here: kept as the account preference "chat.read.<id>", and told to the
// synchronisation, which writes them back to Teams (a mark taken from Teams is not told).
import { prefs } from "../../frame/prefs";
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
  if (mark === before || (!back && before && mark < before)) return;
  prefs().set(chatKeys.read(channelId), mark);
  for (const fn of [...listeners]) fn(channelId, mark, before);
}
