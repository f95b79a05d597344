// A 10 ms timer of the page for the test mode's probes: its longest gap, and the gaps past 20 ms as
// moments of the wall clock (milliseconds since the epoch), which a driver holds against the page
// thread's processor time as the kernel accounts it.
export function timerBeat(): { gap: () => number; gaps: () => [number, number][]; stop: () => void } {
  let gap = 0;
  let last = performance.now();
  let stopped = false;
  const gaps: [number, number][] = [];
  // a hidden page's timers are held to about one a second: there the beat is a message the page
  // sends itself, which is not held back
  const channel = new MessageChannel();
  const next = () => {
    if (stopped) return;
    if (document.visibilityState === "hidden") channel.port2.postMessage(null);
    else setTimeout(tick, 10);
  };
  const tick = () => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    if (now - last > 20) {
      gaps.push([Math.round(performance.timeOrigin + last), Math.round(performance.timeOrigin + now)]);
      // the longest ones are what counts
      if (gaps.length > 400) gaps.sort((a, b) => b[1] - b[0] - (a[1] - a[0])).splice(200);
    }
    last = now;
    next();
  };
  channel.port1.onmessage = tick;
  next();
  return {
    gap: () => Math.round(gap),
    gaps: () => gaps.slice(),
    stop: () => {
      stopped = true;
      channel.port1.close();
    },
  };
}
