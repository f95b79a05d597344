import { afterEach, describe, expect, it, vi } from "vitest";
import { ACK_WITHIN_MS, ackKey, screenAck } from "./screen_ack";

afterEach(() => vi.useRealTimers());

// What a held screen does with the keys pressed while it is held.
async function held(index: number, keys: string[]): Promise<string> {
  vi.useFakeTimers();
  const ack = screenAck();
  let how = "held";
  void ack.hold(index).then((h) => (how = h));
  for (const k of keys) ack.press(k);
  await vi.advanceTimersByTimeAsync(ACK_WITHIN_MS - 1);
  return how;
}

describe("the screen tour's handshake", () => {
  it.each([
    ["its own key", 4, [ackKey(4)], "acknowledged"],
    ["its own key on an odd screen", 5, [ackKey(5)], "acknowledged"],
    ["the screen before's late key", 5, [ackKey(4)], "held"],
    ["the late key, then its own", 5, [ackKey(4), ackKey(5)], "acknowledged"],
    ["another key", 4, ["Enter", "Escape", "p"], "held"],
  ])("%s", async (_what, index, keys, expected) => {
    expect(await held(index, keys)).toBe(expected);
  });

  it("ignores a key pressed before the screen is held", async () => {
    vi.useFakeTimers();
    const ack = screenAck();
    ack.press(ackKey(0));
    let how = "held";
    void ack.hold(0).then((h) => (how = h));
    await vi.advanceTimersByTimeAsync(1000);
    expect(how).toBe("held");
  });

  it("lets a screen go without its key after the bound, and the next waits for its own", async () => {
    vi.useFakeTimers();
    const ack = screenAck();
    const first = ack.hold(0);
    await vi.advanceTimersByTimeAsync(ACK_WITHIN_MS);
    expect(await first).toBe("unacknowledged");
    let how = "held";
    void ack.hold(1).then((h) => (how = h));
    ack.press(ackKey(0));
    await vi.advanceTimersByTimeAsync(10);
    expect(how).toBe("held");
    ack.press(ackKey(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(how).toBe("acknowledged");
  });

  it("keeps its keys from the page only once the tour has begun", () => {
    vi.useFakeTimers();
    const ack = screenAck();
    expect(ack.owns(ackKey(0))).toBe(false);
    void ack.hold(0);
    expect([ack.owns(ackKey(0)), ack.owns(ackKey(1)), ack.owns("Enter")]).toEqual([true, true, false]);
  });
});
