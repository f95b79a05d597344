import { describe, expect, it } from "vitest";

import { keptWith } from "./kept";

describe("a value kept with its list", () => {
  const list = [1, 2, 3];
  const other = { a: 1 };
  // [what is asked second, whether the first value is given back]
  it.each([
    ["the same list, slot and inputs", list, "s", [other, "de", 2], true],
    ["an input of another identity with equal contents", list, "s", [{ a: 1 }, "de", 2], false],
    ["another language", list, "s", [other, "en", 2], false],
    ["one input less", list, "s", [other, "de"], false],
    ["another slot", list, "t", [other, "de", 2], false],
    ["another version of the list", [1, 2, 3], "s", [other, "de", 2], false],
  ] as const)("%s: kept %s", (_, l, slot, inputs, same) => {
    let made = 0;
    const first = keptWith(list, "s", [other, "de", 2], () => ({ n: ++made }));
    const second = keptWith(l, slot, inputs, () => ({ n: ++made }));
    expect(second === first).toBe(same);
    // and the slot now holds what was asked last
    expect(keptWith(l, slot, inputs, () => ({ n: ++made }))).toBe(second);
  });
});
