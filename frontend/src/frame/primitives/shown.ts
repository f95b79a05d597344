// Work repeated while the page is shown: a hidden page (the window in the background, minimised
// or closed to the tray) wakes for none of it, and catches up once when it shows again.
type Visibility = Pick<Document, "visibilityState" | "addEventListener" | "removeEventListener">;

const pageDocument = (): Visibility | undefined => (typeof document === "undefined" ? undefined : document);

// Runs `run` every `ms` while `doc` is visible, and once at once when it becomes visible again;
// returns the stop.
export function everyWhileShown(run: () => void, ms: number, doc: Visibility | undefined = pageDocument()): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const shown = () => !doc || doc.visibilityState === "visible";
  const start = () => (timer ??= setInterval(run, ms));
  const stop = () => {
    if (timer) clearInterval(timer);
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
