// A 10 ms timer of the page for the test mode's probes: its longest gap, and the gaps past 20 ms as
// moments of the wall clock (milliseconds since the epoch), which a driver holds against the page
// thread's processor time as the kernel accounts it.
export function timerBeat(): { gap: () => number; gaps: () => [number, number][]; stop: () => void } {
  let gap = 0;
  let last = performance.now();
  const gaps: [number, number][] = [];
  const beat = setInterval(() => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    if (now - last > 20) {
      gaps.push([Math.round(performance.timeOrigin + last), Math.round(performance.timeOrigin + now)]);
      // the longest ones are what counts
      if (gaps.length > 400) gaps.sort((a, b) => b[1] - b[0] - (a[1] - a[0])).splice(200);
    }
    last = now;
  }, 10);
  return { gap: () => Math.round(gap), gaps: () => gaps.slice(), stop: () => clearInterval(beat) };
}
