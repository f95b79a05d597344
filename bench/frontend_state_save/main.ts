// The bench page: the state store saving a large change through the desktop kind (the bridge's
// fetch to a loopback server that takes the body) and the browser kind (its database), with the
// longest task the page ran meanwhile; the peer is JSON.stringify of the same state, one task.
import { browserPlatform, desktopPlatform } from "../../frontend/src/frame/platform";
import { createStateStore, emptyState, type AppState, type Persistence } from "../../frontend/src/state/store";

const WORDS = ["Angebot", "Rathaus", "Brandschutz", "Termin", "Rechnung", "Pläne", "Dach", "Fenster", "Statik", "Begehung"];
const word = (i: number) => WORDS[i % WORDS.length];

const records = {
  // time segments as the time records keep them
  work: (n: number) =>
    Array.from({ length: n }, (_, i) => ({ id: `w-${i}`, personId: "p1", taskId: `t-${i % 600}`, projectId: `p-${i % 80}`, start: 1760000000000 + i * 900_000, end: 1760000000000 + i * 900_000 + 1_800_000, note: `${word(i)} ${word(i * 7)}`, billable: i % 4 !== 0 })),
  mails: (n: number) =>
    Array.from({ length: n }, (_, i) => ({
      id: `m-${i}`,
      mailboxId: "mb",
      folderId: "mb:inbox",
      conversationId: `c${i % 3000}`,
      direction: i % 5 ? "in" : "out",
      from: { name: "Anna Berg", email: "anna@example.de" },
      to: [{ name: "Jonas Keller", email: "jonas@example.de" }],
      subject: `${word(i)} ${word(i * 7)} ${i}`,
      body: `Hallo, ${word(i * 3)} und ${word(i * 5)} bis Freitag. Viele Grüße Anna Berg `.repeat(6),
      date: new Date(Date.UTC(2026, 0, 1) + (i % 365) * 86400_000).toISOString(),
      read: i % 3 === 0,
      attachments: [],
    })),
};

// The longest task: long task entries of the page, and the largest gap of a message-hop heartbeat.
function watch() {
  const long: number[] = [];
  const obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => long.push(e.duration)));
  obs.observe({ entryTypes: ["longtask"] });
  let gap = 0;
  let last = performance.now();
  let on = true;
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    const t = performance.now();
    gap = Math.max(gap, t - last);
    last = t;
    if (on) setTimeout(() => ch.port2.postMessage(0), 0);
  };
  ch.port2.postMessage(0);
  return async () => {
    await new Promise((r) => setTimeout(r, 100));
    on = false;
    obs.disconnect();
    return { longest: Math.max(gap, ...long), longTasks: long.length };
  };
}

// the longest a call of fetch itself held the page (its body taken over)
let fetchHeld = 0;
const pageFetch = window.fetch;
window.fetch = (url, init) => {
  const t0 = performance.now();
  const r = pageFetch(url, init);
  fetchHeld = Math.max(fetchHeld, performance.now() - t0);
  return r;
};

async function persistence(kind: "desktop" | "web"): Promise<Persistence> {
  if (kind === "desktop") {
    (window as any).__TOLVENAR_SHELL__ = { label: "main", origin: location.origin, ipc: `${location.origin}/ipc/` };
    return desktopPlatform();
  }
  await new Promise<void>((r) => {
    const rq = indexedDB.deleteDatabase("tolvenar-projects-state");
    rq.onsuccess = rq.onerror = () => r();
  });
  return browserPlatform();
}

const settle = () => new Promise((r) => setTimeout(r, 300));

// A stored state of a few records, then `n` new records of `list` in one change, and its save.
async function save(kind: "desktop" | "web", list: "work" | "mails", n: number) {
  const p = await persistence(kind);
  const s = createStateStore({ saveDelay: 600_000 });
  s.startWith({ kind: "loaded", chunks: [JSON.stringify({ format: 1, mode: "real", state: emptyState(), seq: 1 })], journal: ['{"seq":1}'] }, p);
  s.mutate("Ein", (d) => void d.tasks.push({ id: "t-1", title: "eins" }));
  await s.persistNow();
  const fresh = records[list](n);
  s.mutate("Viele", (d) => void ((d as AppState)[list] = fresh));
  await settle();
  fetchHeld = 0;
  let done = watch();
  const t0 = performance.now();
  await s.persistNow();
  const whole = performance.now() - t0;
  const big = await done();
  const held = fetchHeld;
  // a small change then (a mail read, a segment's note): one journal line
  s.mutate("Eins", (d) => void ((d as AppState)[list][7].read = true));
  await settle();
  done = watch();
  await s.persistNow();
  const small = await done();
  const t1 = performance.now();
  JSON.stringify(s.getState());
  const peer = performance.now() - t1;
  return { whole, longest: big.longest, longTasks: big.longTasks, small: small.longest, peer, held };
}

(window as any).__bench = { save };
document.title = "ready";
