// The connections view: the local interface switched on and off, its port, the paired
// connections with their tokens and client snippets, and the recent calls.
import { Copy, Plus, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState, type KeyboardEvent } from "react";

import { invoke, listen } from "../../frame/bridge";
import { copyText } from "../../frame/clipboard";
import { meldeFehler } from "../../frame/notices/melden";
import { Dialog, IconButton } from "../../frame/primitives/primitives";
import { currentLocaleTag, translate as t, useLanguage } from "../../frame/texts/texte";
import { isolated } from "../../frame/bidi";
import { closeDialog, confirmAction, toast, type DialogRequest } from "../../frame/ui";
import { digitsOnly, LOG_SHOWN, mergeLog, snippet, SNIPPETS, type LogEntry, type SnippetKind } from "./snippets";
import "./connections.css";
import "./texts";
import { localeText } from "../../frame/dates/format";

type Policy = "all" | "delete" | "none";
export interface ApiClient {
  id: string;
  name: string;
  scopes: string[];
  confirm: Policy;
  paired?: boolean;
  lastUsedAt?: string | null;
}
export interface ApiStatus {
  enabled: boolean;
  port: number;
  running?: boolean;
  url: string;
  error?: string | null;
  exe?: string;
  clients: ApiClient[];
}
export interface Created {
  client: ApiClient;
  token: string;
}

async function command<T>(name: string, args?: Record<string, unknown>): Promise<T | null> {
  try {
    return await invoke<T>(name, args);
  } catch (e) {
    meldeFehler(e, { key: `api.${name}`, was: t("api.failed"), bereich: "api" });
    return null;
  }
}

function relative(at: string): string {
  const s = Math.round((Date.parse(at) - Date.now()) / 1000);
  const f = new Intl.RelativeTimeFormat(currentLocaleTag(), { numeric: "auto" });
  const a = Math.abs(s);
  if (a < 60) return f.format(s, "second");
  if (a < 3600) return f.format(Math.round(s / 60), "minute");
  if (a < 86400) return f.format(Math.round(s / 3600), "hour");
  return f.format(Math.round(s / 86400), "day");
}
const clock = (at: string) => localeText(new Date(at), currentLocaleTag(), { hour: "2-digit", minute: "2-digit", second: "2-digit" }, "time");
const isWrite = (c: ApiClient) => c.scopes.includes("write");

function PolicySelect(p: { value: Policy; onChange: (v: Policy) => void; label: string; names?: Record<Policy, string> }) {
  const names = p.names ?? { all: t("api.confirmEverything"), delete: t("api.confirmDeletions"), none: t("api.neverAsk") };
  return (
    <select aria-label={p.label} value={p.value} onChange={(e) => p.onChange(e.target.value as Policy)}>
      {(["all", "delete", "none"] as const).map((v) => (
        <option key={v} value={v}>
          {names[v]}
        </option>
      ))}
    </select>
  );
}

function ScopeSelect(p: { write: boolean; onChange: (write: boolean) => void }) {
  return (
    <select aria-label={t("api.scope")} value={p.write ? "write" : "read"} onChange={(e) => p.onChange(e.target.value === "write")}>
      <option value="read">{t("api.read")}</option>
      <option value="write">{t("api.readAndWrite")}</option>
    </select>
  );
}

function NewConnection(p: { onCreated: (c: Created) => void; onCancel: () => void }) {
  const [name, setName] = useState("");
  const [write, setWrite] = useState(true);
  const [policy, setPolicy] = useState<Policy>("all");
  const create = async () => {
    if (!name.trim()) return;
    const made = await command<Created>("api_client_create", { name: name.trim(), scopes: write ? ["read", "write"] : ["read"], confirm: write ? policy : "all" });
    if (made) p.onCreated(made);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      p.onCancel();
    }
    if (e.key === "Enter") void create();
  };
  return (
    <div className="conn-new" onKeyDown={onKey}>
      <input autoFocus aria-label={t("api.name")} placeholder={t("api.name")} value={name} onChange={(e) => setName(e.target.value)} />
      <ScopeSelect write={write} onChange={setWrite} />
      {write && <PolicySelect label={t("api.confirmation")} value={policy} onChange={setPolicy} names={{ all: t("api.everyChange"), delete: t("api.deletionsOnly"), none: t("common.never") }} />}
      <button className="btn primary" disabled={!name.trim()} onClick={() => void create()}>
        {t("api.create")}
      </button>
      <button className="btn ghost" onClick={p.onCancel}>
        {t("common.cancel")}
      </button>
    </div>
  );
}

function TokenBox(p: { created: Created; url: string; exe: string }) {
  const [kind, setKind] = useState<SnippetKind>("claude-code");
  const text = snippet(kind, p.url, p.created.token, p.exe);
  const copy = async (value: string, done: string) => void ((await copyText(value)) && toast(done));
  return (
    <div className="conn-token" data-testid="conn-token">
      <div className="conn-token-row">
        <code>{p.created.token}</code>
        <IconButton label={t("api.copy")} onClick={() => void copy(p.created.token, t("api.tokenCopied"))}>
          <Copy size={16} aria-hidden />
        </IconButton>
      </div>
      <p className="conn-hint">{t("api.onlyVisibleNow")}</p>
      <div className="conn-tabs" role="tablist">
        {SNIPPETS.map((s) => (
          <button key={s.kind} role="tab" aria-selected={s.kind === kind} className={s.kind === kind ? "btn primary" : "btn ghost"} onClick={() => setKind(s.kind)}>
            {s.label}
          </button>
        ))}
      </div>
      <div className="conn-snippet">
        <pre>{text}</pre>
        <IconButton label={t("api.copy")} onClick={() => void copy(text, t("api.snippetCopied"))}>
          <Copy size={16} aria-hidden />
        </IconButton>
      </div>
    </div>
  );
}

function ClientRow(p: { client: ApiClient; onChanged: () => void; onRevoked: (id: string) => void }) {
  const c = p.client;
  const update = async (scopes: string[] | null, confirm: Policy | null) => {
    await command("api_client_update", { id: c.id, name: null, scopes, confirm });
    p.onChanged();
  };
  const revoke = () =>
    confirmAction(
      t("api.revokeConnection", { name: isolated(c.name) }),
      t("api.revoke"),
      () =>
        void command("api_client_revoke", { id: c.id }).then(() => {
          p.onRevoked(c.id);
          p.onChanged();
        }),
      { body: t("api.theTokenWillStopWorking"), danger: true },
    );
  return (
    <li className="conn-client">
      <div className="conn-client-name">
        <strong>{c.name}</strong>
        <span className="conn-hint">{c.lastUsedAt ? t("api.last", { when: relative(c.lastUsedAt) }) : t(c.paired ? "api.approvedNotUsedYet" : "api.notUsedYet")}</span>
      </div>
      <ScopeSelect write={isWrite(c)} onChange={(w) => void update(w ? ["read", "write"] : ["read"], null)} />
      {isWrite(c) && <PolicySelect label={t("api.confirmation")} value={c.confirm} onChange={(v) => void update(null, v)} />}
      <IconButton label={t("api.revoke")} onClick={revoke}>
        <Trash2 size={16} aria-hidden />
      </IconButton>
    </li>
  );
}

export function ConnectionsPane(p: { created?: Created | null }) {
  useLanguage();
  const [status, setStatus] = useState<ApiStatus | null>(null);
  const [log, setLog] = useState<LogEntry[]>([]);
  const [port, setPort] = useState("");
  const [adding, setAdding] = useState(false);
  const [created, setCreated] = useState<Created | null>(p.created ?? null);

  const reload = useCallback(async () => {
    const [s, l] = await Promise.all([command<ApiStatus>("api_status"), command<LogEntry[]>("api_log")]);
    if (s) {
      setStatus(s);
      setPort(String(s.port));
    }
    if (l) setLog(mergeLog(l));
  }, []);

  useEffect(() => {
    void reload();
    const stops: Promise<() => void>[] = [
      listen("api-log", (e) => setLog((list) => mergeLog(list, [e as LogEntry]))),
      listen("api-clients", () => void reload()),
    ];
    return () => stops.forEach((s) => void s.then((stop) => stop()).catch(() => undefined));
  }, [reload]);

  const configure = async (args: { enabled?: boolean; port?: number }) => {
    const s = await command<ApiStatus>("api_configure", { enabled: args.enabled ?? null, port: args.port ?? null });
    if (s) {
      setStatus(s);
      setPort(String(s.port));
    } else if (status) setPort(String(status.port));
  };
  const applyPort = () => {
    if (status && port !== "" && Number(port) !== status.port) void configure({ port: Number(port) });
    else if (status) setPort(String(status.port));
  };

  const url = status?.url ?? "";
  const hint = status?.error ? status.error : status?.enabled ? t("api.apiV1Mcp", { url }) : t("api.off");
  return (
    <div className="conn">
      <section className="conn-head">
        <label className="conn-switch">
          <input type="checkbox" role="switch" checked={!!status?.enabled} disabled={!status} onChange={(e) => void configure({ enabled: e.target.checked })} />
          <span>
            <strong>{t("api.interface")}</strong>
            <span className="conn-hint">{t("api.restAndMcpOnThis")}</span>
          </span>
        </label>
        <label className="conn-port">
          {t("api.port")}
          <input inputMode="numeric" value={port} disabled={!status} onChange={(e) => setPort(digitsOnly(e.target.value))} onBlur={applyPort} onKeyDown={(e) => e.key === "Enter" && applyPort()} />
        </label>
      </section>
      <p className={status?.error ? "conn-hint conn-error" : "conn-hint"}>{hint}</p>

      <section>
        <div className="conn-section-head">
          <h3>{t("api.connections")}</h3>
          {!adding && (
            <button className="btn" onClick={() => setAdding(true)}>
              <Plus size={14} aria-hidden /> {t("api.newConnection")}
            </button>
          )}
        </div>
        {adding && (
          <NewConnection
            onCancel={() => setAdding(false)}
            onCreated={(c) => {
              setAdding(false);
              setCreated(c);
              void reload();
            }}
          />
        )}
        {created && <TokenBox created={created} url={url} exe={status?.exe ?? ""} />}
        {status && status.clients.length === 0 ? (
          <p className="conn-hint">{t("api.noConnectionsYet")}</p>
        ) : (
          <ul className="conn-clients">
            {status?.clients.map((c) => (
              <ClientRow key={c.id} client={c} onChanged={() => void reload()} onRevoked={(id) => setCreated((k) => (k?.client.id === id ? null : k))} />
            ))}
          </ul>
        )}
      </section>

      <section>
        <div className="conn-section-head">
          <h3>{t("api.recentCalls")}</h3>
          {log.length > 0 && (
            <button className="btn ghost" onClick={() => void command("api_log_clear").then(() => setLog([]))}>
              {t("api.clear")}
            </button>
          )}
        </div>
        {log.length === 0 ? (
          <p className="conn-hint">{t("api.noCallsYet")}</p>
        ) : (
          <table className="conn-log">
            <tbody>
              {log.slice(0, LOG_SHOWN).map((e, i) => (
                <tr key={`${e.at}-${i}`} className={e.status >= 400 ? "conn-failed" : undefined}>
                  <td>{clock(e.at)}</td>
                  <td>{e.client}</td>
                  <td>{e.target.startsWith("/") ? `${e.method} ${e.target}` : e.target}</td>
                  <td>{e.status}</td>
                  <td>{`${e.ms} ms`}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}

// `request.created`: a connection just made elsewhere, whose token is shown once.
export default function ConnectionsDialog({ request }: { request: DialogRequest }) {
  useLanguage();
  return (
    <Dialog title={t("shell.connections")} width={720} onClose={closeDialog} closeLabel={t("common.close")}>
      <ConnectionsPane created={(request.created as Created | undefined) ?? null} />
    </Dialog>
  );
}
