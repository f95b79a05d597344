// The page's one road to the native side: command calls over the shell's IPC endpoint (JSON
// arguments, or a raw body with headers), events by name, and the window's close request.

export interface ShellInfo {
  label: string;
  origin: string;
  ipc: string;
}

interface IpcHost {
  event(name: string, payload: unknown): void;
  closeRequested(): void;
}

declare global {
  interface Window {
    __TOLVENAR_SHELL__?: ShellInfo;
    __TOLVENAR_IPC__?: IpcHost;
  }
}

// A window's own notifications, as the shell names them (sizes and positions in physical pixels).
export const WINDOW_EVENTS = {
  resized: "tolvenar://resized",
  moved: "tolvenar://moved",
  focus: "tolvenar://focus",
} as const;

// Commands that answer with bytes: always a byte array, whatever the answer's type says.
export const BYTE_COMMANDS: ReadonlySet<string> = new Set([
  "files_read",
  "files_read_range",
  "state_load",
  "state_journal",
  "preview_shell_image",
  "preview_dwg",
]);

export type InvokeArgs = Record<string, unknown> | Uint8Array;
export interface InvokeOptions {
  headers?: Record<string, string>;
  // the caller gives up the raw body: a large one may be moved to a worker that sends it
  handOver?: boolean;
}

type FetchLike = (url: string, init: RequestInit) => Promise<Response>;
const pageFetch: FetchLike = (url, init) => fetch(url, init);
let fetchImpl: FetchLike = pageFetch;
let shellImpl: () => ShellInfo | undefined = () =>
  typeof window === "undefined" ? undefined : window.__TOLVENAR_SHELL__;

// Test seams (null: the page's own fetch).
export function setTransport(f: FetchLike | null, shell: () => ShellInfo | undefined): void {
  fetchImpl = f ?? pageFetch;
  shellImpl = shell;
}

export function shellInfo(): ShellInfo | undefined {
  return shellImpl();
}

export function shellPresent(): boolean {
  return shellImpl() !== undefined;
}

// A failed command: `message` is the native side's text, already in the user's language.
export class CommandError extends Error {}

export async function invoke<T = unknown>(
  command: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  const shell = shellImpl();
  if (!shell) throw new CommandError("Desktop-Laufzeit fehlt / desktop runtime missing");
  const raw = args instanceof Uint8Array;
  const headers: Record<string, string> = {
    "content-type": raw ? "application/octet-stream" : "application/json",
    ...(options.headers ?? {}),
  };
  const url = shell.ipc + encodeURIComponent(command);
  let body: BodyInit = raw ? (args as Uint8Array) : JSON.stringify(args);
  let response: Response | undefined;
  if (raw && options.handOver && fetchImpl === pageFetch) {
    const sent = await sendOffPage(url, headers, args as Uint8Array);
    if ("response" in sent) response = sent.response;
    else body = sent.body;
  }
  response ??= await fetchImpl(url, { method: "POST", headers, body });
  const type = response.headers.get("content-type") ?? "";
  if (!response.ok) throw await failureOf(response);
  if (BYTE_COMMANDS.has(command) || type.startsWith("application/octet-stream")) {
    return new Uint8Array(await response.arrayBuffer()) as T;
  }
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

async function failureOf(response: Response): Promise<CommandError> {
  const text = await response.text();
  try {
    const parsed = JSON.parse(text);
    if (typeof parsed === "string") return new CommandError(parsed);
  } catch {
    // not JSON: the text as it came
  }
  return new CommandError(text);
}

// A command with JSON arguments as a worker can make it itself: an answer of megabytes is then
// received off the page's thread (taking it in and making one buffer of it holds the page's thread
// 10-20 ms per few MB). Null when the page has no shell's endpoint to give (tests' transports).
export interface CommandRequest {
  url: string;
  body: string;
}

export function commandRequest(command: string, args: Record<string, unknown>): CommandRequest | null {
  const shell = shellImpl();
  if (!shell || fetchImpl !== pageFetch) return null;
  return { url: shell.ipc + encodeURIComponent(command), body: JSON.stringify(args) };
}

// Made where the request was handed (a worker): the answer's bytes, or the command's failure as a
// CommandError. A request not made, or refused by the endpoint for this caller (403, as the window
// answers a worker it cannot place), throws another error: the page has to make it itself.
export async function requestBytes(r: CommandRequest): Promise<Uint8Array> {
  const response = await fetch(r.url, { method: "POST", headers: { "content-type": "application/json" }, body: r.body });
  if (response.status === 403) throw new Error(`refused: ${await response.text()}`);
  if (!response.ok) throw await failureOf(response);
  return new Uint8Array(await response.arrayBuffer());
}

// A fetch takes its body over by copying it on the page's thread (about 90 ms for 40 MB in
// Chromium); a worker that is handed the bytes copies them on its own. Until the worker has said
// it runs, and after it failed to send once, the page sends itself: a body it could not send, or
// that the native side refused, comes back and goes again from here, which settles whether the
// worker's way works at all.
// The worker is ended once it stood unused for a few seconds (the next body starts another): the
// window's engine keeps its heap as it was at its last collection, a sent state's worth (about
// 80 MB), and a worker that waits allocates nothing that would make its collector run again.
const OFF_PAGE_FROM = 1 << 20;
export const SENDER_IDLE_MS = 5_000;
let sender: Promise<Worker | null> | null = null;
let senderWorker: Worker | null = null;
let sending = 0;
let senderIdle: ReturnType<typeof setTimeout> | null = null;
let senderCalls = 0;
const senderWaiting = new Map<number, (m: any) => void>();
function startSender(): Promise<Worker | null> {
  return new Promise((resolve) => {
    let w: Worker;
    try {
      w = new Worker(new URL("./send.worker.ts", import.meta.url), { type: "module", name: "ipc-send" });
    } catch {
      return resolve(null);
    }
    w.addEventListener("message", (e: MessageEvent) => {
      if (e.data?.ready) return resolve((senderWorker = w));
      senderWaiting.get(e.data.id)?.(e.data);
      senderWaiting.delete(e.data.id);
    });
    w.addEventListener("error", () => {
      resolve(null);
      sender = Promise.resolve(null);
      senderWorker = null;
      for (const [, done] of senderWaiting) done({ lost: true });
      senderWaiting.clear();
    });
  });
}

function endSender(): void {
  senderIdle = null;
  // one that failed stays given up: the page sends itself
  if (sending > 0 || !senderWorker) return;
  senderWorker.terminate();
  senderWorker = null;
  sender = null;
}

async function sendOffPage(url: string, headers: Record<string, string>, bytes: Uint8Array): Promise<{ response: Response } | { body: Uint8Array }> {
  if (bytes.byteLength < OFF_PAGE_FROM || typeof Worker === "undefined") return { body: bytes };
  sending++;
  if (senderIdle) clearTimeout(senderIdle);
  senderIdle = null;
  try {
    sender ??= startSender();
    const w = await sender;
    if (!w) return { body: bytes };
    const id = ++senderCalls;
    const m = await new Promise<any>((resolve) => {
      senderWaiting.set(id, resolve);
      w.postMessage({ id, url, headers, body: bytes }, [bytes.buffer]);
    });
    if (m.lost) throw new CommandError("Übertragung abgebrochen / transfer aborted");
    if (m.refused) {
      sender = Promise.resolve(null);
      senderWorker = null;
      console.warn("[bridge] large bodies are sent from the page again");
      return { body: m.body };
    }
    return { response: new Response(m.bytes, { status: m.status, headers: { "content-type": m.type } }) };
  } finally {
    if (--sending === 0) senderIdle = setTimeout(endSender, SENDER_IDLE_MS);
  }
}

// Like invoke, but names the missing desktop runtime when there is no shell.
export function nativeCommand<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions) {
  return invoke<T>(command, args, options);
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

// Ends a subscription; resolves once the shell has taken the last one of this page's for the
// event off (callers that need not know may leave it).
export type Unlisten = () => Promise<void>;

export async function listen(event: string, handler: Handler): Promise<Unlisten> {
  let set = handlers.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler);
  if (first) {
    try {
      await invoke("plugin:event|listen", { event, target: { kind: "Any" } });
    } catch (e) {
      // Not subscribed: the handler must not stay registered as if it were.
      set.delete(handler);
      if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
      throw e;
    }
  }
  return async () => {
    const s = handlers.get(event);
    if (!s || !s.delete(handler) || s.size > 0) return;
    handlers.delete(event);
    await invoke("plugin:event|unlisten", { event }).catch(() => undefined);
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target: label, event, payload: payload ?? null });
}

// Delivered by the shell for events this page listens to.
export function deliver(event: string, payload: unknown): void {
  for (const h of [...(handlers.get(event) ?? [])]) {
    try {
      h(payload);
    } catch (e) {
      console.error("[bruecke] Ereignis-Handler", event, e);
    }
  }
}

// The window's close request: a handler that resolves true keeps the window (hidden); otherwise,
// and without a handler, the window goes.
let closeHandler: (() => Promise<boolean> | boolean) | null = null;

export function onCloseRequested(handler: (() => Promise<boolean> | boolean) | null): void {
  closeHandler = handler;
}

// The shell asks again on every close of the user's; while one answer is being prepared (drafts
// written, state flushed) the further requests wait for it.
let closing: Promise<void> | null = null;

export function closeRequested(): Promise<void> {
  if (!closing) {
    closing = answerClose().finally(() => {
      closing = null;
    });
  }
  return closing;
}

async function answerClose(): Promise<void> {
  let keep = false;
  try {
    keep = closeHandler ? await closeHandler() : false;
  } catch {
    keep = false;
  }
  await invoke(keep ? "plugin:window|hide" : "plugin:window|destroy", {}).catch(() => undefined);
}

if (typeof window !== "undefined") {
  window.__TOLVENAR_IPC__ = { event: deliver, closeRequested: () => void closeRequested() };
}
