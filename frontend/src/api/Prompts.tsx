// The prompt area: the first queued prompt as a dialog, the count of those behind it.
import { useState } from "react";
import { createRoot } from "react-dom/client";

import { Dialog } from "../frame/primitives/primitives";
import { useSelector } from "../frame/primitives/store";
import { translate as t, useLanguage } from "../frame/texts/texte";
import { isolated } from "../frame/bidi";
import { promptQueue, type Policy, type Prompt } from "./prompts";
import "./texts";
import "./api.css";

function More() {
  const n = useSelector(promptQueue, (q) => q.length) - 1;
  return n > 0 ? <span className="api-more">{t("api.confirm.more", { n })}</span> : null;
}

function Confirm({ p }: { p: Extract<Prompt, { kind: "confirm" }> }) {
  const [tick, setTick] = useState(false);
  const { client, detail, destructive } = p.request;
  return (
    <Dialog
      title={t("api.confirm.title", { name: isolated(client.name) })}
      closeLabel={t("api.close")}
      onClose={() => p.answer(false, false)}
      footer={
        <>
          <More />
          <button className="btn" onClick={() => p.answer(false, false)}>
            {t("api.confirm.decline")}
          </button>
          <button className={destructive ? "btn danger" : "btn primary"} onClick={() => p.answer(true, tick)}>
            {t(destructive ? "api.confirm.allowDelete" : "api.confirm.allow")}
          </button>
        </>
      }
    >
      {p.request.via !== undefined && <p className="api-via">{t("api.confirm.via", { name: isolated(p.request.via) })}</p>}
      <p className="api-detail">{detail}</p>
      <label className="api-check">
        <input type="checkbox" checked={tick} onChange={(e) => setTick(e.target.checked)} />
        {t(destructive ? "api.confirm.never" : "api.confirm.onlyDeletes")}
      </label>
    </Dialog>
  );
}

function Approve({ p }: { p: Extract<Prompt, { kind: "approve" }> }) {
  const { client, name, code, body, cut } = p.request;
  return (
    <Dialog
      title={t("api.approve.title", { name: isolated(client.name), automation: isolated(name) })}
      closeLabel={t("api.close")}
      onClose={() => p.answer(false)}
      footer={
        <>
          <More />
          <button className="btn" onClick={() => p.answer(false)}>
            {t("api.confirm.decline")}
          </button>
          <button className="btn primary" disabled={cut} onClick={() => p.answer(true)}>
            {t("api.approve.allow")}
          </button>
        </>
      }
    >
      <p className="api-via">{t("api.approve.body")}</p>
      {body && <p className="api-via">{body}</p>}
      <pre className="confirm-code" aria-label={t("api.approve.code")} tabIndex={0}>
        {code}
      </pre>
      {cut && <p className="api-cut">{t("api.approve.cut")}</p>}
    </Dialog>
  );
}

function Pair({ p }: { p: Extract<Prompt, { kind: "pair" }> }) {
  const [write, setWrite] = useState(p.request.scopes.includes("write"));
  const [policy, setPolicy] = useState<Policy>("all");
  const choice = (name: string, label: string, checked: boolean, on: () => void) => (
    <label className="api-choice" key={label}>
      <input type="radio" name={name} checked={checked} onChange={on} />
      {label}
    </label>
  );
  return (
    <Dialog
      title={t("api.pair.title", { name: isolated(p.request.name) })}
      closeLabel={t("api.close")}
      onClose={() => p.answer(false, false, "all")}
      footer={
        <>
          <More />
          <button className="btn" onClick={() => p.answer(false, false, "all")}>
            {t("api.pair.decline")}
          </button>
          <button className="btn primary" onClick={() => p.answer(true, write, write ? policy : "all")}>
            {t("api.pair.allow")}
          </button>
        </>
      }
    >
      <fieldset className="api-group">
        <legend>{t("api.pair.scope")}</legend>
        {choice("scope", t("api.pair.read"), !write, () => setWrite(false))}
        {choice("scope", t("api.pair.write"), write, () => setWrite(true))}
      </fieldset>
      {write && (
        <fieldset className="api-group">
          <legend>{t("api.pair.confirm")}</legend>
          {(["all", "delete", "none"] as const).map((v) => choice("policy", t(`api.pair.${v}`), policy === v, () => setPolicy(v)))}
        </fieldset>
      )}
    </Dialog>
  );
}

export function PromptArea() {
  useLanguage();
  const first = useSelector(promptQueue, (q) => q[0]);
  if (!first) return null;
  if (first.kind === "confirm") return <Confirm key={first.key} p={first} />;
  return first.kind === "approve" ? <Approve key={first.key} p={first} /> : <Pair key={first.key} p={first} />;
}

let mounted = false;
export function mountPromptArea(): void {
  if (mounted) return;
  mounted = true;
  const host = document.createElement("div");
  host.className = "api-prompts";
  document.body.appendChild(host);
  createRoot(host).render(<PromptArea />);
}
