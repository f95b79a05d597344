// The projects I pinned to the top of the sidebar: a preference that follows the person.
import { prefs } from "../../frame/prefs";

const PINNED = "doraduza:pinned";
export const pinnedIds = (): string[] => (prefs().get(PINNED) as string[] | undefined) ?? [];
export const isPinned = (id: string) => pinnedIds().includes(id);
export function setPinned(id: string, on: boolean): boolean {
  const l = pinnedIds();
  if (l.includes(id) === on) return false;
  prefs().set(PINNED, on ? [...l, id] : l.filter((x) => x !== id));
  return true;
}
export const togglePin = (id: string): void => void setPinned(id, !isPinned(id));
