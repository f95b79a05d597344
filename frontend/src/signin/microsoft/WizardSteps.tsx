// The first-run steps of a Microsoft 365 account (owner and member paths): the role read from
// the setup found, the storage, what was taken over, the company mailbox, the team and this device.
import { useState, type ReactElement } from "react";

import { platform } from "../../frame/platform";
import { CommitInput } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { mutate, useSelect, type AppState } from "../../state/store";
import { companyExists, firstRunOf, setFirstRunPath } from "../firstrun";
import { EMAIL } from "./road";

type Setup = Record<string, any>;
const setupOf = (s: AppState): Setup => (s.setup as Setup | undefined) ?? {};
const quiet = (label: string, f: (d: AppState) => void) => mutate(label, (d) => f(d as AppState), { undoable: false, quiet: true });

function RoleStep() {
  const found = useSelect((s) => companyExists(s));
  const path = useSelect((s) => firstRunOf(s)?.path);
  const company = useSelect((s) => s.company.name);
  const guest = useSelect((s) => !!(s.graph as Setup | undefined)?.guest);
  const choose = (p: "owner" | "member") => quiet("Rolle gewählt", (d) => setFirstRunPath(d, p));
  if (guest)
    return (
      <>
        <h1>{t("firstRun.role.realTitle")}</h1>
        <p>{t("firstRun.role.guest", { company })}</p>
      </>
    );
  return (
    <>
      <h1>{t("firstRun.role.realTitle")}</h1>
      <p>{found ? t("firstRun.role.found", { company }) : t("firstRun.role.none")}</p>
      <label className="switch">
        <input type="radio" name="role" checked={path === "member"} onChange={() => choose("member")} disabled={!found} data-testid="role-member" />
        {found && company.trim() ? t("firstRun.role.member", { company }) : t("firstRun.role.memberNone")}
      </label>
      <label className="switch">
        <input type="radio" name="role" checked={path === "owner"} onChange={() => choose("owner")} data-testid="role-owner" />
        {t("firstRun.role.owner")}
      </label>
      {path === "owner" && (
        <label className="field">
          {t("firstRun.role.companyName")}
          <CommitInput value={company} onCommit={(v) => mutate(t("firstRun.changeCompany"), (d) => void (d.company.name = v), { quiet: true })} />
        </label>
      )}
    </>
  );
}

function StorageStep() {
  const storage = useSelect((s) => setupOf(s).doraduzaStorage as Setup | undefined);
  const projects = useSelect((s) => s.doraduza.length);
  return (
    <>
      <h1>{t("firstRun.storage.title")}</h1>
      <p>{storage?.driveId ? t(storage.kind === "sharepoint" ? "firstRun.storage.sharepoint" : "firstRun.storage.onedrive", { count: projects }) : t("firstRun.storage.none")}</p>
    </>
  );
}

function ImportStep() {
  const counts = useSelect((s) => [s.doraduza.length, s.tasks.length, s.people.length]);
  return (
    <>
      <h1>{t("firstRun.import.title")}</h1>
      <p>{t("firstRun.import.found", { projects: counts[0], tasks: counts[1], people: counts[2] })}</p>
    </>
  );
}

function MailboxStep() {
  const address = useSelect((s) => String(setupOf(s).companyMailbox ?? ""));
  const [draft, setDraft] = useState<string | null>(null);
  const typed = (draft ?? address).trim();
  const valid = !typed || EMAIL.test(typed);
  return (
    <>
      <h1>{t("firstRun.mailbox.title")}</h1>
      <p>{t("firstRun.mailbox.body")}</p>
      <label className="field">
        {t("firstRun.mailbox.address")}
        <CommitInput value={address} onDraft={setDraft} onCommit={(v) => mutate(t("firstRun.mailbox.change"), (d) => void (((d as Setup).setup ??= {}).companyMailbox = v.trim()), { quiet: true })} />
      </label>
      {!valid && <p className="signin-error">{t("firstRun.mailbox.invalid")}</p>}
    </>
  );
}

function TeamStep() {
  const team = useSelect((s) => s.company.teamName || (s.graph as Setup | undefined)?.teamId || "");
  const members = useSelect((s) => s.people.filter((p) => ((p.msRoles as string[] | undefined) ?? []).some((r) => r.startsWith("team-"))).length);
  return (
    <>
      <h1>{t("firstRun.team.title")}</h1>
      <p>{team ? t("firstRun.team.found", { team, count: members }) : t("firstRun.team.none")}</p>
    </>
  );
}

function DeviceStep() {
  const name = platform.info.hostName || platform.info.userName || t("firstRun.device.thisOne");
  return (
    <>
      <h1>{t("firstRun.device.title")}</h1>
      <p>{t("firstRun.device.body", { name })}</p>
    </>
  );
}

export const ROAD_STEPS: Record<string, () => ReactElement> = { role: RoleStep, storage: StorageStep, import: ImportStep, mailbox: MailboxStep, team: TeamStep, device: DeviceStep };
