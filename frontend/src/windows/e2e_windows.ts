// The test mode's window drill (a state carrying `e2eWindows`): the main window opens the two
// project windows it names at their placements; each project window adds a task of its own; every
// window reports which drill tasks it holds; the main window then reports the window under each
// given screen point and, for the quit drills, turns background mode on (and, to cancel the close,
// keeps its window). Each report is one console line "[e2e] …".
import { invoke } from "../frame/bridge";
import { platform } from "../frame/platform";
import { getState, mutate, onStateChange } from "../state/store";

interface Drill {
  plan?: "coord" | "quit" | "cancel";
  windows?: { id: string; title: string; geometry: unknown }[];
  points?: [number, number][];
}

const report = (line: string) => console.info(`[e2e] ${line}`);
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

const drillTasks = () =>
  getState()
    .tasks.map((t) => t.id)
    .filter((id) => id.startsWith("e2e-"))
    .sort()
    .join(",");

function reportSeen(label: string): void {
  let last = "";
  const tell = () => {
    const now = drillTasks();
    if (now !== last) report(`sees ${label} ${(last = now) || "-"}`);
  };
  tell();
  onStateChange(() => tell());
}

export const windowDrill = (): Drill | null => (getState().e2eWindows as Drill | undefined) ?? null;

export async function runInMain(d: Drill): Promise<void> {
  reportSeen("main");
  for (const w of d.windows ?? []) {
    const label = await invoke("fenster_oeffnen", { ort: { kind: "project", id: w.id }, title: w.title, hash: "", geometry: w.geometry, at: null });
    report(`opened ${label}`);
  }
  const want = (d.windows ?? []).map((w) => `e2e-${w.id}`).sort().join(",");
  while (drillTasks() !== want) await sleep(100);
  await sleep(1500);
  for (const [x, y] of d.points ?? []) report(`unter ${x},${y} ${JSON.stringify(await invoke("fenster_unter", { x, y }))}`);
  if (d.plan === "quit" || d.plan === "cancel") {
    await platform.background?.set(true, false);
    if (d.plan === "cancel") platform.window?.onCloseRequested(() => true);
    report(`tray ${d.plan}`);
  }
  report("drill ready");
}

export function runInWindow(label: string, owner: string): void {
  reportSeen(label);
  mutate("Prüfaufgabe", (s) => void s.tasks.push({ id: `e2e-${owner}`, title: `aus ${label}` }));
}
