// The clipboard of the workspace: the current clip, the targets that views register, the keys
// and the page's copy, cut and paste events, and the texts items carry to other programs.
import { useEffect, useRef } from "react";

import { copyText as copyToSystem } from "../clipboard";
import { createStore } from "../primitives/store";
import type { MenuItem } from "../primitives/primitives";
import { absoluteLink, itemPath, resolveItem } from "../route";
import { registerTexts, translate as t } from "../texts/texte";
import { getUI, toast } from "../ui";
import { mod } from "../shared";
import { clipSpan, clipTokenOf, foreignContent, html, type ForeignCleaner, type SafeHtml } from "./html";
import { de, en } from "./texts";

export { clipSpan, clipTokenOf, escapeHtml, foreignContent, html, type ForeignCleaner, type SafeHtml } from "./html";

registerTexts(de, en);

export interface Clip {
  kind: string;
  ids: string[];
  mode: "copy" | "cut";
  label: string;
  text: string;
  html?: SafeHtml;
  from?: string;
  token: string;
}
export interface Described {
  label: string;
  text: string;
  html?: SafeHtml;
}
export interface Foreign {
  text: string;
  html: string;
}
export interface ClipTarget {
  kinds: string[];
  selection?: () => { kind: string; ids: string[] } | null;
  describe?: (kind: string, ids: string[]) => Described | null;
  from?: string;
  // true when it took the paste; the clip is null for foreign content
  paste?: (clip: Clip | null, foreign: Foreign) => boolean;
  duplicate?: (kind: string, ids: string[]) => boolean;
}

export const clipStore = createStore<Clip | null>(null);
export const currentClip = () => clipStore.get();
export function setClip(c: Clip | null): void {
  clipStore.set(c);
}
export const isCut = (kind: string, id: string) => {
  const c = clipStore.get();
  return !!c && c.mode === "cut" && c.kind === kind && c.ids.includes(id);
};
// After a cut was pasted the clip stays, as a copy: pasting it again copies.
export function clearCut(): void {
  const c = clipStore.get();
  if (c?.mode === "cut") clipStore.set({ ...c, mode: "copy" });
}

// Newest registration first.
const targets: ClipTarget[] = [];
export function registerClipTarget(target: ClipTarget): () => void {
  targets.unshift(target);
  return () => {
    const i = targets.indexOf(target);
    if (i >= 0) targets.splice(i, 1);
  };
}
export function useClipTarget(target: ClipTarget): void {
  const ref = useRef(target);
  ref.current = target;
  useEffect(
    () =>
      registerClipTarget({
        get kinds() {
          return ref.current.kinds;
        },
        get from() {
          return ref.current.from;
        },
        selection: () => ref.current.selection?.() ?? null,
        describe: (k, ids) => ref.current.describe?.(k, ids) ?? null,
        paste: ref.current.paste ? (c, f) => ref.current.paste?.(c, f) ?? false : undefined,
        duplicate: (k, ids) => ref.current.duplicate?.(k, ids) ?? false,
      }),
    [],
  );
}

let tokenSeq = 0;
// Tokens this page wrote: one of them on the clipboard under a newer clip means the newer
// clip's write has not landed (or was refused), so the newer clip is what the user means.
const issued = new Set<string>();
const newToken = () => {
  const token = `clip-${Date.now().toString(36)}${(++tokenSeq).toString(36)}${Math.random().toString(36).slice(2, 8)}`;
  issued.add(token);
  if (issued.size > 64) issued.delete(issued.values().next().value!);
  return token;
};

// What the keys act on: the focused item (with its target's selection when that holds it and
// more), else the newest target's non-empty selection.
export function chooseCopy(focused: Element | null = document.activeElement): { target: ClipTarget; kind: string; ids: string[] } | null {
  const item = focused?.closest?.("[data-clip-kind][data-clip-id]");
  if (item) {
    const kind = item.getAttribute("data-clip-kind")!;
    const id = item.getAttribute("data-clip-id")!;
    const target = targets.find((x) => x.kinds.includes(kind));
    if (target) {
      const sel = target.selection?.();
      if (sel && sel.kind === kind && sel.ids.length > 1 && sel.ids.includes(id)) return { target, kind, ids: sel.ids };
      return { target, kind, ids: [id] };
    }
  }
  for (const target of targets) {
    const sel = target.selection?.();
    if (sel && sel.ids.length) return { target, kind: sel.kind, ids: sel.ids };
  }
  return null;
}

function makeClip(target: ClipTarget, mode: Clip["mode"], kind: string, ids: string[]): Clip | null {
  const d = target.describe?.(kind, ids);
  if (!d) return null;
  return { kind, ids, mode, label: d.label, text: d.text, html: d.html, from: target.from, token: newToken() };
}

// A clip of the given items made current, through the target that owns the kind.
export function copyItems(mode: Clip["mode"], kind: string, ids: string[]): Clip | null {
  const target = targets.find((x) => x.kinds.includes(kind));
  const clip = target ? makeClip(target, mode, kind, ids) : null;
  if (!clip) return null;
  setClip(clip);
  toast(`${clip.label} ${t(mode === "cut" ? "clip.cutDone" : "common.copied")}`);
  armWrite(clip);
  return clip;
}

export const clipMarkup = (c: Pick<Clip, "token" | "text" | "html">) => clipSpan(c.token, c.html ?? html.text(c.text));

// The system clipboard with both forms, else the text alone.
export async function writeClipToSystem(c: Clip): Promise<boolean> {
  try {
    const CI = (globalThis as any).ClipboardItem;
    if (CI && navigator.clipboard?.write) {
      await navigator.clipboard.write([
        new CI({
          "text/plain": new Blob([c.text], { type: "text/plain" }),
          "text/html": new Blob([clipMarkup(c)], { type: "text/html" }),
        }),
      ]);
      return true;
    }
  } catch {
    // rich writing refused (no permission, no focus): the copy command with both forms
  }
  if (copyCommand(c)) return true;
  return copyToSystem(c.text);
}

function copyCommand(c: Clip): boolean {
  const put = (e: ClipboardEvent) => {
    if (!e.clipboardData) return;
    e.clipboardData.setData("text/plain", c.text);
    e.clipboardData.setData("text/html", clipMarkup(c));
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  try {
    document.addEventListener("copy", put, { capture: true });
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    document.removeEventListener?.("copy", put, { capture: true });
  }
}

export async function copyText(text: string, toastKey = "files.copied"): Promise<boolean> {
  const ok = await copyToSystem(text);
  toast(t(ok ? toastKey : "common.clipboardNotAvailable"));
  return ok;
}

// The copy event that follows the key writes the clip; without one within 60 ms it is written directly.
let pendingWrite: { clip: Clip; timer: ReturnType<typeof setTimeout> } | null = null;
function armWrite(clip: Clip): void {
  if (pendingWrite) clearTimeout(pendingWrite.timer);
  const timer = setTimeout(() => {
    if (pendingWrite?.clip !== clip) return;
    pendingWrite = null;
    void writeClipToSystem(clip).then((ok) => ok || toast(t("common.clipboardNotAvailable")));
  }, 60);
  pendingWrite = { clip, timer };
}

export interface ClipEntryOptions {
  cut?: boolean;
  paste?: boolean;
  duplicate?: boolean;
}
export function clipEntries(kind: string, ids: string[], o: ClipEntryOptions = {}): MenuItem[] {
  const items: MenuItem[] = [{ label: t("common.copy"), shortcut: `${mod}C`, run: () => void copyItems("copy", kind, ids) }];
  if (o.cut !== false) items.push({ label: t("common.cut"), shortcut: `${mod}X`, run: () => void copyItems("cut", kind, ids) });
  const clip = currentClip();
  if (o.paste && clip) items.push({ label: t("common.paste", { label: clip.label }), shortcut: `${mod}V`, run: () => void pasteClip(clip) });
  if (o.duplicate !== false)
    items.push({
      label: t("common.duplicate"),
      shortcut: `${mod}D`,
      run: () => void targets.find((x) => x.kinds.includes(kind))?.duplicate?.(kind, ids),
    });
  return items;
}

function pasteTargets(): ClipTarget[] {
  const item = document.activeElement?.closest?.("[data-clip-kind]");
  const kind = item?.getAttribute("data-clip-kind");
  const withPaste = targets.filter((x) => x.paste);
  const owner = kind ? withPaste.find((x) => x.kinds.includes(kind)) : undefined;
  return owner ? [owner, ...withPaste.filter((x) => x !== owner)] : withPaste;
}

function pasteClip(clip: Clip | null, foreign: Foreign = { text: "", html: "" }): boolean {
  const target = pasteTargets()[0];
  if (!target) return false;
  const took = target.paste!(clip, foreign);
  if (took && clip?.mode === "cut") clearCut();
  return took;
}

// --- keys and page events ----------------------------------------------------------------------
function editable(el: EventTarget | null): boolean {
  const e = el as HTMLElement | null;
  if (!e || !e.tagName) return false;
  return e.tagName === "INPUT" || e.tagName === "TEXTAREA" || e.tagName === "SELECT" || e.isContentEditable || !!e.closest?.("[contenteditable=true]");
}
function overlayOpen(): boolean {
  return !!getUI().dialog || !!document.querySelector("[role=menu], [role=dialog], .popover");
}
function textSelected(): boolean {
  const s = window.getSelection?.();
  return !!s && !s.isCollapsed && s.toString().trim() !== "";
}

let pasteWait: ReturnType<typeof setTimeout> | null = null;
let pasteHandled = false;

export function onClipKey(e: KeyboardEvent): void {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
  const k = e.key.toLowerCase();
  if (k !== "c" && k !== "x" && k !== "v" && k !== "d") return;
  if (editable(e.target) || overlayOpen()) return;
  if (k === "c" || k === "x") {
    if (textSelected()) return;
    const pick = chooseCopy();
    if (!pick) return;
    const clip = makeClip(pick.target, k === "x" ? "cut" : "copy", pick.kind, pick.ids);
    if (!clip) return;
    setClip(clip);
    toast(`${clip.label} ${t(k === "x" ? "clip.cutDone" : "common.copied")}`);
    armWrite(clip);
    return;
  }
  if (k === "v") {
    if (!pasteTargets().length) return;
    pasteHandled = false;
    if (pasteWait) clearTimeout(pasteWait);
    pasteWait = setTimeout(() => {
      pasteWait = null;
      if (!pasteHandled && currentClip()) pasteClip(currentClip());
    }, 80);
    return;
  }
  const pick = chooseCopy();
  if (pick?.target.duplicate) {
    e.preventDefault();
    pick.target.duplicate(pick.kind, pick.ids);
  }
}

export function onCopyEvent(e: ClipboardEvent): void {
  const p = pendingWrite;
  if (!p || !e.clipboardData || textSelected()) return;
  clearTimeout(p.timer);
  pendingWrite = null;
  e.clipboardData.setData("text/plain", p.clip.text);
  e.clipboardData.setData("text/html", clipMarkup(p.clip));
  e.preventDefault();
}

export function onPasteEvent(e: ClipboardEvent): void {
  if (e.defaultPrevented || editable(e.target) || overlayOpen()) return;
  const data = e.clipboardData;
  if (!data || (data.files && data.files.length > 0)) return;
  pasteHandled = true;
  if (pasteWait) clearTimeout(pasteWait);
  pasteWait = null;
  const markup = data.getData("text/html");
  const clip = currentClip();
  let took: boolean;
  // Our clip when the clipboard carries a token of this page, or, where the system kept only
  // the text (a refused rich write), exactly its text. The text is not read when the token tells:
  // that of 20,000 copied files took the paste's first task 10 ms.
  const token = markup ? clipTokenOf(markup, issued) : null;
  const known = token !== null && issued.has(token);
  const text = known && clip ? null : data.getData("text/plain");
  const ours = !!clip && (token !== null ? known : text !== "" && text === clip.text);
  if (ours || (!markup && !text)) took = pasteClip(clip);
  else if (!markup) took = pasteClip(null, { text: text ?? "", html: "" });
  else {
    // another program's markup: cleaned off the page's thread, then pasted (outside an editable
    // field the paste has no default of its own to give up)
    e.preventDefault();
    void foreignContent(markup, text ?? "", cleaner).then((f) => pasteClip(null, f));
    return;
  }
  if (took) e.preventDefault();
}

let cleaner: ForeignCleaner | null = null;
// The workspace's cleaner of pasted markup (the decode worker's).
export function cleanPastedWith(c: ForeignCleaner | null): void {
  cleaner = c;
}

// Installed once by the workspace.
export function installClipboard(): () => void {
  window.addEventListener("keydown", onClipKey);
  document.addEventListener("copy", onCopyEvent);
  document.addEventListener("cut", onCopyEvent);
  document.addEventListener("paste", onPasteEvent);
  return () => {
    window.removeEventListener("keydown", onClipKey);
    document.removeEventListener("copy", onCopyEvent);
    document.removeEventListener("cut", onCopyEvent);
    document.removeEventListener("paste", onPasteEvent);
  };
}

// --- texts for other programs -----------------------------------------------------------------
export interface LinkItem {
  kind: string;
  id: string;
  title: string;
  // chat messages
  author?: string;
  at?: string;
  text?: string;
}

// The page's own address is read once per text: its getters cost more than the rest of a link,
// taken 40,000 times for the text and markup of 20,000 copied files.
const linkOf = (base: string, state: unknown, kind: string, id: string) => base + itemPath(kind, id, resolveItem(state, kind, id) ?? {});
const linkBase = () => absoluteLink("");

export function chatQuote(m: LinkItem, locale = "de-DE"): string {
  const d = m.at ? new Date(m.at) : null;
  const date = d && !isNaN(+d) ? d.toLocaleDateString(locale) : "";
  const time = d && !isNaN(+d) ? d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" }) : "";
  return `${m.author || t("common.unknown")}, ${date} ${time}: ${t("common.quoted", { text: m.text ?? m.title })}`;
}

// One line per item (title, ": ", link), a project as its name and its link below, projects
// apart by a blank line.
export function itemLinkText(state: unknown, drag: { kind: string; items: LinkItem[] }): string {
  if (drag.kind === "project") return drag.items.map((p) => `${p.title}\n${absoluteLink(`/project/${p.id}/files`)}`).join("\n\n");
  if (drag.kind === "chat") return drag.items.map((m) => chatQuote(m)).join("\n");
  const base = linkBase();
  return drag.items.map((i) => `${i.title}: ${linkOf(base, state, i.kind || drag.kind, i.id)}`).join("\n");
}

// Both forms at once, each item's link made once for both.
export function itemLinks(state: unknown, drag: { kind: string; items: LinkItem[] }): { text: string; html: SafeHtml } {
  if (drag.kind === "project" || drag.kind === "chat") return { text: itemLinkText(state, drag), html: itemLinkHtml(state, drag) };
  return joinLinkLines(linkLines(state, drag.kind, drag.items));
}
// Each item's line and markup (items of a kind other than projects and chat messages), for a
// caller that keeps them: joined they are `itemLinks`.
export interface LinkLines {
  lines: string[];
  marks: string[];
}
export function linkLines(state: unknown, kind: string, items: LinkItem[]): LinkLines {
  const base = linkBase();
  const lines = new Array<string>(items.length);
  const marks = new Array<string>(items.length);
  items.forEach((i, k) => {
    const link = linkOf(base, state, i.kind || kind, i.id);
    lines[k] = `${i.title}: ${link}`;
    marks[k] = html.link(link, i.title).safeHtml;
  });
  return { lines, marks };
}
export const joinLinkLines = (l: LinkLines): { text: string; html: SafeHtml } => ({ text: l.lines.join("\n"), html: { safeHtml: l.marks.join("<br>") } });

// The same as markup: links with the titles.
export function itemLinkHtml(state: unknown, drag: { kind: string; items: LinkItem[] }): SafeHtml {
  if (drag.kind === "project") return html.join(drag.items.map((p) => html.link(absoluteLink(`/project/${p.id}/files`), p.title)), "blank");
  if (drag.kind === "chat") return html.text(itemLinkText(state, drag));
  const base = linkBase();
  return html.join(drag.items.map((i) => html.link(linkOf(base, state, i.kind || drag.kind, i.id), i.title)));
}
