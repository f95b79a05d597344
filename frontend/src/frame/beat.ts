// A 10 ms timer of the page for the test mode's probes: the longest it waited between two beats
// is how long the page's thread was held meanwhile (with what the machine adds).
export function timerBeat(): { gap: () => number; stop: () => void } {
  let gap = 0;
  let last = performance.now();
  const beat = setInterval(() => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
  }, 10);
  return { gap: () => Math.round(gap), stop: () => clearInterval(beat) };
}
