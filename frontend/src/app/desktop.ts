// The workspace start (once per page): outside addresses through the native side, the main
// window's close handling, and the parts of the workspace, each reported on its own when it fails.
import { entries } from "../frame/entries";
import { logInfo } from "../frame/log";
import { meldeOeffnen, meldeStart } from "../frame/notices/melden";
import { platform } from "../frame/platform";
import { windowBinding } from "../frame/route";
import { flush, whenHydrated } from "../state/store";

const TAKEN_SCHEMES = /^(https?:|mailto:|tel:|ms-[a-z]+:|onenote:|msteams:|odopen:)/i;

// Whether a click on this link is handed to the native opener.
export function takesOverLink(written: string, resolved: string, target: string, download: boolean): boolean {
  if (download) return false;
  const newTarget = target !== "" && target !== "_self";
  const inPage = /^(https?:|#|\/)/i.test(written);
  if (!newTarget && inPage) return false;
  return TAKEN_SCHEMES.test(resolved);
}

function openOutside(url: string): void {
  const attempt = () => {
    platform.openUrl(url).catch((e) => meldeOeffnen(url, e, attempt));
  };
  attempt();
}

function installLinkTakeOver(): void {
  window.open = ((url?: string | URL) => {
    if (url) openOutside(String(url));
    return null;
  }) as typeof window.open;
  document.addEventListener(
    "click",
    (e) => {
      const a = (e.target as HTMLElement | null)?.closest?.("a");
      if (!a || e.defaultPrevented) return;
      const written = a.getAttribute("href") ?? "";
      if (!written) return;
      if (takesOverLink(written, a.href, a.target, a.hasAttribute("download"))) {
        e.preventDefault();
        openOutside(a.href);
      }
    },
    true,
  );
}

function installCloseHandling(): void {
  platform.window?.onCloseRequested(async () => {
    try {
      await entries.writeDrafts?.();
      await flush();
      await entries.flushFileSync?.();
      await flush();
    } catch (e) {
      console.warn("[Fenster] Schließen", e);
    }
    if (entries.windowsOpen?.()) {
      await entries.mainClosed?.().catch(() => undefined);
      return true;
    }
    try {
      return !!(await platform.background?.keep());
    } catch {
      return false;
    }
  });
}

async function part(name: string, run: () => Promise<void> | void): Promise<void> {
  try {
    await run();
  } catch (e) {
    meldeStart(name, e);
  }
}

async function startFileSync(): Promise<void> {
  if (entries.startFileSync) return entries.startFileSync();
  const files = platform.files;
  if (!files) return;
  await files.trashIndex();
  await files.syncRoots();
}

let started = false;

export async function startDesktop(): Promise<void> {
  if (started) return;
  started = true;
  const desktop = platform.kind === "desktop";
  const main = windowBinding() === null;
  if (desktop) installLinkTakeOver();
  if (desktop && main) installCloseHandling();
  if (desktop && !platform.caps.mobile && entries.listenForWindows) await part("fenster", entries.listenForWindows);
  await whenHydrated();
  // what a person typed before a crash comes back first
  if (entries.recoverDrafts) await part("entwuerfe", entries.recoverDrafts);
  if (desktop && entries.startUpdates) await part("update", entries.startUpdates);
  await part("dateien", startFileSync);
  if (desktop && platform.files?.downloadsFolder) {
    try {
      const d = (await platform.files.downloadsFolder()) as { path?: string | null; chosen?: boolean; problem?: string } | null;
      logInfo("start", `Downloads: ${d?.path ? (d.chosen ? "gewählt" : "gefunden") : d?.problem ? "gewählter Ordner nicht nutzbar" : "nicht gefunden"}`);
    } catch (e) {
      logInfo("start", `Downloads: ${String(e)}`);
    }
  }
  if (desktop && entries.startLocalApi) await part("schnittstelle", entries.startLocalApi);
  // events, schedules and the catch-up run in the main window only; a project window runs by hand
  if (entries.startAutomations) await part("automationen", () => entries.startAutomations!(!platform.caps.mobile && main));
}
