// The workspace state store. Until its full form lands it carries an empty state on the frame's
// observable primitive: how it was loaded, whether it may be saved, and the hydration promise.
import { createStore } from "../frame/primitives/store";

export type LoadResult =
  | { kind: "loaded"; chunks: (Uint8Array | string)[]; journal: string[] }
  | { kind: "none" }
  // A load that failed is kept apart from "nothing stored": starting fresh would save an empty
  // or sample state over what is stored.
  | { kind: "failed"; error: string };

export interface AppState {
  mode: "empty" | "loaded" | "failed";
  signedIn: boolean;
  ready: boolean;
  canSave: boolean;
  projects: { id: string; name: string }[];
  company: { name: string } | null;
  me: { name: string; email: string } | null;
}

export const stateStore = createStore<AppState>({
  mode: "empty",
  signedIn: false,
  ready: false,
  canSave: false,
  projects: [],
  company: null,
  me: null,
});

let hydrated!: () => void;
const hydration = new Promise<void>((r) => (hydrated = r));
export const whenHydrated = () => hydration;

export function hydrate(load: LoadResult): void {
  stateStore.set((s) => ({
    ...s,
    mode: load.kind === "failed" ? "failed" : load.kind === "loaded" ? "loaded" : "empty",
    canSave: load.kind !== "failed",
    ready: true,
  }));
  hydrated();
}

export const getState = () => stateStore.get();
export async function flush(): Promise<void> {}
