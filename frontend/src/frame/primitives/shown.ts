// Work repeated while the page is shown: a hidden page (the window in the background, minimised
// or closed to the tray) wakes for none of it, and catches up once when it shows again.
type Visibility = Pick<Document, "visibilityState" | "addEventListener" | "removeEventListener">;

const pageDocument = (): Visibility | undefined => (typeof document === "undefined" ? undefined : document);

// Runs `run` every `ms` while `doc` is visible, and once at once when it becomes visible again;
// returns the stop. `ms` may be asked anew before each wait (a clock that draws when its shown
// minute turns, and not between).
export function everyWhileShown(run: () => void, ms: number | (() => number), doc: Visibility | undefined = pageDocument()): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const shown = () => !doc || doc.visibilityState === "visible";
  const wait = () => (typeof ms === "number" ? ms : Math.max(250, ms()));
  const turn = () => {
    run();
    timer = setTimeout(turn, wait());
  };
  const start = () => (timer ??= setTimeout(turn, wait()));
  const stop = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const changed = () => {
    if (!shown()) return stop();
    if (timer) return;
    run();
    start();
  };
  if (shown()) start();
  doc?.addEventListener("visibilitychange", changed);
  return () => {
    stop();
    doc?.removeEventListener("visibilitychange", changed);
  };
}
