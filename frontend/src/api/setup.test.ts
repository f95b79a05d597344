import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import type { AppState } from "../state/store";
import { apiWorkspace, call, reader, refusal, roundTrip, writer } from "./testing";

const candidate = { id: "fc1", name: "Neubau Kita", storage: { kind: "network", site: "", library: "", path: "", url: "/srv/projekte/Neubau Kita" }, folders: [], files: [] };
const setup = (roles = ["team-owner"]) => {
  const w = apiWorkspace(undefined, { folderCandidates: [candidate], mailboxes: [{ id: "mb1", kind: "own", address: "anna@berg.example" }] });
  w.store.mutate("x", (d) => {
    d.people[0].msRoles = roles;
    d.mailFolders.push({ id: "mf1", mailboxId: "mb1", parentId: null, name: "Alter Name", kind: "project", projectId: w.projectId });
    d.doraduza[0].outlookFolderIds = ["mf1"];
  });
  return w;
};

beforeEach(() => applyLanguage("en"));

describe("project and company setup entries", () => {
  it.each([
    ["template_from_project", { projectId: "26-001", name: "Hallenbau" }, (s: AppState) => s.templates],
    ["folder_candidates", { candidateIds: ["fc1"], action: "create" }, (s: AppState) => [s.doraduza.length, s.folderCandidates]],
    ["folder_candidates", { candidateIds: ["fc1"], action: "ignore" }, (s: AppState) => s.folderCandidates],
    ["company_preset_apply", { presetId: "allgemein" }, (s: AppState) => s.setup],
    ["naming_apply", { projectIds: ["26-001"] }, (s: AppState) => s.mailFolders],
    ["project_bases", { location: "/srv/projekte" }, (s: AppState) => s.projectBases],
    ["project_links", { projectId: "26-001", channel: true, outlook: "team" }, (s: AppState) => [s.doraduza, s.channels, s.mailFolders]],
    ["rights_update", { createDoraduza: "selected", createDoraduzaIds: ["ben@berg.example"] }, (s: AppState) => s.setup],
    ["mailbox_access", { mode: "selected", personIds: ["Ben Wolf"] }, (s: AppState) => s.setup],
    ["company_workflow", { workflow: [{ name: "Neu", kind: "open" }, { name: "Beim Kunden", kind: "waiting", color: "orange" }], kindLabels: { waiting: "Beim Kunden" } }, (s: AppState) => s.setup],
  ] as const)("%s %j reaches the operation and undo reverts it", async (name, input, look) => {
    const r = await roundTrip(setup(), name, input, look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
  });

  it("applies only the chosen items of a preset, and names the folder that became a project", async () => {
    const w = setup();
    const r = await roundTrip(w, "company_preset_apply", { presetId: "allgemein", keys: ["setup:deadlineVariable"] }, (s) => s.setup);
    expect(r.result).toEqual({ presetId: "allgemein", applied: 1 });
    const made = (await roundTrip(w, "folder_candidates", { candidateIds: ["fc1"], action: "create" }, () => null)).result as { created: string[] };
    expect(made.created).toHaveLength(1);
  });

  it("completes a workflow with a done status and names people by their ids", async () => {
    const w = setup();
    await call(w, "company_workflow", { workflow: [{ name: "Neu", kind: "open" }] });
    expect((w.get().setup as { workflow: { kind: string }[] }).workflow.map((x) => x.kind)).toEqual(["open", "done"]);
    await call(w, "rights_update", { editTemplates: "selected", editTemplatesIds: ["Ben Wolf"] });
    expect(w.get().setup).toMatchObject({ editTemplates: "selected", editTemplatesIds: ["u2"] });
  });

  it("shows the shared mailboxes only to the chosen people, and everyone again with all", async () => {
    const { visibleMailboxes } = await import("../model/mail/ops");
    const w = setup();
    w.store.mutate("x", (d) => void d.mailboxes.push({ id: "mb-shared", kind: "shared", address: "buero@berg.example" }));
    const seen = (me: string) => visibleMailboxes({ ...w.get(), me }).map((b) => b.id);
    expect(await call(w, "mailbox_access", { mode: "selected", personIds: ["Ben Wolf", "u2"] })).toEqual({ mode: "selected", ids: ["u2"] });
    expect([seen("u1"), seen("u2")]).toEqual([["mb1"], ["mb1", "mb-shared"]]);
    expect(await call(w, "mailbox_access", { mode: "selected", personIds: ["u2"] })).toEqual({ mode: "selected", ids: ["u2"] });
    await call(w, "mailbox_access", { mode: "all" });
    expect([seen("u1"), (w.get().setup as { mailboxAccess?: unknown }).mailboxAccess]).toEqual([["mb1", "mb-shared"], undefined]);
  });

  it("makes what new links ask for and keeps what they no longer ask for", async () => {
    const w = setup();
    w.store.mutate("x", (d) => {
      d.doraduza[0].links = { outlook: "none", sharedMailbox: false, channel: false, notes: "none" };
      delete d.doraduza[0].teamsChannelId;
      d.channels = [];
      d.mailboxes.push({ id: "mb2", kind: "personal", address: "ben@berg.example", ownerId: "u2" });
    });
    const r = (await call(w, "project_links", { projectId: "26-001", channel: true, outlook: "team" })) as { added: string[] };
    expect(r.added).toHaveLength(2);
    expect(w.get().channels.filter((x) => x.projectId === w.projectId)).toHaveLength(1);
    expect(w.get().mailFolders.filter((f) => f.projectId === w.projectId).map((f) => f.mailboxId).sort()).toEqual(["mb1", "mb2"]);
    await call(w, "project_links", { projectId: "26-001", channel: false });
    expect(w.get().channels.filter((x) => x.projectId === w.projectId)).toHaveLength(1);
  });

  it.each([
    ["project_links", { projectId: "26-001", notes: "wiki" }, ["team-owner"], [400, "notes: one of notebook, section, none"]],
    ["rights_update", { createDoraduza: "owners" }, ["team-member"], [409, "Not done: Only the administration may change the company settings."]],
    ["company_workflow", { workflow: [{ name: "Neu", kind: "open" }] }, ["team-member"], [409, "Not done: Only the administration may change the company settings."]],
    ["company_settings", { values: { currency: "CHF" } }, ["team-member"], [409, "Not done: Only the administration may change the company settings."]],
    ["company_workflow", { workflow: [{ name: "Neu", kind: "later" }] }, ["team-owner"], [400, "workflow[0].kind: one of open, active, waiting, done, canceled"]],
    ["rights_update", { createDoraduzaIds: ["niemand"] }, ["team-owner"], [404, "Person “niemand” not found"]],
    ["mailbox_access", { mode: "selected", personIds: ["niemand"] }, ["team-owner"], [404, "Person “niemand” not found"]],
    ["mailbox_access", { mode: "all" }, ["team-member"], [409, "Not done: Only the administration may change the company settings."]],
    ["mailbox_access", { mode: "some" }, ["team-owner"], [400, "mode: one of all, selected"]],
    ["template_from_project", { projectId: "26-001", name: "Hallenbau" }, ["team-member"], [409, expect.stringMatching(/^Not done: /)]],
    ["company_preset_apply", { presetId: "allgemein" }, ["team-member"], [409, "Not done: Only the administration may change the company settings."]],
    ["company_preset_apply", { presetId: "bau" }, ["team-owner"], [400, "presetId: one of allgemein, oebvi, agentur"]],
    ["folder_candidates", { candidateIds: ["nope"], action: "ignore" }, ["team-owner"], [404, "Folder “nope” not found"]],
    ["project_bases", { location: "/srv/../etc" }, ["team-owner"], [400, expect.any(String)]],
    ["template_from_project", { projectId: "26-001" }, ["team-owner"], [400, "name: missing"]],
  ] as const)("%s %j as %j is refused", async (name, input, roles, answer) => {
    expect(await refusal(setup([...roles]), name, input)).toEqual(answer);
  });
});

describe("reading the project parent folders on disk", () => {
  const disk = { kind: "network", site: "", library: "", path: "", url: "/srv/projekte" };
  const withDisk = async (files: unknown, run: () => Promise<unknown>) => {
    const { platform } = await import("../frame/platform");
    const was = platform.files;
    platform.files = files as never;
    try {
      return await run();
    } finally {
      platform.files = was;
    }
  };
  const lister = { listLocalDirs: async (path: string) => (path === "/srv/projekte" ? [{ name: "Neubau Schule", mtimeMs: 1 }] : []), syncRoots: async () => [] };

  it("takes a new folder as a project, as the reading on focus does", async () => {
    const w = setup();
    w.store.mutate("x", (d) => void (d.setup = { id: "setup", doraduzaStorage: disk }));
    expect(await withDisk(lister, () => call(w, "folders_adopt", {}))).toEqual({ added: 1 });
    expect(w.get().doraduza.map((p) => p.name)).toContain("Neubau Schule");
  });

  it.each([
    [undefined, writer, [409, "Not done: There are no folders on this computer to read here"]],
    [lister, reader, [403, "“Leser” is read-only"]],
  ] as const)("is refused without a disk or for a reader", async (files, client, answer) => {
    const w = apiWorkspace(client);
    expect(await withDisk(files, () => refusal(w, "folders_adopt", {}))).toEqual(answer);
  });
});
