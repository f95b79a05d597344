// The small runner of the browser test scripts: named cases, checks, waits, Chromium's flags.
export const ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
export const STEP = 15000;

export const failures = [];
export async function test(name, fn) {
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

// Waits for a predicate (plain or async) for at most one step.
export async function until(pred, what) {
  const end = Date.now() + STEP;
  while (!(await pred())) {
    if (Date.now() > end) throw new Error(what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
