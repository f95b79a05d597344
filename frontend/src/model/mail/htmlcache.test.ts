import { describe, expect, it, vi } from "vitest";

import { cachedMailView, keepMailView, shownMailView } from "./htmlcache";

const view = (html: string) => ({ html, type: "html" as const, hasAttachments: false, inline: {} });

describe("kept mail views", () => {
  it("sanitises a kept mail once per picture setting and again only for a newly loaded view", async () => {
    const v = view("<p>Hallo</p>");
    await keepMailView("g1", v);
    const make = vi.fn(() => ({ html: "<p>Hallo</p>", blocked: 1 }));
    expect(shownMailView("g1", v, false, make)).toMatchObject({ html: "<p>Hallo</p>", blocked: 1 });
    shownMailView("g1", (await cachedMailView("g1"))!, false, make);
    expect(make).toHaveBeenCalledTimes(1);
    shownMailView("g1", v, true, make);
    expect(make).toHaveBeenCalledTimes(2);
    const fresh = view("<p>Neu</p>");
    shownMailView("g1", fresh, false, make);
    expect(make).toHaveBeenCalledTimes(3);
    expect(await cachedMailView("g1")).toBe(fresh);
  });
});
