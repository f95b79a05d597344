// The standard reporters, the ways out of a notice, its text and its report.
import { scrub, recentLog } from "../log";
import { dateFormat } from "../dates/format";
import { currentLanguage, translate as t } from "../texts/texte";
import { confirmAction, openDialog, progressToast, toast } from "../ui";
import { copyText } from "../clipboard";
import {
  behoben,
  fehlerKurz,
  grundAusFehler,
  laut,
  melde,
  type Aktion,
  type Hinweis,
  type HinweisInput,
} from "./hinweise";
import { registerHinweisTexts } from "./texts";

registerHinweisTexts();

// What the workspace supplies to the reporters: mode, administrator, version, the ways out that
// reach other modules. Until those modules exist the defaults apply.
export interface MeldenContext {
  realMode(): boolean;
  admin(): { name: string; email: string; isSelf: boolean } | null;
  version(): string | undefined;
  desktop(): boolean;
  openLogFolder(): void;
  reveal(path: string): void;
  openUrl(url: string): void;
  signIn(): void;
  rebuild(): Promise<RebuildAnswer>;
  draftToAdmin?(subject: string, body: string): void;
}
// A rebuild's answer: done, or nothing dropped because the service was out of reach, the sign-in
// is gone, or the read missed parts (their steps) or failed.
export type RebuildAnswer = "ok" | "offline" | "auth" | { missing: string[] } | { failed: string };
let ctx: MeldenContext = {
  realMode: () => false,
  admin: () => null,
  version: () => undefined,
  desktop: () => false,
  openLogFolder: () => undefined,
  reveal: () => undefined,
  openUrl: (u) => void window.open(u, "_blank", "noopener"),
  signIn: () => undefined,
  rebuild: async () => "offline",
};
export function setMeldenContext(c: Partial<MeldenContext>): void {
  ctx = { ...ctx, ...c };
}

export function meldeFehler(error: unknown, parts: Omit<HinweisInput, "was"> & { was: string }, lautFlag = false): Hinweis {
  const g = grundAusFehler(error);
  const h = melde({
    warum: t(`hw.warum.${g.grund}`),
    wer: g.wer,
    vonSelbst: g.vonSelbst,
    detail: fehlerKurz(error),
    ...parts,
  });
  if (lautFlag) laut(h);
  return h;
}

export function meldeLaut(h: HinweisInput): Hinweis {
  const n = melde(h);
  laut(n);
  return n;
}

export function meldeSpeichern(error: unknown, loud: boolean, retry?: () => void): Hinweis {
  return meldeFehler(
    error,
    { key: "speichern", bereich: "speicher", was: t("hw.save.failed"), erneut: retry, aktionen: [{ id: "protokoll" }] },
    loud,
  );
}
export const speichernBehoben = () => behoben("speichern");

// What the native side wrote when it could not use the saved state.
export interface ErsetzterStand {
  datei: string | null;
  journal: string | null;
  kopie: string | null;
}
const beiseite = (r: ErsetzterStand) => [r.datei, r.journal].filter((n): n is string => !!n);
// "state-<seconds>.json"
function kopieZeit(kopie: string): string {
  const secs = Number(/^state-(\d+)\.json$/.exec(kopie)?.[1] ?? NaN);
  if (!Number.isFinite(secs)) return kopie;
  return dateFormat(currentLanguage() === "en" ? "en-GB" : "de-DE", { dateStyle: "medium", timeStyle: "short" }).format(new Date(secs * 1000));
}

// The state came from a backup in place of a damaged one.
export function meldeStandWiederhergestellt(r: ErsetzterStand & { kopie: string }): Hinweis {
  const namen = beiseite(r);
  const h = melde({
    key: "zustand:ersetzt",
    bereich: "speicher",
    schwere: "warnung",
    was: t("hw.state.restored", { zeit: kopieZeit(r.kopie) }),
    warum: t("hw.state.restoredWhy"),
    wer: "du",
    detail: namen.length ? t("hw.state.keptAside", { namen: namen.join(", ") }) : undefined,
    aktionen: [{ id: "protokoll" }],
  });
  laut(h);
  return h;
}

// Nothing of the work can be shown: asks before anything is written. `keep` when the files are
// still in place and are to be kept as a backup first.
export function frageNeubeginn(r: ErsetzterStand, keep: boolean, startOver: () => void): void {
  const ask = () =>
    confirmAction(t("hw.state.unreadable"), t("hw.state.startOver"), startOver, {
      body: t(keep ? "hw.state.unreadableKept" : "hw.state.unreadableBody"),
      items: beiseite(r),
      cancel: "hw.state.notNow",
      onCancel: () => {
        const h = melde({ key: "speichern", bereich: "speicher", was: t("hw.state.waiting"), wer: "du", erneut: ask, aktionen: [{ id: "protokoll" }] });
        laut(h);
      },
    });
  ask();
}

// A saved workspace of a newer version: it stays as it is, and nothing is written while the
// person reads the newest backup this version can read (or the sample), until they choose to
// work on from that; `kopie` names the backup shown.
export function frageNeuereVersion(format: number, kopie: string | null, workOn: () => void): void {
  const was = kopie ? t("hw.state.newerCopy", { zeit: kopieZeit(kopie) }) : t("hw.state.newerNoCopy");
  const ask = () =>
    confirmAction(t("hw.state.newer", { format }), t(kopie ? "hw.state.workFromCopy" : "hw.state.startOver"), workOn, {
      body: `${was} ${t("hw.state.newerBody")}`,
      cancel: "hw.state.readOnly",
      onCancel: () => {
        const h = melde({ key: "speichern", bereich: "speicher", was: t("hw.state.readOnlyNow", { format }), wer: "du", erneut: ask, aktionen: [{ id: "protokoll" }] });
        laut(h);
      },
    });
  ask();
}

export const START_PARTS = ["dateien", "automationen", "update", "schnittstelle", "entwuerfe", "fenster", "microsoft"];

export function meldeStart(part: string, error: unknown): Hinweis {
  console.info(`Start: ${part}`);
  return meldeFehler(error, {
    key: `start:${part}`,
    bereich: "app",
    was: t("hw.start.failed", { teil: t(`hw.teil.${part}`) }),
    wer: "app",
    erneut: () => window.location.reload(),
  });
}

export function meldeOeffnen(address: string, error: unknown, retry?: () => void): Hinweis {
  return meldeFehler(
    error,
    { key: "oeffnen:link", bereich: "app", was: t("hw.open.failed"), erneut: retry, detail: scrub(`${address}: ${fehlerKurz(error)}`) },
    true,
  );
}

export function meldeDateivorgaenge(errors: unknown[]): Hinweis | null {
  if (!errors.length) return null;
  const g = grundAusFehler(errors[0]);
  return meldeFehler(
    errors[0],
    {
      key: `dateien:vorgang:${g.grund}`,
      bereich: "dateien",
      was: t("hw.files.notDone", { count: errors.length }),
      detail: errors.slice(0, 5).map(fehlerKurz).join(" | "),
    },
    true,
  );
}

export function meldeOrdnerFehlt(root: { id: string; name: string; personal?: boolean }, retry?: () => void): Hinweis {
  return melde({
    key: `ordner:${root.id}`,
    bereich: "dateien",
    was: t("hw.folder.missing", { name: root.name }),
    warum: t("hw.warum.notFound"),
    wer: "du",
    erneut: retry,
    aktionen: root.personal ? [{ id: "personalSetup", arg: "onedrive" }] : [],
  });
}
export const ordnerBehoben = (rootId: string) => behoben(`ordner:${rootId}`);

export function meldeHintergrund(error: unknown, retry?: () => void): Hinweis {
  return meldeFehler(error, {
    key: "automation:hintergrund",
    bereich: "automation",
    was: t("hw.bg.failed"),
    schwere: "warnung",
    erneut: retry,
  });
}

export function grundText(error: unknown): string {
  const g = grundAusFehler(error);
  if (g.grund !== "unknown") return t(`hw.warum.${g.grund}`);
  const msg = error instanceof Error ? error.message : String(error ?? "");
  const prose = msg.length <= 120 && !/Error|\/|\{| at /.test(msg);
  return prose && msg ? msg : t("hw.warum.unknown");
}

// --- ways out -------------------------------------------------------------------------------
export interface Ausweg {
  id: string;
  label: string;
  run: () => void;
}

const MS_APP: Record<string, string> = {
  mail: "hw.aus.outlook",
  termin: "hw.aus.outlook",
  kontakt: "hw.aus.outlook",
  aufgabe: "hw.aus.planner",
  todo: "hw.aus.todo",
  chat: "hw.aus.teams",
  kanal: "hw.aus.teams",
  notiz: "hw.aus.onenote",
  datei: "hw.aus.web",
  ordner: "hw.aus.web",
  projekt: "hw.aus.web",
};

function standard(a: Aktion): Ausweg | null {
  const mk = (id: string, run: () => void): Ausweg => ({ id, label: t(`hw.aus.${id}`), run });
  switch (a.id) {
    case "anmelden":
      return mk("anmelden", () => ctx.signIn());
    case "zugriff":
      return mk("zugriff", () => openDialog({ type: "full-access" }));
    case "firmenteam":
      return mk("firmenteam", () => openDialog({ type: "company-setup", section: "team" }));
    case "ablage":
      return mk("ablage", () => openDialog({ type: "company-setup", section: "storage" }));
    case "personalSetup":
      return mk("personalSetup", () => openDialog({ type: "personal-setup", section: a.arg ?? null }));
    case "update":
      return mk("update", () => openDialog({ type: "update", quiet: true }));
    case "protokoll":
      return ctx.desktop() ? mk("protokoll", () => ctx.openLogFolder()) : null;
    case "neuLaden":
      return mk("neuLaden", () => confirmRebuild());
    case "teams":
      return mk("teams", () => ctx.openUrl("https://teams.microsoft.com/"));
  }
  return null;
}

export function auswege(h: Hinweis): Ausweg[] {
  const out: Ausweg[] = [];
  const add = (a: Ausweg | null) => {
    if (a && !out.some((x) => x.id === a.id)) out.push(a);
  };
  for (const a of h.aktionen ?? []) {
    if (a.label && a.run) add({ id: `eigen:${a.label}`, label: a.label, run: a.run });
    else add(standard(a));
  }
  if (h.erneut) add({ id: "erneut", label: t("hw.aus.erneut"), run: h.erneut });
  if (h.ziel?.pfad) {
    const p = h.ziel.pfad;
    add({ id: "explorer", label: t("hw.aus.explorer"), run: () => ctx.reveal(p) });
  }
  const app = h.ziel ? MS_APP[h.ziel.art] : undefined;
  if (app && h.ziel?.webUrl && (app !== "hw.aus.web" || h.ziel.webUrl)) {
    const url = h.ziel.webUrl;
    add({ id: app.slice(7), label: t(app), run: () => ctx.openUrl(url) });
  }
  const aboutSync = h.bereich === "abgleich" || (h.ziel !== undefined && !["datei", "ordner"].includes(h.ziel.art));
  if (ctx.realMode() && aboutSync && h.anzahl >= 2) add({ id: "neuLaden", label: t("hw.aus.neuLaden"), run: () => confirmRebuild() });
  const admin = ctx.admin();
  if (ctx.realMode() && admin && !admin.isSelf) add({ id: "verwalter", label: t("hw.aus.verwalter"), run: () => sendReport(h) });
  add({ id: "bericht", label: t("hw.aus.bericht"), run: () => sendReport(h) });
  return out;
}

export function hinweisText(h: Hinweis): string {
  const was = h.anzahl > 1 ? t("hw.sync.many", { was: h.was, count: h.anzahl }) : h.was;
  return h.warum ? `${was} · ${h.warum}` : was;
}

export function hinweisBericht(h: Hinweis): string {
  const admin = ctx.admin();
  const lines: string[] = [
    t("hw.bericht.an", { name: admin?.name.split(" ")[0] ?? "" }),
    h.was,
    `${t("hw.bericht.warum")}: ${h.warum ?? t("hw.warum.unknown")}`,
    `${t("hw.bericht.wer")}: ${t(`hw.wer.${h.wer ?? "app"}`)}`,
    `${t("hw.bericht.wo")}: ${t(`hw.bereich.${h.bereich}`)}${h.ziel?.name ? ` · ${h.ziel.name}` : ""}`,
    `${t("hw.bericht.wann")}: ${new Date(h.seit).toLocaleString()}${h.anzahl > 1 ? ` · ${t("hw.bericht.wieOft")}: ${h.anzahl}` : ""}`,
    `${t("hw.bericht.fassung")}: ${ctx.version() ?? "?"}`,
    h.detail ? scrub(h.detail) : "",
    "",
    `${t("hw.bericht.protokoll")}:`,
    ...recentLog().filter((l) => / (warn|error) /.test(l)).slice(-25),
  ];
  const out: string[] = [];
  for (const l of lines) if (!(l === "" && out[out.length - 1] === "")) out.push(l);
  return out.join("\n");
}

async function sendReport(h: Hinweis): Promise<void> {
  const body = hinweisBericht(h);
  if (ctx.realMode() && ctx.admin() && ctx.draftToAdmin) {
    ctx.draftToAdmin(t("hw.bericht.betreff", { was: h.was }), body);
    return;
  }
  if (await copyText(body)) toast(t("hw.berichtKopiert"));
}

// A part of the pull as the progress names it ("mail.shared" as "Mails"); an unnamed one as it is.
function partName(part: string): string {
  const key = `sync.step.${part.split(".")[0]}`;
  return t(key) === key ? part : t(key);
}

export function rebuildText(r: RebuildAnswer): string {
  if (r === "ok") return t("hw.rebuild.done");
  if (r === "offline" || r === "auth") return t(`hw.rebuild.${r}`);
  if ("missing" in r) return t("hw.rebuild.missing", { parts: [...new Set(r.missing.map(partName))].join(", ") });
  return t("hw.rebuild.kept", { error: r.failed });
}

export function confirmRebuild(): void {
  confirmAction(
    t("hw.rebuild.confirm"),
    t("hw.rebuild.go"),
    () => {
      const p = progressToast(t("hw.rebuild.started"));
      ctx.rebuild().then(
        (r) => void p.done(rebuildText(r)),
        (e) => (p.drop(), meldeFehler(e, { key: "neuLaden", bereich: "abgleich", was: t("hw.rebuild.failed") }, true)),
      );
    },
    { body: t("hw.rebuild.body") },
  );
}
