// The screen tour's handshake with the window test: the test takes its screenshot of a screen,
// then presses a key the tour alone listens for, and the tour moves on at once. The key alternates
// with the screen's place in the tour, so an acknowledgement that comes late, meant for the screen
// before, never releases this one before its screenshot. A test that never acknowledges gets each
// screen held for `ACK_WITHIN_MS`.
export const ACK_KEYS = ["Pause", "Cancel"] as const;
export const ACK_WITHIN_MS = 300_000;

export type Release = "acknowledged" | "unacknowledged";

export function ackKey(index: number): string {
  return ACK_KEYS[index % ACK_KEYS.length];
}

export function screenAck() {
  let waiting: { key: string; done: (how: Release) => void } | null = null;
  let touring = false;
  return {
    // once the tour has begun, its keys are the handshake's: the page's own handlers never see them
    owns: (key: string) => touring && (ACK_KEYS as readonly string[]).includes(key),
    // held until the key of screen `index` comes, or the bound has passed
    hold(index: number, ms = ACK_WITHIN_MS): Promise<Release> {
      touring = true;
      return new Promise((resolve) => {
        const done = (how: Release) => {
          clearTimeout(bound);
          waiting = null;
          resolve(how);
        };
        const bound = setTimeout(() => done("unacknowledged"), ms);
        waiting = { key: ackKey(index), done };
      });
    },
    // a key pressed: releases the screen held when it is that screen's
    press(key: string): void {
      if (waiting && key === waiting.key) waiting.done("acknowledged");
    },
  };
}
