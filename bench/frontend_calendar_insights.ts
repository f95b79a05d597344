// The company insights page over a year of segments (40 people, about 100,000 segments): totals,
// groups by project and by person and the working-time days, cold and after idle warming,
// against one reduce over the same array in the same run; the ratio is printed.
import { groupsOf, totalsOf } from "../frontend/src/model/time/insights";
import { segmentsIn, type Activity } from "../frontend/src/model/time/records";
import { warmTimeFigures } from "../frontend/src/model/time/warm";
import { emptyState, type AppState } from "../frontend/src/state/store";

let seed = 4711;
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;

function generate(): AppState {
  const s = emptyState();
  s.people = Array.from({ length: 40 }, (_, i) => ({ id: `u${i}`, name: `Person ${i}`, title: i % 3 ? "Planer" : "Techniker" }));
  s.doraduza = Array.from({ length: 300 }, (_, i) => ({ id: `p${i}`, name: `Projekt ${i}`, number: `26-${i}`, ...(i % 7 === 0 ? { budget: { billable: false } } : {}) }));
  s.setup = {
    billing: {
      serviceTypes: [{ id: "s1", name: "Planung", billable: true }, { id: "s2", name: "Intern", billable: false }],
      rates: [
        { id: "r1", kind: "sell", amount: 90, validFrom: "2025-01-01" },
        { id: "r2", kind: "sell", amount: 110, validFrom: "2025-06-01", role: "Planer" },
        { id: "r3", kind: "sell", amount: 130, validFrom: "2025-01-01", projectId: "p3" },
        { id: "r4", kind: "cost", amount: 55, validFrom: "2025-01-01" },
      ],
      costCenters: [],
      defaultBillable: true,
    },
  };
  const acts: Activity[] = [];
  const start = new Date(2026, 0, 1).getTime();
  for (let day = 0; day < 365; day++)
    for (let p = 0; p < 40; p++) {
      if (day % 7 >= 5) continue;
      for (let k = 0; k < 10 && acts.length < 100_000; k++) {
        const from = start + day * 86_400_000 + (7 + k) * 3_600_000;
        acts.push({ id: `a${acts.length}`, userId: `u${p}`, projectId: rnd() < 0.05 ? "" : `p${Math.floor(rnd() * 300)}`, start: new Date(from).toISOString(), end: new Date(from + 45 * 60_000).toISOString(), ...(rnd() < 0.3 ? { serviceTypeId: rnd() < 0.5 ? "s1" : "s2" } : {}) });
      }
    }
  s.activities = acts as never;
  return s;
}

function best(runs: number, fn: () => unknown): number {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

const s = generate();
const from = new Date(2026, 0, 1);
const to = new Date(2027, 0, 1);
const now = new Date(2027, 0, 2);
const page = () => {
  const seg = segmentsIn(s, from, to);
  return [totalsOf(s, seg, now), groupsOf(s, seg, "project", now).length, groupsOf(s, seg, "person", now).length];
};
const list = s.activities as unknown as Activity[];
const plain = () => list.reduce((n, a) => n + (Date.parse(a.end!) - Date.parse(a.start)), 0);

const cold = best(1, page);
await warmTimeFigures(s, (cb) => setImmediate(cb));
const warm = best(5, page);
const base = best(5, plain);
console.log(`segments: ${list.length}`);
console.log(`insights page cold: ${cold.toFixed(1)} ms`);
console.log(`insights page warmed: ${warm.toFixed(1)} ms`);
console.log(`plain reduce: ${base.toFixed(1)} ms`);
console.log(`ratio (warmed page / reduce): ${(warm / base).toFixed(2)}x (at most 5x)`);
