import { availableParallelism, loadavg } from "node:os";

// How much slower this machine is now than a quiet one, for the deadlines of the browser tests and
// of Vitest: TOLVENAR_TEST_SLOWDOWN when set, else a fixed piece of work timed against what it
// takes on a quiet machine, or the load per core if that is more. Waits scale by it, so a busy
// machine meets longer deadlines and a quiet one still fails fast on a fault.
const QUIET_PROBE_MS = 12;
function spin(n) {
  let h = 0;
  for (let i = 0; i < n; i++) h = (Math.imul(h, 31) + i) | 0;
  return h;
}
function probe() {
  spin(2e6); // past the compiler's warm-up
  const times = [];
  for (let round = 0; round < 7; round++) {
    const t0 = performance.now();
    spin(1e7);
    times.push(performance.now() - t0);
  }
  return times.sort((a, b) => a - b)[3];
}
const SET = Number(process.env.TOLVENAR_TEST_SLOWDOWN);
export const slowdownSet = SET > 0;
// The probe tells a slower processor; the last minute's load per core tells a busy one between
// the probe's short moments.
const busy = () => loadavg()[0] / availableParallelism();
export const measured = () => (slowdownSet ? SET : Math.min(6, Math.max(1, probe() / QUIET_PROBE_MS, busy())));
export const SLOWDOWN = measured();
