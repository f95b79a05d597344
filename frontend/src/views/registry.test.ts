import { describe, expect, it } from "vitest";

import { awaitView, loadedView, loadView, registerView } from "./registry";

const View = () => null;
let n = 0;
// a tab whose module comes when the test says
function probe() {
  const tab = `probe-${n++}`;
  let settle!: (ok: boolean) => void;
  registerView(tab, () => new Promise((res, rej) => (settle = (ok) => (ok ? res({ default: View }) : rej(new Error("weg"))))));
  return { tab, settle: (ok: boolean) => settle(ok) };
}
const turns = () => new Promise((r) => setTimeout(r, 0));

describe("a view slot drawn before its module came", () => {
  it.each([
    // the preload ends between the slot's drawing and its effect
    { name: "came in between", ok: true, before: true, cancel: false, arrived: 1, failed: 0 },
    { name: "comes later", ok: true, before: false, cancel: false, arrived: 1, failed: 0 },
    { name: "fails later", ok: false, before: false, cancel: false, arrived: 0, failed: 1 },
    { name: "comes after the slot went", ok: true, before: false, cancel: true, arrived: 0, failed: 0 },
  ])("$name", async ({ ok, before, cancel, arrived, failed }) => {
    const { tab, settle } = probe();
    void loadView(tab)?.catch(() => undefined);
    const drawn = loadedView(tab);
    expect(drawn).toBeNull();
    if (before) {
      settle(ok);
      await turns();
    }
    const seen = { arrived: 0, failed: 0 };
    const stop = awaitView(tab, drawn, () => seen.arrived++, () => seen.failed++);
    if (cancel) stop();
    if (!before) settle(ok);
    await turns();
    expect(seen).toEqual({ arrived, failed });
  });
});
