// The small runner of the browser test scripts: named cases, checks, waits, Chromium's flags.
// ONLY=<text> runs just the cases whose name holds it.
export const ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
export const STEP = 15000;

export const failures = [];
export async function test(name, fn) {
  if (process.env.ONLY && !name.includes(process.env.ONLY)) return;
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}: ${e?.stack ?? e}`);
  }
}
export function check(cond, what) {
  if (!cond) throw new Error(what);
}

// Polls a predicate (plain or async) every 50 ms until it holds or `ms` pass.
export async function waitFor(pred, what, ms = STEP) {
  const end = Date.now() + ms;
  while (!(await pred())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
export const until = (pred, what) => waitFor(pred, what);

// Ends the script: exit code 1 when a case failed.
export function finish() {
  if (failures.length) {
    console.log(`${failures.length} failed: ${failures.join("; ")}`);
    process.exit(1);
  }
  console.log("all browser tests passed");
}
