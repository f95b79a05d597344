// The dialog "Als Vorlage speichern": name, description, the parts to take, and the mails that
// become drafts of the template (the project's drafts preselected, sent mails to add).
import { useState } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, type DialogRequest } from "../../frame/ui";
import { useAppState } from "../../state/store";
import type { Project } from "../../model/projects/records";
import { ALL_PARTS, defaultTemplateName, projectMails, saveAsTemplateOp, type SaveParts } from "../../model/templates/save";
import { act } from "../contacts/actions";
import "./templates.css";
import "./texts";

const PARTS: (keyof SaveParts)[] = ["folders", "statuses", "tasks", "properties", "roles", "rules", "drafts"];
const HINTED = new Set<keyof SaveParts>(["tasks", "properties", "roles"]);

export default function SaveTemplateDialog({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const p = s.doraduza.find((x) => x.id === request.projectId) as Project | undefined;
  const [name, setName] = useState(() => (p ? defaultTemplateName(s, p) : ""));
  const [description, setDescription] = useState("");
  const [parts, setParts] = useState<SaveParts>(ALL_PARTS);
  const mails = p ? projectMails(s, p.id) : { drafts: [], sent: [] };
  const [mailIds, setMailIds] = useState<string[]>(() => mails.drafts.map((m) => String(m.id)));
  if (!p) return null;
  const replaces = s.templates.find((x) => String(x.name ?? "").trim().toLowerCase() === name.trim().toLowerCase());
  const save = () => {
    const r = act(saveAsTemplateOp, { projectId: p.id, name, description, parts, mailIds });
    if (r.ok) closeDialog();
  };
  const toggleMail = (id: string, on: boolean) => setMailIds((l) => (on ? [...l, id] : l.filter((x) => x !== id)));
  return (
    <Dialog
      title={t("tv2.save.title")}
      width={520}
      onClose={closeDialog}
      closeLabel={t("common.close")}
      footer={
        <>
          <button className="btn ghost" onClick={closeDialog}>
            {t("common.cancel")}
          </button>
          <button className="btn primary" disabled={!name.trim()} onClick={save} data-testid="tpl-save">
            {t("tv2.save.go")}
          </button>
        </>
      }
    >
      <div className="tpl-form">
        <label className="tpl-field">
          {t("tv2.save.name")}
          <input value={name} autoFocus onChange={(e) => setName(e.target.value)} data-testid="tpl-save-name" />
          {replaces && <span className="hint">{t("tv2.save.replaces", { value: Number(replaces.version ?? 1) + 1 })}</span>}
        </label>
        <label className="tpl-field">
          {t("tv2.save.description")}
          <textarea rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <fieldset className="tpl-parts">
          <legend>{t("tv2.save.parts")}</legend>
          {PARTS.map((k) => (
            <label key={k} className="tpl-check">
              <input type="checkbox" checked={parts[k]} onChange={(e) => setParts({ ...parts, [k]: e.target.checked })} />
              {t(`tv2.part.${k}`)}
              {HINTED.has(k) && <span className="hint">{t(`tv2.part.${k}.hint`)}</span>}
            </label>
          ))}
        </fieldset>
        {parts.drafts && mails.drafts.length + mails.sent.length > 0 && (
          <fieldset className="tpl-parts">
            <legend>{t("tv2.save.mails")}</legend>
            {[...mails.drafts, ...mails.sent].map((m) => (
              <label key={m.id} className="tpl-check">
                <input type="checkbox" checked={mailIds.includes(String(m.id))} onChange={(e) => toggleMail(String(m.id), e.target.checked)} />
                <span className="truncate">{String(m.subject || t("tv2.save.noSubject"))}</span>
                <span className="hint">{t(m.draft ? "tv2.save.draft" : "tv2.save.sent")}</span>
              </label>
            ))}
          </fieldset>
        )}
      </div>
    </Dialog>
  );
}
