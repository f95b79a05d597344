// Parts of the automations dialog: the readme shown as Markdown, the guide to copy for an AI
// assistant, the mail catch-ups and held groups of events that wait for the user's decision,
// a mail automation's catch-up with its pause, and one setting's field.
import { Bot, CalendarClock, FastForward, Pause, Play } from "lucide-react";
import { useEffect, useState } from "react";

import { copyText } from "../../frame/clipboard";
import { DayInput } from "../../frame/primitives/dayFields";
import { platform } from "../../frame/platform";
import { currentLocaleTag, translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { useAppState } from "../../state/store";
import { listDefinitions } from "../../automations";
import { cursorsOf, decide, pauseCatchUp, resumeCatchUp, waitingOf, type Cursor } from "../../automations/catchup";
import type { Manifest } from "../../automations/definitions";
import { copyGuide } from "../../automations/guide";
import { decideHeld, heldGroupsOf } from "../../automations/events";
import { localeText } from "../../frame/dates/format";

const day = (at: string) => localeText(new Date(at), currentLocaleTag(), { dateStyle: "medium" }, "date");

// Raw HTML in the text stays text, the result is cleaned; links open outside.
export function Readme({ text }: { text: string }) {
  const [html, setHtml] = useState("");
  useEffect(() => {
    let live = true;
    void import("../../previews/TextView").then((m) => m.renderMarkdown(text)).then((h) => live && setHtml(h));
    return () => void (live = false);
  }, [text]);
  if (!text.trim()) return null;
  // the plain text until the Markdown is rendered, so it never stands there empty
  if (!html) return <div className="au-readme">{text}</div>;
  return (
    <div
      className="au-readme"
      data-testid="au-readme"
      dangerouslySetInnerHTML={{ __html: html }}
      onClick={(e) => {
        const a = e.target instanceof Element ? e.target.closest("a[href]") : null;
        if (!a) return;
        e.preventDefault();
        const href = a.getAttribute("href") ?? "";
        if (/^(https?|mailto):/i.test(href)) void platform.openUrl(href).catch((err) => toast(String(err?.message ?? err)));
      }}
    />
  );
}

export function CopyGuide() {
  return (
    <button className="btn ghost" onClick={() => void copyText(copyGuide()).then((ok) => ok && toast(t("automations.guideCopied")))}>
      <Bot size={14} aria-hidden /> {t("automations.copyGuide")}
    </button>
  );
}

function WaitingRow({ c, name }: { c: Cursor; name: string }) {
  const [from, setFrom] = useState("");
  const key = `${c.automationId}|${c.mailboxId}`;
  const p = c.preview!;
  return (
    <li className="au-waiting" data-testid="au-waiting">
      <div className="au-open">
        <strong>{name}</strong>
        <span className="au-hint">{t("automations.waitingTitle", { n: p.count, oldest: day(p.oldest), newest: day(p.newest) })}</span>
        <span className="au-hint">{p.subjects.join(" · ")}</span>
      </div>
      <button className="btn" onClick={() => decide(key, "all")}>
        <Play size={14} aria-hidden /> {t("automations.runAll")}
      </button>
      <DayInput className="input au-day" aria-label={t("automations.onlyFrom")} value={from} onChange={setFrom} optional live />
      <button className="btn" disabled={!from} onClick={() => decide(key, "from", { from: new Date(`${from}T00:00:00`).toISOString() })}>
        <CalendarClock size={14} aria-hidden /> {t("automations.onlyFrom")}
      </button>
      <button className="btn ghost" onClick={() => decide(key, "skip")}>
        <FastForward size={14} aria-hidden /> {t("automations.skip")}
      </button>
    </li>
  );
}

export function Waiting() {
  const state = useAppState();
  const waiting = waitingOf(state).filter((c) => c.preview);
  if (!waiting.length) return null;
  const names = new Map(listDefinitions(state).map((l) => [l.def.id, l.def.manifest.name]));
  return (
    <ul className="au-items">
      {waiting.map((c) => (
        <WaitingRow key={`${c.automationId}|${c.mailboxId}`} c={c} name={names.get(c.automationId) ?? c.automationId} />
      ))}
    </ul>
  );
}

// Groups of events held back as an avalanche: run them all, or let them go.
export function Held() {
  const state = useAppState();
  const groups = heldGroupsOf(state);
  if (!groups.length) return null;
  const names = new Map(listDefinitions(state).map((l) => [l.def.id, l.def.manifest.name]));
  return (
    <ul className="au-items">
      {groups.map((g) => (
        <li key={g.group} className="au-waiting" data-testid="au-held">
          <div className="au-open">
            <strong>{names.get(g.automationId) ?? g.automationId}</strong>
            <span className="au-hint">{t(g.files ? "automations.heldFiles" : "automations.heldItems", { name: names.get(g.automationId) ?? g.automationId, n: g.count })}</span>
          </div>
          <button className="btn" onClick={() => decideHeld(g.group, true)}>
            <Play size={14} aria-hidden /> {t("automations.runAll")}
          </button>
          <button className="btn ghost" onClick={() => decideHeld(g.group, false)}>
            <FastForward size={14} aria-hidden /> {t("automations.skip")}
          </button>
        </li>
      ))}
    </ul>
  );
}

// One mail automation's catch-up per mailbox: how far it is, with its pause and its resume.
export function CatchUps({ automationId }: { automationId: string }) {
  const state = useAppState();
  const mine = Object.entries(cursorsOf(state)).filter(([, c]) => c.automationId === automationId);
  if (!mine.length) return null;
  const boxes = new Map(state.mailboxes.map((b) => [String(b.id), String(b.name ?? b.address ?? b.id)]));
  return (
    <section data-testid="au-catchups">
      <h3>{t("automations.catchUp")}</h3>
      <ul className="au-items">
        {mine.map(([key, c]) => (
          <li key={key} className="au-waiting" data-testid="au-catchup">
            <div className="au-open">
              <strong>{boxes.get(c.mailboxId) ?? c.mailboxId}</strong>
              <span className="au-hint">{t("automations.catchUpState", { state: t(`automations.cursor.${c.paused ? "paused" : c.status}`), since: day(c.since) })}</span>
            </div>
            {c.paused ? (
              <button className="btn" onClick={() => resumeCatchUp(key)}>
                <Play size={14} aria-hidden /> {t("automations.resumeCatchUp")}
              </button>
            ) : (
              <button className="btn ghost" onClick={() => pauseCatchUp(key)}>
                <Pause size={14} aria-hidden /> {t("automations.pauseCatchUp")}
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

type SettingSpec = NonNullable<Manifest["settings"]>[string];
// One setting's field: a switch, a choice, or text and numbers kept when the field is left.
export function SettingInput({ s, value, onChange }: { s: SettingSpec; value: unknown; onChange: (v: unknown) => void }) {
  if (s.type === "boolean") return <input type="checkbox" checked={!!value} onChange={(e) => onChange(e.target.checked)} />;
  if (s.type === "choice")
    return (
      <select className="input" value={String(value ?? "")} onChange={(e) => onChange(e.target.value)}>
        {(s.options ?? []).map((o) => (
          <option key={String(o)} value={String(o)}>
            {String(o)}
          </option>
        ))}
      </select>
    );
  return (
    <input
      className="input"
      type={s.type === "number" ? "number" : "text"}
      defaultValue={String(value ?? "")}
      onBlur={(e) => {
        const v = s.type === "number" ? Number(e.target.value) : e.target.value;
        if (String(v) !== String(value ?? "")) onChange(v);
      }}
    />
  );
}
