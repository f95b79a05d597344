// The page's application log: scrubbed lines batched into the native log, the ring of the last
// lines for reports, start marks, console and uncaught-error capture, short hashes.
import { invoke, shellPresent } from "./bridge";

export type Level = "info" | "warn" | "error";
interface Line {
  level: Level;
  msg: string;
}

const RING = 300;
const FLUSH_MS = 1000;
const pageStart = typeof performance !== "undefined" ? performance.timeOrigin : Date.now();
const sinceStart = () => Date.now() - pageStart;

const ring: string[] = [];
let pending: Line[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
const lineListeners = new Set<(line: string, level: Level) => void>();

const MAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;
const TOKEN = /[A-Za-z0-9\-_.~+/=%]{40,}/g;

// Addresses and token-like runs out, at most 4000 characters.
export function scrub(text: string): string {
  return String(text).replace(MAIL, "[mail]").replace(TOKEN, "[…]").slice(0, 4000);
}

export function errorText(e: unknown): string {
  if (e instanceof Error) {
    const stack = (e.stack ?? "").split("\n").slice(1, 14).join("\n");
    return `${e.name}: ${e.message}\n${stack}`;
  }
  return String(e);
}

export function onLogLine(listener: (line: string, level: Level) => void): () => void {
  lineListeners.add(listener);
  return () => void lineListeners.delete(listener);
}

export function appLog(level: Level, area: string, text: string): void {
  try {
    const msg = scrub(`[${area}] ${text}`);
    for (const l of [...lineListeners]) {
      try {
        l(msg, level);
      } catch {
        // a listener never stops logging
      }
    }
    ring.push(`+${(sinceStart() / 1000).toFixed(1)}s ${level} ${msg}`);
    if (ring.length > RING) ring.splice(0, ring.length - RING);
    pending.push({ level, msg });
    if (level === "error") flushLog();
    else if (!timer) timer = setTimeout(flushLog, FLUSH_MS);
  } catch {
    // logging never throws
  }
}

export const logInfo = (area: string, text: string) => appLog("info", area, text);

export function logMark(label: string, extra?: string): void {
  logInfo("start", `${label} nach ${Math.round(sinceStart())} ms${extra ? ` ${extra}` : ""}`);
}

export function flushLog(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  const lines = pending;
  pending = [];
  if (lines.length === 0 || !shellPresent()) return;
  void invoke("app_log", { lines }).catch(() => undefined);
}

export function recentLog(n = RING): string[] {
  return ring.slice(-n);
}

// Test seam.
export function resetLog(): void {
  ring.length = 0;
  pending = [];
  if (timer) clearTimeout(timer);
  timer = null;
}

function valueText(v: unknown): string {
  if (v instanceof Error) return errorText(v);
  if (typeof v === "string") return v;
  try {
    return (JSON.stringify(v) ?? String(v)).slice(0, 300);
  } catch {
    return String(v).slice(0, 300);
  }
}

let installed = false;
let lastHeap = 0;

export function heapMb(): { used: number; limit: number } | null {
  const m = (performance as unknown as { memory?: { usedJSHeapSize: number; jsHeapSizeLimit: number } }).memory;
  return m ? { used: Math.round(m.usedJSHeapSize / 1e6), limit: Math.round(m.jsHeapSizeLimit / 1e6) } : null;
}

export function installAppLog(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  for (const [name, level] of [
    ["error", "error"],
    ["warn", "warn"],
  ] as const) {
    const orig = console[name].bind(console);
    console[name] = (...args: unknown[]) => {
      orig(...args);
      appLog(level, "console", args.map(valueText).join(" "));
    };
  }
  window.addEventListener("error", (e) =>
    appLog("error", "window", `${e.message} @ ${e.filename}:${e.lineno}:${e.colno}\n${errorText(e.error)}`),
  );
  window.addEventListener("unhandledrejection", (e) => appLog("error", "promise", valueText(e.reason)));
  window.addEventListener("keydown", (e) => {
    if (e.ctrlKey && e.shiftKey && e.altKey && e.key.toLowerCase() === "i" && shellPresent()) {
      void invoke("app_open_devtools").catch(() => undefined);
    }
  });
  window.addEventListener("pagehide", flushLog);
  window.addEventListener("beforeunload", flushLog);
  if (heapMb()) {
    setInterval(() => {
      const h = heapMb();
      if (h && Math.abs(h.used - lastHeap) >= 25) {
        lastHeap = h.used;
        logInfo("speicher", `JS-Heap ${h.used} MB von ${h.limit} MB`);
      }
    }, 30000);
  }
}

// "#" and six hex digits of the 32-bit FNV-1a hash over UTF-16 code units; "–" for "".
export function kurz(text: string): string {
  if (!text) return "–";
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return "#" + h.toString(16).padStart(8, "0").slice(0, 6);
}

export function etagKurz(tag: string): string {
  let t = String(tag ?? "").trim();
  if (t.startsWith("W/")) t = t.slice(2);
  t = t.replace(/^"+|"+$/g, "");
  const m = /^\{?([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\}?,(\d+)$/.exec(t);
  if (m) return `${kurz(m[1].toLowerCase())}.${m[2]}`;
  return kurz(t);
}

export function etagWechsel(before: string | null | undefined, after: string): string {
  if (!before || before === after) return etagKurz(after);
  return `${etagKurz(before)}→${etagKurz(after)}`;
}

// The report copied from the fault screens.
export function errorReport(place: string, error: unknown, componentStack?: string | null): string {
  const lines = [
    `Tolvenar Doraduza – Fehlerbericht ${new Date().toISOString()}`,
    `Ort: ${place}`,
    `Browser: ${typeof navigator !== "undefined" ? navigator.userAgent : "?"}`,
    "",
    scrub(errorText(error)),
  ];
  if (componentStack) lines.push("Komponenten:", scrub(componentStack.trim().split("\n").slice(0, 16).join("\n")));
  lines.push("", "Protokoll (diese Sitzung):", ...recentLog(60));
  return lines.join("\n");
}
