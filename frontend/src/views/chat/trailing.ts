// A write made a moment after the last change, and at once when the component goes (a channel
// switch remounts the composer): a draft typed just before the switch is kept all the same.
import { useEffect, useRef } from "react";

export function useTrailingWrite(write: () => void, ms: number, deps: readonly unknown[]): void {
  const pending = useRef<(() => void) | null>(null);
  useEffect(() => {
    const run = () => {
      pending.current = null;
      write();
    };
    pending.current = run;
    const h = setTimeout(run, ms);
    return () => clearTimeout(h);
  }, deps);
  useEffect(() => () => pending.current?.(), []);
}
