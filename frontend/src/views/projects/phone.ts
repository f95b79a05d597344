// Phone layout: a viewport at most 760 pixels wide with a coarse pointer.
import { useSyncExternalStore } from "react";

const QUERY = "(max-width: 760px) and (pointer: coarse)";
const media = () => (typeof matchMedia === "function" ? matchMedia(QUERY) : null);

export function usePhone(): boolean {
  return useSyncExternalStore(
    (cb) => {
      const m = media();
      m?.addEventListener("change", cb);
      return () => m?.removeEventListener("change", cb);
    },
    () => media()?.matches ?? false,
  );
}
