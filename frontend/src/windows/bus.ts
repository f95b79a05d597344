// The road between the windows' pages: events through the shell, to one window by label or to
// all. The shell hands an event only to the windows it is addressed to.
import { emit, emitTo, listen, shellInfo } from "../frame/bridge";

export type Handler = (payload: any) => void;

export interface WindowBus {
  readonly label: string;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  emitAll(event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: Handler): Promise<() => void>;
}

export const ev = (name: string) => `tn-fenster:${name}`;

export function desktopBus(): WindowBus {
  return {
    label: shellInfo()?.label ?? "main",
    emitTo: (label, event, payload) => emitTo(label, event, payload),
    emitAll: (event, payload) => emit(event, payload),
    listen: (event, handler) => listen(event, handler),
  };
}

export interface History {
  canUndo: boolean;
  canRedo: boolean;
  undoLabel: string | null;
}

export type LogFn = (level: "info" | "warn" | "error", area: string, text: string) => void;

// An error as its text alone: log lines name what went wrong, not where.
export const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));
