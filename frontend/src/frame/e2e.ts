// Self-checks of the test mode (app_info.e2e): each result is one console line "[e2e] …",
// which the end-to-end test reads from the shell's standard output.
import { invoke } from "./bridge";
import { saveLogBundle } from "./diagnostics";
import { runShellProbes } from "./e2e_shell";
import { platform, type AppInfo } from "./platform";
import { uiStore } from "./ui";
import { getState, store } from "../state/store";

function report(line: string): void {
  console.info(`[e2e] ${line}`);
}

// `checks` false: a start for a screenshot, which reads none of them (a 70 MB download, a reload's
// events and 1,300 timed calls took each such start's processors for seconds).
export async function runE2eProbes(info: AppInfo, crashNote: string | null, checks = true): Promise<void> {
  report(`info ${JSON.stringify(info)}`);
  report(`crash-take ${JSON.stringify(crashNote)}`);
  report(`visibility ${document.visibilityState}`);
  if (!checks) return report("ready");
  // Answered once the credential store has answered the start's probe, which the window does not wait for.
  void invoke<{ persistent: boolean }>("graph_auth_get_config").then(
    (c) => report(`token-store ${c.persistent ? "kept" : "memory"}`),
    (e: Error) => report(`token-store-failed ${e.message}`),
  );
  document.addEventListener("visibilitychange", () => report(`visibility ${document.visibilityState}`));
  document.addEventListener("securitypolicyviolation", (e) =>
    report(`csp-violation ${e.violatedDirective} ${e.blockedURI}`),
  );
  await fetch("https://blocked.invalid/probe").catch(() => undefined);
  await invoke("plugin:window|set_size", { value: { width: 10, height: 10 } }).then(
    () => report("acl granted"),
    (e: Error) => report(`acl ${e.message}`),
  );
  await invoke("no_such_command").then(
    () => report("unknown answered"),
    (e: Error) => report(`unknown ${e.message}`),
  );
  await runShellProbes(report);
  report("ready");
}

// Which top-level screen is on show, for the end-to-end test's screenshots.
export function reportScreen(what: string): void {
  report(`screen ${what}`);
}

const rectOf = (el: Element | null) => {
  const r = el?.getBoundingClientRect();
  return r ? { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } : null;
};

// The folder a files view shows (its current crumb), for tests that send the next key only once
// the view is where the last one took it. The folder is the view's own, so it is read a few times
// a second for a while after each key or click; a page at rest is not woken for it.
export function reportFolders(): void {
  let last = "";
  let until = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const look = () => {
    timer = null;
    const at = document.querySelector(".crumb[aria-current=page]")?.textContent ?? "";
    if (at && at !== last) report(`files-at ${(last = at)}`);
    if (performance.now() < until) timer = setTimeout(look, 200);
  };
  const input = () => {
    until = performance.now() + 5000;
    timer ??= setTimeout(look, 200);
  };
  window.addEventListener("keydown", input, true);
  window.addEventListener("pointerdown", input, true);
  input();
}

// Every notice as it appears, for tests that wait on what the page tells the person.
export function reportToasts(): void {
  let seen = 0;
  const each = () => {
    for (const toast of uiStore.get().toasts) if (toast.id > seen) report(`toast ${toast.text}`);
    seen = Math.max(seen, ...uiStore.get().toasts.map((toast) => toast.id));
  };
  uiStore.subscribe(each);
  each();
}

// Where the keyboard's focus lands, for the window's keyboard walks: "[e2e] focus <json>" with the
// control's name, the modal it sits in ("-" for none), its outline and the background behind it,
// once the frame that shows it is drawn. The test judges whether the ring shows.
export function reportFocus(): void {
  document.addEventListener(
    "focusin",
    (e) => {
      const el = e.target as HTMLElement;
      requestAnimationFrame(() => {
        if (document.activeElement !== el) return;
        const cs = getComputedStyle(el);
        let behind = "";
        for (let p = el.parentElement; p && !behind; p = p.parentElement) {
          const c = getComputedStyle(p).backgroundColor;
          if (c && c !== "transparent" && !/rgba\(.*,\s*0(\.\d+)?\)$/.test(c)) behind = c;
        }
        const name = (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 40);
        const modal = el.closest("[aria-modal=true]")?.getAttribute("aria-label") ?? "-";
        report(`focus ${JSON.stringify({ name, modal, outline: `${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor}`, behind, rect: rectOf(el) })}`);
      });
    },
    true,
  );
}

// The names in each root's top folder as the page's state holds them, whenever they change (a
// state carrying `e2eRootNames`, the root ids), for tests that hold them against the disk.
export function reportRootNames(): void {
  const ids = getState().e2eRootNames;
  if (!Array.isArray(ids)) return;
  const last = new Map<string, string>();
  const each = () => {
    const files = (getState().files ?? []) as unknown as Array<{ rootId: string; parentId?: string | null; name: string }>;
    for (const id of ids as string[]) {
      const line = JSON.stringify(
        files
          .filter((f) => f.rootId === id && !f.parentId)
          .map((f) => f.name)
          .sort(),
      );
      if (last.get(id) === line) continue;
      last.set(id, line);
      report(`root-names ${id} ${line}`);
    }
  };
  store.subscribe(each);
  each();
}

// The next of the states a seeded state lists (`e2eNext`, each `{ mode, state }`), so that one start
// shows several first screens: written as the test's seeding writes a state, the page's own store
// kept from writing after it, the page's local storage emptied as a fresh start finds it, reloaded.
async function nextSeededState(): Promise<void> {
  const [next, ...rest] = (getState().e2eNext ?? []) as Array<{ mode: string; state: Record<string, unknown> }>;
  if (!next) return report("next-state none");
  await store.flush();
  const save = platform.saveState;
  platform.saveState = async () => undefined;
  platform.journal.append = async () => undefined;
  platform.journal.snapshot = async () => undefined;
  platform.journal.snapshotInPieces = async () => undefined;
  await save(JSON.stringify({ format: 1, mode: next.mode, state: { ...next.state, e2eNext: rest } }));
  localStorage.clear();
  sessionStorage.clear();
  location.reload();
}

// F3: the native picker asked for the downloads folder as My settings' button asks it; a folder
// taken gets a small download at once, so the test sees where saves go.
async function pickDownloads(): Promise<void> {
  const files = platform.files;
  try {
    const picked = await files?.pickDownloadsFolder();
    report(`downloads-pick ${JSON.stringify(picked ?? null)}`);
    if (picked) report(`downloads-saved ${JSON.stringify(await files!.saveDownload("e2e-wahl.txt", new TextEncoder().encode("gewählt")))}`);
  } catch (err) {
    report(`downloads-pick-refused ${err instanceof Error ? err.message : String(err)}`);
  }
}

// What the window test does to the page by key (Ctrl+Alt+Shift with): F3 chooses the downloads
// folder (above), F6 moves to the next seeded state, F7 reports the drafts
// among the mails (subject and text), F8 blocks the page's loop
// for 10 s (shortly after), F9 for good, F10 saves the log archive as the account menu does, F11
// reports where the title bar's empty part, the tab bar's window button and its tabs lie, beside
// the same symbol drawn as text.
export function installTestKeys(): void {
  window.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey && e.altKey && e.shiftKey)) return;
    if (e.key === "F3" && !e.repeat) void pickDownloads();
    if (e.key === "F6" && !e.repeat) void nextSeededState().catch((err: Error) => report(`next-state-failed ${err.message}`));
    if (e.key === "F7") {
      const mails = (getState().mails ?? []) as Array<{ isDraft?: boolean; subject?: string; body?: string }>;
      report(`drafts ${JSON.stringify(mails.filter((m) => m.isDraft).map((m) => [m.subject, m.body]))}`);
    }
    // after the key's own events are through, so that nothing waits on the page but the test's
    if (e.key === "F8")
      setTimeout(() => {
        report("stall");
        const end = performance.now() + 10_000;
        while (performance.now() < end) {
          // blocked on purpose
        }
        report("stall over");
      }, 300);
    if (e.key === "F9")
      setTimeout(() => {
        report("hang");
        // a call in the loop: an empty endless loop is dropped by the minifier
        while (performance.now() >= 0) {
          // blocked on purpose
        }
      }, 300);
    if (e.key === "F10") void saveLogBundle().then((r) => report(`logzip ${JSON.stringify(r)}`));
    if (e.key === "F11") {
      let probe = document.getElementById("e2e-glyph");
      if (!probe) {
        probe = document.createElement("span");
        probe.id = "e2e-glyph";
        probe.textContent = "\u29c9";
        probe.setAttribute("style", "position:fixed;left:40px;top:300px;font-size:18px;line-height:18px;z-index:9999");
        document.body.append(probe);
      }
      requestAnimationFrame(() =>
        report(
          `rects ${JSON.stringify({
            spacer: rectOf(document.querySelector(".titlebar > .spacer")),
            ownWindow: rectOf(document.querySelector("[data-testid=open-own-window]")),
            glyph: rectOf(probe),
            main: rectOf(document.querySelector(".main-area, main")),
            tabs: Object.fromEntries([...document.querySelectorAll("[data-testid^=tab-]")].map((el) => [el.getAttribute("data-testid")!.slice(4), rectOf(el)])),
            view: { w: window.innerWidth, h: window.innerHeight },
          })}`,
        ),
      );
    }
  });
}

// What shows a tab's content drawn: its rows, or the view itself where it has none.
const TAB_ROWS: Record<string, string> = {
  files: ".file-row",
  mail: "[data-testid=mail-row], [data-testid=mail-card]",
  tasks: "[data-testid=task-card], [data-testid=task-row]",
  calendar: "[data-testid=calendar-view]",
  contacts: "[data-testid=contact-row]",
  chat: "[data-testid=chat-view]",
  notes: "[data-testid=notes-view]",
  people: "[data-testid=person-row]",
  templates: "[data-testid=template-row]",
  insights: "[data-testid=insights]",
  projects: "[data-testid=project-row]",
};

// A tab's click to the frame painted with its rows, for the window's benchmark: "[e2e] painted
// <tab> <ms from the click> handled <ms> gap <longest ms between frames> rows <n>". The frame
// after the one that first holds the rows is the one that shows them.
export function reportTabPaints(): void {
  document.addEventListener(
    "click",
    (e) => {
      const tab = (e.target as Element | null)?.closest?.("[data-testid^=tab-]")?.getAttribute("data-testid")?.slice(4);
      const sel = tab ? TAB_ROWS[tab] : undefined;
      if (!tab || !sel) return;
      const t0 = e.timeStamp;
      const handled = performance.now() - t0;
      let last = performance.now();
      let gap = 0;
      const step = () => {
        const now = performance.now();
        gap = Math.max(gap, now - last);
        last = now;
        const rows = document.querySelectorAll(sel).length;
        if (rows)
          requestAnimationFrame(() => {
            const at = performance.now();
            report(`painted ${tab} ${(at - t0).toFixed(0)} handled ${handled.toFixed(0)} gap ${Math.max(gap, at - last).toFixed(0)} rows ${rows}`);
          });
        else if (now - t0 < 120_000) requestAnimationFrame(step);
        else report(`painted ${tab} none`);
      };
      requestAnimationFrame(step);
    },
    true,
  );
}

// A place the test's state names (`e2eRoute`): shown, then reported as a screen once its view
// has drawn its content.
export async function showRoute(route: string, lang: string): Promise<void> {
  location.hash = route;
  const end = performance.now() + 20000;
  while (performance.now() < end) {
    const view = document.querySelector("[data-testid^=view-], [data-testid$=-view]");
    // drawn, and nothing inside still loading
    if (view && view.querySelector(".file-row, .files-empty, [data-drawn], [data-testid=project-row], [data-testid=task-card]") && !view.querySelector("[data-loading]")) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => setTimeout(r, 500));
  requestAnimationFrame(() => report(`screen route ${route} ${lang}`));
}
