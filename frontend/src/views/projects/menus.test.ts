import { describe, expect, it } from "vitest";

import type { Project } from "../../model/projects/records";
import { emptyState, getState, store } from "../../state/store";
import { dueColumnMenu, rowMenu } from "./menus";

it.each<[string, string | undefined, boolean]>([
  ["a channel known to Teams opens there", "https://teams.example/l/channel/19%3Aa", true],
  ["a channel not yet in Teams offers nothing", undefined, false],
  ["an address that is no web address offers nothing", "javascript:alert(1)", false],
])("%s", (_n, webUrl, shown) => {
  store.startReal({ ...emptyState(), channels: [{ id: "ch1", kind: "channel", name: "Haus", memberIds: [], ...(webUrl ? { graph: { id: "19:a", webUrl } } : {}) }] });
  const labels = rowMenu({ id: "p1", name: "Haus", teamsChannelId: "ch1" } as unknown as Project).map((m) => (m as { label?: string }).label);
  expect(labels.includes("Im Teams-Kanal öffnen")).toBe(shown);
});

describe("the date column's menu", () => {
  const proj = (id: string, variables: { key: string; label: string; type: string }[], archived = false) => ({ id, name: id, archived, variables }) as unknown as Project;
  const start = (deadlineVariable?: string) =>
    store.startReal({
      ...emptyState(),
      setup: { id: "setup", ...(deadlineVariable ? { deadlineVariable } : {}) },
      doraduza: [proj("p1", [{ key: "abgabe", label: "Abgabe", type: "date" }, { key: "ort", label: "Ort", type: "text" }]), proj("p2", [{ key: "abnahme", label: "Abnahme", type: "date" }]), proj("p3", [{ key: "alt", label: "Alt", type: "date" }], true)],
      templates: [{ id: "tpl", name: "T", variables: [{ key: "start", label: "Start", type: "date" }] }],
    } as never);
  const shown = () => dueColumnMenu(getState()).map((m) => (m.divider ? "—" : `${m.checked ? "✓ " : ""}${m.label}`));

  it.each<[string, string | undefined, string[]]>([
    ["offers the first date property, checked by default, then every date property of a listed project or template", undefined, ["✓ Erste Datums-Eigenschaft", "—", "Abgabe", "Abnahme", "Start"]],
    ["checks the chosen property", "abnahme", ["Erste Datums-Eigenschaft", "—", "Abgabe", "✓ Abnahme", "Start"]],
    ["keeps a chosen property no project has any more", "frist", ["Erste Datums-Eigenschaft", "—", "Abgabe", "Abnahme", "✓ frist", "Start"]],
  ])("%s", (_n, chosen, want) => {
    start(chosen);
    expect(shown()).toEqual(want);
  });

  it("choosing sets the company's date property, undoably; the first date property removes it again", () => {
    start();
    dueColumnMenu(getState()).find((m) => m.label === "Abnahme")!.run!();
    expect(getState().setup).toMatchObject({ deadlineVariable: "abnahme" });
    dueColumnMenu(getState())[0].run!();
    expect((getState().setup as Record<string, unknown>).deadlineVariable).toBeUndefined();
    store.undo();
    expect(getState().setup).toMatchObject({ deadlineVariable: "abnahme" });
  });
});
