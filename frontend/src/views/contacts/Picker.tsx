// The picker "Kontakt hinzufügen" and role filling: company and own contacts matching name,
// organisation or address; those already in the project only when a role is filled, listed last.
import { useState } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, type DialogRequest } from "../../frame/ui";
import { useAppState } from "../../state/store";
import { assignContactOp } from "../../model/contacts/ops";
import { byName, contactsOf, inProject, matches, visibleTo } from "../../model/contacts/records";
import type { Project } from "../../model/projects/records";
import { act } from "./actions";
import "./texts";

export default function ContactPicker({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const [query, setQuery] = useState("");
  const projectId = String(request.projectId ?? "");
  const roleKey = request.roleKey ? String(request.roleKey) : undefined;
  const p = s.doraduza.find((x) => x.id === projectId) as Project | undefined;
  const hits = contactsOf(s).filter((c) => visibleTo(c, s.me) && matches([c.name, c.organization, ...c.emails], query));
  const outside = hits.filter((c) => !p || !inProject(c, p)).sort(byName);
  const inside = roleKey && p ? hits.filter((c) => inProject(c, p)).sort(byName) : [];
  const pick = (id: string) => {
    closeDialog();
    act(assignContactOp, { id, projectId, roleKey });
  };
  const role = roleKey ? p?.roles.find((r) => r.key === roleKey)?.label : undefined;
  return (
    <Dialog title={role ? t("cv.pick.role", { role }) : t("cv.pick.title")} width={460} onClose={closeDialog} closeLabel={t("common.close")}>
      <div className="pick">
        <input className="pick-search" type="search" autoFocus placeholder={t("cv.search")} aria-label={t("cv.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
        <ul className="pick-list" role="listbox" aria-label={t("cv.pick.title")}>
          {outside.length + inside.length === 0 && <li className="hint">{t("cv.noHits")}</li>}
          {[...outside, ...inside].map((c) => (
            <li key={c.id} role="option" aria-selected={false} className="pick-item" data-testid="ct-pick" onClick={() => pick(c.id)}>
              <span className="truncate">{c.name}</span>
              <span className="hint truncate">{[c.organization, c.emails[0]].filter(Boolean).join(" · ")}</span>
            </li>
          ))}
        </ul>
      </div>
    </Dialog>
  );
}
