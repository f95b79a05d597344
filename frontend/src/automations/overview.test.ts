import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { getHinweise, resetHinweise } from "../frame/notices/hinweise";
import { apiWorkspace } from "../api/testing";
import { listDefinitions, saveFromCode } from "./definitions";
import { runAutomation } from "./engine";
import { automationsView, PROBLEMS_KEY, publishProblems } from "./overview";

beforeEach(async () => {
  await applyLanguage("en");
  resetHinweise();
});

const auto = (name: string, trigger: string, body: string, permissions = '["tasks.read"]') =>
  `export const manifest = { name: "${name}", trigger: ${trigger}, permissions: ${permissions} };\nexport default async function (event, tn) {\n${body}\n}`;

describe("automationsView and publishProblems", () => {
  it("tells each automation's problems and next run, and keeps one notice while there are any", async () => {
    const w = apiWorkspace();
    for (const [name, trigger, body, permissions] of [
      ["Gut", '{ schedule: "0 7 * * 1" }', "await tn.tasks_list({});", undefined],
      ["Darf nicht", '{ manual: "none" }', "await tn.people_list({});", undefined],
      ["Bricht", '{ manual: "none" }', "if (!globalThis.ok) throw new Error('kaputt');", "[]"],
    ] as const)
      await saveFromCode(auto(name, trigger, body, permissions), "personal", "u1", { id: name.toLowerCase().replace(" ", "-") }, w.store);
    const byName = (name: string) => listDefinitions(w.get()).find((l) => l.def.manifest.name === name)!;
    await runAutomation(byName("Bricht"), { on: w.store });
    const now = new Date("2026-03-04T10:00:00Z");
    const views = await automationsView(w.get(), now);
    expect(views.map((v) => [v.listed.def.manifest.name, v.problem, v.missing, v.lastRun?.status ?? null, v.nextRun?.toISOString() ?? null])).toEqual([
      ["Gut", false, [], null, new Date(2026, 2, 9, 7, 0).toISOString()],
      ["Darf nicht", true, ["people.read"], null, null],
      ["Bricht", true, [], "error", null],
    ]);
    expect(await publishProblems(w.get())).toBe(2);
    expect(getHinweise().filter((h) => h.key === PROBLEMS_KEY).map((h) => h.was)).toEqual(["2 automations need attention: their last run failed, they wait for an approval, are paused or call what they may not."]);
    // mended: the notice goes
    await saveFromCode(auto("Darf nicht", '{ manual: "none" }', "await tn.people_list({});", '["people.read"]'), "personal", "u1", { id: "darf-nicht" }, w.store);
    await saveFromCode(auto("Bricht", '{ manual: "none" }', "return 1;", "[]"), "personal", "u1", { id: "bricht" }, w.store);
    await runAutomation(byName("Bricht"), { on: w.store });
    expect(await publishProblems(w.get())).toBe(0);
    expect(getHinweise().some((h) => h.key === PROBLEMS_KEY)).toBe(false);
  });
});
