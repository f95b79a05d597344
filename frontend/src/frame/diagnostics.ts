// The diagnostics summary that goes into the log archive (counts and flags only), and the
// saving of that archive through the native side.
import { invoke, shellPresent } from "./bridge";
import { appLog, errorText, scrub } from "./log";

// The state's lists, by their names in the state.
const COUNTED = [
  "people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails", "channels",
  "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages", "templates", "sync",
];

const len = (v: unknown) => (Array.isArray(v) ? v.length : v && typeof v === "object" ? Object.keys(v).length : 0);
const countBy = (list: any[], f: (x: any) => string) =>
  list.reduce<Record<string, number>>((m, x) => ((m[f(x)] = (m[f(x)] ?? 0) + 1), m), {});
const arr = (v: unknown): any[] => (Array.isArray(v) ? v : []);

export interface DiagnosticsInput {
  state?: any;
  mode?: string;
  update?: unknown;
  fault?: string;
  syncStatus?: any;
  queue?: any[];
}

export function diagnosticsSummary(i: DiagnosticsInput): Record<string, unknown> {
  const erstellt = new Date().toISOString();
  const fehlerseite = i.fault ? scrub(i.fault) : undefined;
  try {
    const out: Record<string, unknown> = {
      erstellt,
      modus: i.mode ?? "?",
      update: i.update ?? null,
      ...(fehlerseite !== undefined ? { fehlerseite } : {}),
      browser: typeof navigator !== "undefined" ? navigator.userAgent : "?",
    };
    const s = i.state;
    if (s) {
      const projects = arr(s.doraduza);
      const roots = arr(s.fileRoots);
      const setup = s.setup ?? null;
      const main = setup?.doraduzaStorage ?? null;
      const m365 = s.graph ?? {};
      out.angemeldet = !!s.signedIn;
      out.anzahl = Object.fromEntries(COUNTED.map((k) => [k, len(s[k])]));
      out.postfaecher = countBy(arr(s.mailboxes), (m) => String(m.kind ?? "?"));
      out.projekte = {
        status: countBy(projects, (p) => (p.archived ? "archived" : "active")),
        mitNummer: projects.filter((p) => p.number).length,
      };
      out.ordnerOhneProjekt = arr(s.folderCandidates).filter((f) => !f.ignored).length;
      out.ablagen = countBy(roots, (r) => `${r.kind ?? "?"}${!r.path && !r.graph ? ":leer" : ""}`);
      out.zuordnungInM365 = Object.fromEntries(
        ["mails", "events", "tasks", "files", "doraduza"].map((k) => [k, arr(s[k]).filter((x) => x.graph).length]),
      );
      out.einrichtung = {
        abgeschlossen: !!setup?.completedAt,
        hauptablage: main
          ? { art: main.kind ?? "?", mitPfad: !!main.path, mitAdresse: !!main.webUrl, mitDriveId: !!main.driveId, mitItemId: !!main.itemId }
          : null,
        nummernschema: setup?.numberScheme || "(Standard)",
        projektebenen: setup?.levels ?? 0,
        module: setup?.modules ?? [],
        firmenpostfach: !!s.company?.sharedMailboxId,
      };
      out.persoenlicheEinrichtungen = len(s.personalSetup);
      out.geraete = len(s.devices);
      out.microsoft365 = {
        mandant: !!m365.tenantId,
        letzterAbgleich: m365.lastSync ?? null,
        offen: m365.pending ?? 0,
        fehler: m365.error ? scrub(String(m365.error)) : null,
        verfuegbar: !!m365.available,
        teams: len(m365.teams),
        teamsMitAblage: arr(m365.teams).filter((t) => t.storage).length,
        dateien: Object.keys(m365.documents ?? {}),
      };
      out.abgleichsprotokoll = countBy(arr(s.sync).slice(-200), (e) => String(e.direction ?? "?"));
    }
    if (i.syncStatus) {
      const st = i.syncStatus;
      out.abgleich = {
        laeuft: !!st.running,
        offen: st.pending ?? 0,
        letzter: st.last ?? null,
        fehler: st.error ? scrub(String(st.error)) : null,
        eingeschraenkt: !!st.limited,
        faehigkeiten: st.capabilities ?? null,
      };
    }
    if (i.queue) {
      const errors = [...new Set(i.queue.filter((q) => q.error).map((q) => scrub(String(q.error))))];
      out.warteschlange = {
        gesamt: i.queue.length,
        arten: countBy(i.queue, (q) => String(q.kind ?? "?")),
        mitFehler: i.queue.filter((q) => q.error).length,
        fehler: errors.slice(0, 20),
        maxVersuche: i.queue.reduce((m, q) => Math.max(m, Number(q.tries ?? 0)), 0),
        unklar: i.queue.filter((q) => q.unclear).length,
      };
    }
    return out;
  } catch (e) {
    return { erstellt, fehlerseite, uebersichtFehlt: scrub(errorText(e)) };
  }
}

// Where the summary's inputs come from; the state and synchronisation modules install theirs.
let source: () => Omit<DiagnosticsInput, "fault" | "update"> = () => ({});
export function setDiagnosticsSource(f: typeof source): void {
  source = f;
}
// The state and mode of the page's store, read when an archive is made.
export function diagnosticsFromStore(store: { getState(): unknown; getMode(): string }): void {
  setDiagnosticsSource(() => ({ state: store.getState(), mode: store.getMode() }));
}
export const currentDiagnostics = (fault?: string, update?: unknown) => diagnosticsSummary({ ...source(), fault, update });

export async function saveLogBundle(fault?: string, update?: unknown): Promise<{ path: string } | { error: string }> {
  if (!shellPresent()) return { error: "web" };
  try {
    const summary = JSON.stringify(currentDiagnostics(fault, update), null, 2);
    const path = await invoke<string>("app_log_bundle", { summary });
    return { path };
  } catch (e) {
    const error = e instanceof Error ? e.message : String(e);
    appLog("warn", "protokoll", `ZIP: ${error}`);
    return { error };
  }
}
