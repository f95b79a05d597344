// The test mode's kill drill (a state carrying `e2eKill`): the page reports which numbered
// records it found, then keeps adding records, each reported "[e2e] acked N" once its flush has
// resolved, while the test kills the process at random moments.
import { platform } from "../frame/platform";
import { store } from "./store";
import { extent } from "../frame/lists";

const report = (line: string) => console.info(`[e2e] ${line}`);

export const killDrill = () => !!store.getState().e2eKill;

function numbers(): number[] {
  return store
    .getState()
    .tasks.map((t) => /^k-(\d+)$/.exec(t.id)?.[1])
    .filter((x): x is string => !!x)
    .map(Number);
}

export function reportRecords(): void {
  report(`records ${numbers().join(",")}`);
}

export async function run(): Promise<void> {
  // snapshots made visible, so the test can kill in the middle of one
  const snapshot = platform.journal.snapshot;
  platform.journal.snapshot = async (chunks, seq) => {
    report(`snapshot begin ${seq}`);
    await snapshot(chunks, seq);
    report(`snapshot end ${seq}`);
  };
  let n = Math.max(0, extent(numbers())?.[1] ?? 0);
  // "leicht": small records only, so no compaction comes round (the damage drill's journal)
  const filler = store.getState().e2eKill === "leicht" ? "" : "x".repeat(100_000);
  for (;;) {
    n += 1;
    const id = `k-${n}`;
    // a large member too, so compaction comes round every few seconds
    store.mutate(`Datensatz ${n}`, (d) => {
      d.tasks.push({ id, title: id });
      d.e2eBlob = `${n}${filler}`;
    });
    await store.flush();
    report(`acked ${n}`);
    await new Promise((r) => setTimeout(r, 30));
  }
}
