// What an undo left standing because someone changed it after the change it takes back: named
// as a person knows the records, for the message that says so.
import { boundText } from "../frame/bound";
import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import type { Patch } from "./patch";

const NAMED = ["title", "name", "subject", "displayName", "label"];
const SHOWN = 3;
const NAME_CHARS = 60;

// The records (or top-level members) the kept patches are in, each once, in their order.
export function keptNames(state: unknown, kept: readonly Patch[]): string[] {
  const names: string[] = [];
  for (const p of kept) {
    const [top, step] = p.path;
    let name = String(top ?? "");
    const list = (state as Record<string, unknown> | null)?.[name];
    const id = typeof step === "object" && step ? step.id : p.op === "rem" ? p.id : p.op === "ins" ? p.value.id : null;
    if (id !== null && Array.isArray(list) && (p.path.length > 1 || p.op !== "set")) {
      const rec = list.find((x) => (x as { id?: unknown } | null)?.id === id) as Record<string, unknown> | undefined;
      const label = NAMED.map((k) => rec?.[k]).find((v) => typeof v === "string" && v.trim());
      name = String(label ?? id);
    }
    name = boundText(name, NAME_CHARS);
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

// Says once what an undo kept: "Changed later, so kept: „Aufgabe 5“, „Plan“ +2".
export function tellKept(state: unknown, kept: readonly Patch[]): void {
  if (!kept.length) return;
  const names = keptNames(state, kept);
  const shown = names.slice(0, SHOWN).map((n) => t("state.kept.item", { name: n }));
  const items = names.length > SHOWN ? `${shown.join(", ")} ${t("state.kept.more", { n: names.length - SHOWN })}` : shown.join(", ");
  toast(t("state.kept", { items }));
}
