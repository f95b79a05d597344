// The sandbox's worker: owns the interpreter, so an automation that computes or awaits without end
// never holds the page. Host calls go to the page as messages and come back as replies.
import { boundText, ERROR_CHARS } from "./bound";
import { Encoded, readManifest, runModule, type EncodedResult, type Host, type Limits } from "./interpreter";

export type ToWorker =
  | { type: "manifest"; code: string; limits: Limits }
  | { type: "run"; code: string; event: unknown; settings: unknown; ops: string[]; limits: Limits; started: number }
  | { type: "reply"; id: number; ok: boolean; value?: unknown; encoded?: EncodedResult; error?: string };
export type FromWorker =
  | { type: "call"; id: number; kind: "op" | "http"; name: string; args: unknown }
  | { type: "notify"; text: string; options: unknown }
  | { type: "log"; line: string }
  | { type: "done"; ok: true; value: unknown }
  | { type: "done"; ok: false; error: string; calls?: number };

interface Port {
  postMessage(m: FromWorker): void;
  onmessage: ((e: { data: ToWorker }) => void) | null;
}

// Serves one port: the page's worker scope, or a stand-in where there are no workers.
export function serve(port: Port): void {
  const waiting = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();
  let next = 0;
  const ask = (kind: "op" | "http", name: string, args: unknown) =>
    new Promise<unknown>((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { resolve, reject });
      port.postMessage({ type: "call", id, kind, name, args });
    });
  const finish = (p: Promise<unknown>) =>
    p.then(
      (value) => port.postMessage({ type: "done", ok: true, value }),
      (e: Error & { calls?: number }) => port.postMessage({ type: "done", ok: false, error: boundText(e instanceof Error ? e.message : String(e), ERROR_CHARS), ...(e?.calls !== undefined ? { calls: e.calls } : {}) }),
    );
  port.onmessage = ({ data: m }) => {
    if (m.type === "reply") {
      const w = waiting.get(m.id);
      waiting.delete(m.id);
      if (m.ok) w?.resolve(m.encoded ? new Encoded(m.encoded.members, m.encoded.json) : m.value);
      else w?.reject(new Error(m.error));
    } else if (m.type === "manifest") void finish(readManifest(m.code, m.limits));
    else {
      // one notice per run: only the first is the page's business, the others would flood it
      let told = false;
      const host: Host = {
        ops: m.ops,
        call: (name, args) => ask("op", name, args),
        http: (url, options) => ask("http", "", [url, options]),
        notify: (text, options) => {
          if (!told) port.postMessage({ type: "notify", text, options });
          told = true;
        },
        log: (line) => port.postMessage({ type: "log", line }),
      };
      void finish(runModule(m.code, m.event, m.settings, host, m.limits, undefined, m.started).then((r) => ({ result: r.result, resultText: r.resultText, calls: r.calls })));
    }
  };
}

declare const self: Port & { document?: unknown };
if (typeof self !== "undefined" && !("document" in self)) serve(self);
