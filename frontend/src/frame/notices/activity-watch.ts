// Turns the native index and content-index state into activities (desktop main window).
import { listen } from "../bridge";
import { logInfo } from "../log";
import { platform } from "../platform";
import { translate as t } from "../texts/texte";
import { interruptedActivities, startActivity, type ActivityHandle } from "./hinweise";

interface FulltextStatus {
  enabled?: boolean;
  pending?: number;
  ocrPending?: number;
  running?: boolean;
  paused?: string | null;
  done?: number;
  error?: string | null;
}
interface RootStatus {
  rootId: string;
  path: string;
  building?: boolean;
  files?: number;
}

const lastPart = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;
const inside = (child: string, parent: string) => child !== parent && child.startsWith(parent.replace(/[\\/]+$/, "") + "/");

export function startActivityWatch(): () => void {
  const idx = platform.files?.index;
  if (!idx) return () => undefined;
  const gone = interruptedActivities();
  if (gone.length) logInfo("aktivitaet", `beim letzten Beenden unterbrochen: ${gone.map((g) => g.key).join(", ")}`);
  let fulltext: ActivityHandle | null = null;
  let maxPending = 0;
  const roots = new Map<string, ActivityHandle>();
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  const offs: (() => void)[] = [];

  const read = async () => {
    if (stopped) return;
    let anyRunning = false;
    try {
      const ft = (await idx.fulltextStatus()) as FulltextStatus;
      const pending = (ft.pending ?? 0) + (ft.ocrPending ?? 0);
      if (ft.enabled && pending > 0 && (ft.running || ft.paused)) {
        anyRunning = true;
        maxPending = Math.max(maxPending, pending);
        fulltext ??= startActivity({ key: "fulltext", kind: "fulltext", showAfter: 5000, stallMs: 600000, logArea: "volltext" });
        fulltext.progress(maxPending - pending, maxPending);
        fulltext.wait(ft.paused ? t(`activity.paused.${ft.paused}`) : undefined);
      } else if (fulltext) {
        if (ft.error && pending === 0) fulltext.fail(new Error(ft.error));
        else fulltext.done();
        fulltext = null;
        maxPending = 0;
      }
      const st = (await idx.status()) as { roots?: RootStatus[] } | RootStatus[];
      const list = Array.isArray(st) ? st : (st.roots ?? []);
      const building = list.filter((r) => r.building);
      const top = building.filter((r) => !building.some((o) => inside(r.path, o.path)));
      for (const r of top) {
        anyRunning = true;
        const files = building.filter((o) => o === r || inside(o.path, r.path)).reduce((n, o) => n + (o.files ?? 0), 0);
        let h = roots.get(r.rootId);
        if (!h) {
          h = startActivity({ key: `index:${r.rootId}`, kind: "index", scope: lastPart(r.path), showAfter: 3000, stallMs: 300000, logArea: "index" });
          roots.set(r.rootId, h);
        }
        h.progress(files);
        h.note(t("common.files2", { count: files }));
      }
      for (const [id, h] of roots) {
        if (!top.some((r) => r.rootId === id)) {
          h.done();
          roots.delete(id);
        }
      }
    } catch {
      // the next event or poll reads again
    }
    if (anyRunning && !poll) poll = setInterval(() => void read(), 3000);
    if (!anyRunning && poll) {
      clearInterval(poll);
      poll = null;
    }
  };
  const soon = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void read(), 1500);
  };
  void listen("files-index", soon).then((u) => offs.push(u), () => undefined);
  void listen("files-fulltext", soon).then((u) => offs.push(u), () => undefined);
  void read();
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    if (poll) clearInterval(poll);
    for (const o of offs) o();
    fulltext?.cancelled();
    for (const h of roots.values()) h.cancelled();
  };
}
