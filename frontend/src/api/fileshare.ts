// The catalogue's Microsoft 365 file entries (versions, their restore, sharing links) and the
// sharing of a mail: the same operations as the files tab's and the mail view's commands.
import { translate as t } from "../frame/texts/texte";
import type { OpTarget } from "../state/op";
import { fileVersions, m365ErrorText, M365Refusal, removeShareLink, restoreFileVersion, shareLink, type LinkScope, type LinkType } from "../model/files/online";
import { shareMailOp } from "../model/mail/share";
import { ApiError } from "./errors";
import { type ApiContext, apply, notFound, tx, type Wiring } from "./common";
import { id, str } from "./schema";
import "./texts";

// The client's change is labelled with its name, as every API change is.
const targetOf = (c: ApiContext, title: string): OpTarget => ({
  getState: c.state,
  mutate: (_l, recipe, o) => c.mutate(`${title} (${c.client.name})`, recipe as never, o),
  getMode: () => c.mode?.() ?? "demo",
});

const fileOf = (c: ApiContext, fileId: string) => {
  const f = c.state().files.find((n) => n.id === fileId && !n.trashedAt);
  if (!f) throw notFound("file", fileId);
  return f;
};

async function m365<R>(c: ApiContext, fileId: string, write: boolean, work: () => Promise<R>): Promise<R> {
  fileOf(c, fileId);
  // a preview writes nothing to Microsoft 365
  if (write && c.dry) throw new ApiError(409, t("api.e.refused", { reason: t("api.e.dryFiles") }));
  try {
    return await work();
  } catch (e) {
    if (e instanceof ApiError) throw e;
    if (e instanceof M365Refusal && (e.key === "files.m365.noSuchLink" || e.key === "files.m365.noSuchVersion")) throw new ApiError(404, e.message);
    throw new ApiError(409, t("api.e.refused", { reason: m365ErrorText(e) }));
  }
}

const nameOf = (c: ApiContext | { state(): any }, fileId: string) => String(c.state().files.find((f: { id: string }) => f.id === fileId)?.name ?? fileId);

export const FILE_SHARING: Record<string, Wiring> = {
  file_versions: {
    run: (c, i) => m365(c, i.fileId, false, async () => ({ versions: await fileVersions(i.fileId, { target: targetOf(c, "") }) })),
  },
  file_version_restore: {
    in: { versionId: id(tx("api.f.versionId")) },
    req: ["versionId"],
    describe: (s, i) => nameOf({ state: () => s }, i.fileId),
    run: (c, i, title) =>
      m365(c, i.fileId, true, async () => {
        await restoreFileVersion(i.fileId, i.versionId, { target: targetOf(c, title) });
        c.changed(title);
        return { restored: i.versionId, name: nameOf(c, i.fileId) };
      }),
  },
  share_link_create: {
    in: {
      type: str({ enum: ["view", "edit"], description: tx("api.f.linkType") }),
      scope: str({ enum: ["organization", "anonymous"], description: tx("api.f.linkScope") }),
    },
    describe: (s, i) => nameOf({ state: () => s }, i.fileId),
    run: (c, i, title) =>
      m365(c, i.fileId, true, async () => {
        const link = await shareLink(i.fileId, (i.type ?? "view") as LinkType, (i.scope ?? "organization") as LinkScope, { target: targetOf(c, title) });
        c.changed(title);
        return { link };
      }),
  },
  share_link_remove: {
    in: { linkId: id(tx("api.f.linkId")) },
    req: ["linkId"],
    describe: (s, i) => nameOf({ state: () => s }, i.fileId),
    run: (c, i, title) =>
      m365(c, i.fileId, true, async () => {
        await removeShareLink(i.fileId, i.linkId, { target: targetOf(c, title) });
        c.changed(title);
        return { removed: i.linkId };
      }),
  },
  mail_share: {
    describe: (s, i) => String(s.mails.find((m) => m.id === i.mailId)?.subject ?? i.mailId),
    run: (c, i, title) => {
      if (!c.state().mails.some((m) => m.id === i.mailId)) throw notFound("mail", i.mailId);
      apply(c, title, shareMailOp, { ids: [i.mailId] });
      return { shared: i.mailId };
    },
  },
};
