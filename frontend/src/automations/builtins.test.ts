import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../frame/bridge", async (orig) => ({ ...(await orig<typeof import("../frame/bridge")>()), invoke }));

import { applyLanguage } from "../frame/texts/texte";
import { apiWorkspace } from "../api/testing";
import { addBuiltin, trustedBuiltin, BUILTINS, builtinOf, missingBuiltins, refreshBuiltinApprovals, upgradeBuiltins, type Builtin } from "./builtins";
import { fingerprint, listDefinitions, manifestProblems, myApprovals, type Definition } from "./definitions";
import { runAutomation } from "./engine";
import { readManifest } from "./sandbox";
import { personal } from "./definitions";

beforeEach(async () => {
  await applyLanguage("en");
  invoke.mockReset();
});

async function added(key: string, values: Record<string, unknown> = {}) {
  const w = apiWorkspace();
  const r = await addBuiltin(key, "personal", w.store);
  if (!r.ok) throw new Error(r.problems.join());
  w.store.mutate("x", (d) => void ((personal(d)!.automations as Definition[])[0].values = values));
  const l = listDefinitions(w.get())[0];
  return { ...w, l, run: () => runAutomation(l, { target: { kind: "project", id: w.projectId }, trigger: "project.created", on: w.store }) };
}

describe("built-in automations", () => {
  it.each(BUILTINS.map((b) => [b.key, b]))("%s reads as a valid manifest in the sandbox", async (_key, b) => {
    const { manifest, hasDefault } = await readManifest(b.versions.at(-1)!.code);
    expect(manifestProblems(manifest, hasDefault)).toEqual([]);
    expect(manifest).toMatchObject({ id: `tolvenar.${b.key}`, publisher: "Tolvenar" });
  });

  it("creates the set tasks for the project's owner, due after the days", async () => {
    const w = await added("project-tasks", { tasks: "Aufmaß; ; Angebot", days: 3 });
    const run = await w.run();
    expect(run.status).toBe("ok");
    const made = w.get().tasks.filter((x) => ["Aufmaß", "Angebot"].includes(x.title));
    const due = new Date(Date.now() + 3 * 86400_000).toISOString().slice(0, 10);
    expect(made.map((x) => [x.title, x.due, x.assigneeIds])).toEqual([
      ["Aufmaß", due, ["u1"]],
      ["Angebot", due, ["u1"]],
    ]);
  });

  it("writes me a draft listing my open tasks with project and due date", async () => {
    const w = await added("weekly-list");
    w.store.mutate("x", (d) => {
      d.mailboxes.push({ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example", ownerId: "u1" });
      const t = d.tasks.find((x) => x.id === w.taskId)!;
      t.assigneeIds = ["u1"];
      t.due = "2026-04-01";
    });
    const run = await runAutomation(listDefinitions(w.get())[0], { on: w.store });
    expect(run.status).toBe("ok");
    const draft = w.get().mails.find((m) => m.isDraft);
    expect(draft).toMatchObject({ subject: "My open tasks", to: [{ email: "anna@berg.example" }], body: "• Halle: Dach prüfen (2026-04-01)" });
  });

  it("is built-in by its fingerprint only, and is no longer offered once added", async () => {
    const w = await added("project-tasks");
    const def = w.l.def;
    expect(await builtinOf(def)).toEqual({ key: "project-tasks", version: 0, current: true });
    expect(await trustedBuiltin(def)).toBe(true);
    const changed = { ...def, code: def.code.replace("assignees", " assignees") };
    expect([await builtinOf(changed), await trustedBuiltin(changed)]).toEqual([null, false]);
    expect(missingBuiltins(w.get()).map((b) => b.key)).toEqual(["config-file", "mail-attachments", "project-folders", "weekly-list"]);
  });

  it("lifts an older shipped version to the newest, keeping the values, and leaves a changed copy alone", async () => {
    const w = await added("project-tasks", { tasks: "A", days: 2 });
    const old = BUILTINS.find((b) => b.key === "project-tasks")!;
    const newer = old.versions[0].code.replace('version: "1.0.0"', 'version: "1.1.0"').replace("return titles.length;", "return titles.length + 0;");
    const list: Builtin[] = [{ key: "project-tasks", versions: [...old.versions, { version: "1.1.0", code: newer }] }];
    expect(await upgradeBuiltins(w.store, list)).toBe(1);
    const now = listDefinitions(w.get())[0].def;
    expect([now.manifest.version, now.values, now.builtin, now.code === newer]).toEqual(["1.1.0", { tasks: "A", days: 2 }, "project-tasks", true]);
    expect(await upgradeBuiltins(w.store, list)).toBe(0);
  });

  it("keeps a shared built-in with its approver when another device lifts it, and the approver's device moves the approval along", async () => {
    const w = apiWorkspace();
    w.store.mutate("x", (d) => void d.people.forEach((p) => (p.msRoles = ["global-admin"])));
    const r = await addBuiltin("project-tasks", "company", w.store);
    if (!r.ok) throw new Error(r.problems.join());
    const before = listDefinitions(w.get())[0].def.approved!;
    const old = BUILTINS.find((b) => b.key === "project-tasks")!;
    const newer = old.versions.at(-1)!.code.replace(/version: "[\d.]+"/, 'version: "9.0.0"');
    const list: Builtin[] = [{ key: "project-tasks", versions: [...old.versions, { version: "9.0.0", code: newer }] }];
    // Ben's device lifts it: Anna stays its approver
    w.store.mutate("x", (d) => void (d.me = "u2"));
    expect(await upgradeBuiltins(w.store, list)).toBe(1);
    expect(listDefinitions(w.get())[0].def.approved).toEqual(before);
    expect(await refreshBuiltinApprovals(w.store, list)).toBe(0);
    // Anna's device: her approval now names the lifted form, hers for herself as well
    w.store.mutate("x", (d) => void (d.me = "u1"));
    const now = listDefinitions(w.get())[0].def;
    expect(await refreshBuiltinApprovals(w.store, list)).toBe(1);
    const fp = await fingerprint(now);
    expect([listDefinitions(w.get())[0].def.approved?.by, listDefinitions(w.get())[0].def.approved?.hash, myApprovals(w.get())[now.id]?.fp]).toEqual(["u1", fp, fp]);
    expect(await refreshBuiltinApprovals(w.store, list)).toBe(0);
  });
});

describe("readme and guide", () => {
  it("keeps no copy of the included readme in either language, but a changed one", async () => {
    const w = apiWorkspace();
    const code = BUILTINS.find((b) => b.key === "project-tasks")!.versions[0].code;
    const readmeOf = () => (personal(w.get())!.automations as Definition[])[0].readme;
    const { de } = await import("./texts");
    await addBuiltin("project-tasks", "personal", w.store);
    const id = listDefinitions(w.get())[0].def.id;
    const { saveFromCode } = await import("./definitions");
    await saveFromCode(code, "personal", "u1", { id, readme: String(de["automations.builtin.project-tasks.readme"]) }, w.store);
    expect(readmeOf()).toBeUndefined();
    await saveFromCode(code, "personal", "u1", { id, readme: "Nur *für* uns." }, w.store);
    expect(readmeOf()).toBe("Nur *für* uns.");
  });

  it("lists every operation the code may call with its permission, and none of the automations'", async () => {
    const { copyGuide } = await import("./guide");
    const text = copyGuide();
    expect(text).toContain("- tn.task_create(args) — Create task (tasks.write)");
    expect(text).toContain("mail.received");
    expect(text).not.toContain("tn.automation_run");
  });
});
