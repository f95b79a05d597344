// Self-checks of the test mode (app_info.e2e): each result is one console line "[e2e] …",
// which the end-to-end test reads from the shell's standard output.
import { invoke } from "./bridge";
import { runShellProbes } from "./e2e_shell";
import type { AppInfo } from "./platform";

function report(line: string): void {
  console.info(`[e2e] ${line}`);
}

export async function runE2eProbes(info: AppInfo, crashNote: string | null): Promise<void> {
  report(`info ${JSON.stringify(info)}`);
  report(`crash-take ${JSON.stringify(crashNote)}`);
  report(`visibility ${document.visibilityState}`);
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
