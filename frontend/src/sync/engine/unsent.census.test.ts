// Every change of the state the capture does not send, found in the sources: each says why it need
// not go out. What the app decides on its own is named to `decide` (or made with `mutate`) and
// goes out like the person's change; a new unsent change fails here until it is placed.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "../..");

// file → the trimmed source line of the call → why its change stays at home
const UNSENT: Record<string, Record<string, string>> = {
  "model/files/sync.ts": {
    "store.applyExternal((d, decide) => {": "this computer's record: named to decide, so the personal document carries it",
    "store.applyExternal((d) => void (d.files = list));": "a disk listing or the watcher's report: what the disk holds",
    "store.applyExternal((d) => void (d.files = now));": "nodes the disk no longer has: what the disk holds",
    "if (next) store.applyExternal((d) => void (d.files = next));": "the native side's answer to a file operation: done on disk already",
    "store.applyExternal((d) => {": "the name the native side saved a file under: done on disk already",
  },
  "model/time/readback.ts": {
    'c.apply((d) => dropTimeLinks(d, d.me), translate("tm.cal.gone", { name: String(cal.name ?? translate("tm.cal.name")) }));': "the calendar is gone in Outlook: nothing left to tell it",
    "c.apply((d, decide) => void applyTimeCalendar(d, read.items, { from, pending, gone, decide, removals: read.full && !read.broken, ctx: { now: new Date(now), me: d.me, uid: (p) => `${p}-${now.toString(36)}${Math.random().toString(36).slice(2, 6)}` } }));":
      "what Outlook holds; stretched and new working time and clipped activities are named to decide",
  },
  "signin/index.ts": {
    "d.store.applyExternal((x) => void (x.signedIn = true));": "the local sign-in mark: no service holds it",
    'export const signOutOf = (s: Pick<StateStore, "applyExternal">) => s.applyExternal((d) => void (d.signedIn = false));': "the local sign-in mark: no service holds it",
  },
  "signin/microsoft/road.ts": {
    "store.applyExternal((d) => {": "the signed-in account's own person: what Microsoft 365 says of it",
  },
  "sync/engine/run.ts": {
    "hooks.applyChange((d) => {": "what Microsoft 365 answered to a sent operation (ids, versions)",
  },
  "sync/engine/sync.ts": {
    "applyChange: (change) => store.applyExternal(change as Recipe),": "what Microsoft 365 answered to a sent operation (ids, versions)",
    "syncLog: (op, text) => store.applyExternal((d) => pushSyncEntry(d as AppState, op, text, now())),": "the engine's own log: kept on this computer",
    "mark: (op, text) => store.applyExternal((d) => markRecord(d as AppState, op, text, now())),": "a conflict mark on a record: kept on this computer",
    "store.applyExternal((d) => void (dropped = dropSynced(d as AppState, queued, snap)));": "a rebuild drops what the new read replaces: Microsoft 365 holds it",
    "applyExternal: store.applyExternal,": "the merge of a pull: what Microsoft 365 holds; its own follow-ups (renamed folders, attachments) are queued by name",
    "store.applyExternal((d, decide) => void recipe(d as AppState, decide));": "the steps after a pull: what they read; what they decide is named to decide",
  },
  "sync/engine/merge.ts": {
    "hooks.applyExternal((d) => void (done = work(d as AppState, pending, () => performance.now() - t0 >= sliceMs)));": "a slice of the pull's mails and plans: what Microsoft 365 holds",
    "hooks.applyExternal((d) => void (step(d as AppState, pending), ran++));": "a step of the pull's merge: what Microsoft 365 holds",
  },
  "state/store.ts": {
    'if (base) change("", base, { quiet: true }, "external");': "the part of a change from outside that it did not decide",
    'change("", next, { quiet: true }, "external");': "a change from outside that decided nothing",
    'if (c.kind === "external") change("", next, { quiet: true }, "external");': "another window's change from outside: that window's pass told what it decided",
    'commit(state, "remote", true, false);': "the leading window's state in a project window: the leading window sends",
    'commit(state, "reset", false, false);': "a state loaded or replaced whole: nothing in it is new",
  },
};

// calls that change the state past the capture: a change from outside, an executor's answer, a
// pass step's change, and the store's own commits that are not the person's
const CALL = /\b(applyExternal|applyChange)\s*\(|applyExternal:\s*store\.|\bc\.apply\(|\b(change|commit)\([^;]*"(external|remote|reset)"/;
const DEFINITION = /^(export )?(async )?function |^\s*(applyExternal|applyChange)\s*\(.*\):\s*void;$/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return e.name === "test" ? [] : sources(p);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [p] : [];
  });
}

describe("changes the capture does not send", () => {
  const found = new Map<string, Set<string>>();
  for (const file of sources(SRC)) {
    const rel = relative(SRC, file);
    for (const line of readFileSync(file, "utf8").split("\n")) {
      const text = line.trim();
      if (!CALL.test(text) || DEFINITION.test(text) || text.startsWith("//")) continue;
      (found.get(rel) ?? found.set(rel, new Set()).get(rel)!).add(text);
    }
  }

  it("each one found is listed with its reason", () => {
    const unlisted = [...found].flatMap(([file, lines]) => [...lines].filter((l) => !UNSENT[file]?.[l]).map((l) => `${file}: ${l}`));
    expect(unlisted).toEqual([]);
  });

  it("each one listed is still there", () => {
    const stale = Object.entries(UNSENT).flatMap(([file, lines]) => Object.keys(lines).filter((l) => !found.get(file)?.has(l)).map((l) => `${file}: ${l}`));
    expect(stale).toEqual([]);
  });
});
