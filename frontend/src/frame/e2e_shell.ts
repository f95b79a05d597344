// Self-checks of the shell's contracts in the test mode, reported as "[e2e] …" lines: the
// adapter's byte answers, the IPC endpoint refusing what is not the page's own call, frames and
// links, and subscriptions after a reload.
import { timerBeat } from "./beat";
import { emit, invoke, listen, shellInfo } from "./bridge";
import { platform } from "./platform";

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
// Only ends a wait for an event that never comes.
const MARKER_WITHIN_MS = 30_000;

async function roundTrips(report: (line: string) => void): Promise<void> {
  localStorage.setItem("tolvenar-projects:e2e", String(Date.now()));
  const state = JSON.stringify({ v: 3, probe: "äö € 😀", at: Date.now() });
  await platform.saveState(state);
  const loaded = await platform.loadState();
  const text = Array.isArray(loaded) ? new TextDecoder().decode(loaded[0]) : loaded;
  report(`state-roundtrip ${text === state ? "ok" : JSON.stringify(text)}`);

  const lines = [JSON.stringify({ seq: Date.now(), t: "ä" }), JSON.stringify({ seq: Date.now() + 1, t: "ß" })];
  await platform.journal.append(lines);
  const back = await platform.journal.load();
  const tail = back.slice(-2);
  report(`journal-roundtrip ${tail[0] === lines[0] && tail[1] === lines[1] ? "ok" : JSON.stringify(back)}`);

  // The answers' own types, as the page receives them.
  const type = async (command: string) => {
    const r = await fetch(shellInfo()!.ipc + command, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: "{}",
    });
    return r.headers.get("content-type");
  };
  report(`answer-types ${await type("state_journal")} ${await type("app_info")}`);
}

// An <img> and a GET aimed at the IPC endpoint: neither is a call of the page's.
async function ipcRefusals(report: (line: string) => void): Promise<void> {
  const ipc = shellInfo()!.ipc;
  const img = await new Promise<string>((resolve) => {
    const el = new Image();
    el.onload = () => resolve("loaded");
    el.onerror = () => resolve("refused");
    el.src = `${ipc}app_info`;
  });
  report(`ipc-img ${img}`);
  const r = await fetch(`${ipc}app_info`).catch(() => null);
  report(`ipc-get ${r ? `${r.status} ${await r.text()}` : "failed"}`);
}

// A document viewer frame on the SharePoint domain stays in the page; a link click to an outside
// address goes to the system's opener.
function framesAndLinks(report: (line: string) => void): void {
  const frame = document.createElement("iframe");
  frame.src = "https://tolvenar-e2e.sharepoint.com/sites/probe/frame.aspx";
  frame.style.display = "none";
  document.body.append(frame);
  const a = document.createElement("a");
  a.href = "https://example.org/e2e-link";
  document.body.append(a);
  a.click();
  a.remove();
  report("frames-and-links sent");
}

// The previous document of this window listened to "e2e-ping" too; after a reload only this
// document's subscription counts: after its unlisten nothing arrives any more. The shell delivers
// a window's events in the order they were sent, so a ping that came through anyway arrives
// before the marker sent after it.
async function pingsAfterReload(report: (line: string) => void): Promise<void> {
  const host = window.__TOLVENAR_IPC__!;
  let arrivals = 0;
  const deliver = host.event;
  host.event = (name, payload) => {
    if (name === "e2e-ping") arrivals++;
    deliver(name, payload);
  };
  const off = await listen("e2e-ping", () => undefined);
  await emit("e2e-ping");
  await off();
  let marked: () => void = () => undefined;
  const marker = new Promise<boolean>((resolve) => (marked = () => resolve(true)));
  const offMarker = await listen("e2e-ping-marker", () => marked());
  await emit("e2e-ping");
  await emit("e2e-ping-marker");
  const came = await Promise.race([marker, sleep(MARKER_WITHIN_MS).then(() => false)]);
  await offMarker();
  report(came ? `ping-arrivals ${arrivals}` : "ping-marker missing");
  // Stay subscribed for the next document of this window.
  await listen("e2e-ping", () => undefined);
}

// The cost of a command call against a plain asset fetch from the same origin (no pre-flight),
// for the benchmark: 300 sequential calls each, in milliseconds per call. The page's clock ticks
// in whole milliseconds, so the calls are timed in blocks of 25, the blocks of the two kinds
// alternate (drift of the machine hits both alike), and the median block counts.
async function callCost(): Promise<void> {
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  const block = async (step: () => Promise<unknown>) => {
    const t0 = performance.now();
    for (let j = 0; j < 25; j++) await step();
    return (performance.now() - t0) / 25;
  };
  const call = () => invoke("app_info");
  const asset = () => fetch("/doraduza-mark.svg", { cache: "no-store" }).then((r) => r.arrayBuffer());
  await block(call); // warm-up, and the pre-flight once
  await block(asset);
  const calls: number[] = [];
  const assets: number[] = [];
  for (let i = 0; i < 300; i += 25) {
    calls.push(await block(call));
    assets.push(await block(asset));
  }
  console.info(`[bench] ipc-vs-asset ${median(calls).toFixed(3)} ${median(assets).toFixed(3)}`);
}

// A download of 70 MB handed over as the exports hand theirs, after a large body the command
// refuses (no name): the refusal comes back as the command's error, and the download still goes
// through the worker that sends large bodies. Reported with the longest gap between the beats of a
// 10 ms timer while it went, its gaps past 20 ms (the driver holds them against the page thread's
// processor time) and the saved file's path, which the driver checks and removes.
async function largeDownload(report: (line: string) => void): Promise<void> {
  const size = 70 << 20;
  const refused = await invoke("downloads_save", new Uint8Array(2 << 20), { handOver: true }).then(
    () => "saved",
    (e: Error) => e.message,
  );
  report(`large-refused ${refused}`);
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = (i >> 12) & 255;
  const beat = timerBeat();
  try {
    const path = await platform.files!.saveDownload!(`e2e-download-${Date.now()}.bin`, bytes, true);
    report(`large-download ${size} ${beat.gap()} ${JSON.stringify(beat.gaps())} ${JSON.stringify(path)}`);
  } catch (e) {
    report(`large-download-failed ${e instanceof Error ? e.message : String(e)}`);
  } finally {
    beat.stop();
  }
}

export async function runShellProbes(report: (line: string) => void): Promise<void> {
  await roundTrips(report).catch((e: Error) => report(`roundtrip-failed ${e.message}`));
  await largeDownload(report);
  await ipcRefusals(report);
  framesAndLinks(report);
  await pingsAfterReload(report);
  report("shell-probes done");
  await callCost();
}
