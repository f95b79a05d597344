// Every area's style sheet stays inside its own classes: a sheet is loaded with its area and
// then applies to the whole page, so a class that two sheets style on its own lets the later
// sheet reshape the other area (a file preview's rows once turned the project table's header
// into a flex row over the tab bar).
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname);
const sheets = (readdirSync(SRC, { recursive: true }) as string[]).filter((f) => f.endsWith(".css"));

// The classes a sheet styles by themselves: a selector that is one class, with pseudo-classes at most.
function bareClasses(css: string): Set<string> {
  const out = new Set<string>();
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  for (const [, list] of text.matchAll(/([^{};]+)\{/g)) {
    if (list.trim().startsWith("@")) continue;
    for (const sel of list.split(",")) {
      const m = /^\.([A-Za-z][\w-]*)((?::[\w-]+(?:\([^)]*\))?)*)$/.exec(sel.trim());
      if (m) out.add(m[1]);
    }
  }
  return out;
}

describe("style sheets", () => {
  it("finds the bare classes of a sheet", () => {
    expect([...bareClasses(".a { x: 1 } .a:hover, .b.c, .d .e { } @media (max-width: 1px) { .f:not(.g) { } } /* .h { } */")]).toEqual(["a", "f"]);
  });

  it("never style the same class by itself in two sheets", () => {
    const owner = new Map<string, string>();
    const clashes: string[] = [];
    for (const f of sheets) {
      for (const c of bareClasses(readFileSync(join(SRC, f), "utf8"))) {
        const other = owner.get(c);
        if (other && other !== f) clashes.push(`.${c}: ${other} and ${relative(SRC, join(SRC, f))}`);
        else owner.set(c, f);
      }
    }
    expect(sheets.length).toBeGreaterThan(10);
    expect(clashes).toEqual([]);
  });
});
