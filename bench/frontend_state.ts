// The state store on a generated 50 MB state, against the plain baseline of the same run:
// snapshot text and UTF-8 encoding against JSON.stringify + TextEncoder, the first screen
// (envelope and 400 replayed entries) and full hydration against JSON.parse of the whole, and the
// save of one changed task (diff and journal entry).
import { encodeChunks } from "../frontend/src/frame/platform";
import { snapshotChunks, slicer } from "../frontend/src/state/snapshot";
import { createStateStore, emptyState, type AppState, type Persistence } from "../frontend/src/state/store";

const words = "Vermessung Grenzpunkt Lageplan Bauantrag Übergabe Prüfung Flurstück Nachtrag Gebäude Höhe".split(" ");
let seed = 1507;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const text = (n: number) => Array.from({ length: n }, () => words[Math.floor(rnd() * words.length)]).join(" ");

function generate(): AppState {
  const s = emptyState();
  s.doraduza = Array.from({ length: 300 }, (_, i) => ({ id: `p-${i}`, name: text(3), number: `2026-${i}` }));
  s.tasks = Array.from({ length: 6000 }, (_, i) => ({ id: `t-${i}`, title: text(5), projectId: `p-${i % 300}`, done: i % 3 === 0, notes: text(20) }));
  s.mails = Array.from({ length: 65000 }, (_, i) => ({ id: `m-${i}`, subject: text(6), from: "a@b.de", preview: text(40), at: 1760000000000 + i, projectId: `p-${i % 300}` }));
  s.files = Array.from({ length: 40000 }, (_, i) => ({ id: `f-${i}`, name: `${text(2)}.pdf`, rel: `Projekte/${i % 300}/${text(2)}`, size: i * 17 }));
  s.events = Array.from({ length: 20000 }, (_, i) => ({ id: `e-${i}`, title: text(4), start: 1760000000000 + i * 3600000, location: text(3) }));
  s.work = Array.from({ length: 60000 }, (_, i) => ({ id: `w-${i}`, taskId: `t-${i % 6000}`, from: i, to: i + 3600, note: text(4) }));
  return s;
}

const none = async () => undefined;
const memory = (): Persistence => ({ kind: "desktop", saveState: none, journal: { load: async () => [], append: none, snapshot: none } });

async function best(runs: number, fn: () => Promise<unknown> | unknown): Promise<number> {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}
const line = (name: string, ours: number, base: number) =>
  console.log(`${name.padEnd(34)} ${ours.toFixed(1).padStart(8)} ms   baseline ${base.toFixed(1).padStart(8)} ms   ratio ${(ours / base).toFixed(2)}`);

const state = generate();
const whole = JSON.stringify(state);
console.log(`state: ${(whole.length / 1e6).toFixed(1)} M characters, ${(new TextEncoder().encode(whole).length / 1e6).toFixed(1)} MB`);
const meta = { mode: "demo" as const, known: [], seq: 0, digest: { v: 1 } };

const snapBase = await best(3, () => new TextEncoder().encode(JSON.stringify(state)));
let chunks: string[] = [];
const snapOurs = await best(3, async () => {
  chunks = await snapshotChunks(state, meta, slicer());
  await encodeChunks(chunks);
});
line("snapshot text + UTF-8", snapOurs, snapBase);

const bytes = new TextEncoder().encode(chunks.join(""));
const wholeBytes = new TextEncoder().encode(whole);
const journal = Array.from({ length: 400 }, (_, i) =>
  JSON.stringify({ seq: i + 1, patches: [{ op: "set", path: ["tasks", { id: `t-${i * 7}`, i: i * 7 }, "title"], value: `geändert ${i}` }] }),
);
const parseBase = await best(3, () => JSON.parse(new TextDecoder().decode(wholeBytes)));
let store = createStateStore();
const firstScreen = await best(3, () => {
  store = createStateStore();
  store.startWith({ kind: "loaded", chunks: [bytes], journal }, memory());
});
line("first screen (envelope + 400)", firstScreen, parseBase);

const hydration = await best(3, async () => {
  store = createStateStore();
  store.startWith({ kind: "loaded", chunks: [bytes], journal }, memory());
  const done = store.whenHydrated();
  store.startHydration();
  await done;
});
line("full hydration", hydration, parseBase);

// one changed task: warm once (id sets), then the medians of 20 changes and their saves
let n = 0;
const change = () => store.mutate("Titel", (d) => void (d.tasks[100 + (n++ % 50)].title = `neu ${n}`));
change();
await store.flush();
const changes: number[] = [];
const saves: number[] = [];
for (let i = 0; i < 20; i++) {
  const t0 = performance.now();
  change();
  const t1 = performance.now();
  await store.flush();
  changes.push(t1 - t0);
  saves.push(performance.now() - t1);
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
console.log(`one-field save (diff + entry)      ${median(saves).toFixed(2).padStart(8)} ms   (median of 20; the change itself ${median(changes).toFixed(2)} ms)`);
process.exit(0);
