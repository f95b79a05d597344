import { expect, it } from "vitest";

import type { Project } from "../../model/projects/records";
import { emptyState, store } from "../../state/store";
import { rowMenu } from "./menus";

it.each<[string, string | undefined, boolean]>([
  ["a channel known to Teams opens there", "https://teams.example/l/channel/19%3Aa", true],
  ["a channel not yet in Teams offers nothing", undefined, false],
  ["an address that is no web address offers nothing", "javascript:alert(1)", false],
])("%s", (_n, webUrl, shown) => {
  store.startReal({ ...emptyState(), channels: [{ id: "ch1", kind: "channel", name: "Haus", memberIds: [], ...(webUrl ? { graph: { id: "19:a", webUrl } } : {}) }] });
  const labels = rowMenu({ id: "p1", name: "Haus", teamsChannelId: "ch1" } as unknown as Project).map((m) => (m as { label?: string }).label);
  expect(labels.includes("Im Teams-Kanal öffnen")).toBe(shown);
});
