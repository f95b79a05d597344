// The layering check on small trees written for each case, and on the page's own sources.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";

import { checkLayers, report } from "./layers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const made = [];
afterAll(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));

function tree(files) {
  const dir = mkdtempSync(join(tmpdir(), "layers-"));
  made.push(dir);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

const faults = (files) => report(checkLayers(tree(files))).split("\n").slice(0, -1);

// every case stands on the same base: a primitive, a model module using it, a view using both
const BASE = {
  "frame/ui.ts": `export const ui = 1;\n`,
  "model/tasks/ops.ts": `import { ui } from "../../frame/ui";\nexport const op = ui;\n`,
  "views/tasks/View.tsx": `import { op } from "../../model/tasks/ops";\nimport { ui } from "../../frame/ui";\nexport default () => op + ui;\n`,
  "app/App.tsx": `import View from "../views/tasks/View";\nexport const App = View;\n`,
  "main.tsx": `void import("./app/App");\n`,
};

describe("the layering check", () => {
  it.each([
    ["imports downward and sideways only", {}, []],
    ["a static import upward", { "frame/ui.ts": `import { op } from "../model/tasks/ops";\nexport const ui = op;\n` }, ["upward import: frame/ui.ts → model/tasks/ops.ts", "circle: frame/ui.ts → model/tasks/ops.ts → frame/ui.ts"]],
    [
      "a type-only import from the roof",
      { "app/boot.ts": `export type Boot = 1;\n`, "model/tasks/ops.ts": `import type { Boot } from "../../app/boot";\nexport const op: Boot = 1;\n` },
      ["upward import: model/tasks/ops.ts → app/boot.ts"],
    ],
    ["a lazy import upward", { "model/tasks/late.ts": `export const later = () => import("../../views/tasks/View");\n` }, ["upward import: model/tasks/late.ts → views/tasks/View.tsx"]],
    ["a re-export upward", { "frame/more.ts": `export { op } from "../model/tasks/ops";\n` }, ["upward import: frame/more.ts → model/tasks/ops.ts"]],
    ["a worker started upward", { "frame/work.ts": `new Worker(new URL("../views/tasks/sum.worker.ts", import.meta.url));\n`, "views/tasks/sum.worker.ts": `export {};\n` }, ["upward import: frame/work.ts → views/tasks/sum.worker.ts"]],
    ["a folder's index", { "frame/ui.ts": `import "../model";\nexport const ui = 1;\n`, "model/index.ts": `export {};\n` }, ["upward import: frame/ui.ts → model/index.ts"]],
    [
      "a circle on one floor, lazy on one side",
      { "model/tasks/a.ts": `import { b } from "./b";\nexport const a = b;\n`, "model/tasks/b.ts": `export const b = 1;\nexport const late = () => import("./a");\n` },
      ["circle: model/tasks/a.ts → model/tasks/b.ts → model/tasks/a.ts"],
    ],
    ["a file that imports itself", { "frame/self.ts": `export const x = 1;\nexport const y = () => import("./self");\n` }, ["circle: frame/self.ts → frame/self.ts"]],
    ["a folder on no floor", { "extras/x.ts": `import { ui } from "../frame/ui";\nexport const x = ui;\n` }, ["not on a floor: extras (add it to FLOORS in scripts/layers.mjs)"]],
    [
      "tests and test helpers import anything",
      {
        "frame/ui.test.ts": `import { App } from "../app/App";\nimport { ui } from "./ui";\nvoid App, ui;\n`,
        "frame/helper.ts": `import { it } from "vitest";\nimport { App } from "../app/App";\nvoid it, App;\n`,
        "test/fixture.ts": `import { op } from "../model/tasks/ops";\nexport const f = op;\n`,
      },
      [],
    ],
    [
      "the browser's own date and time fields, however their kind is written",
      {
        "views/tasks/Due.tsx": `export const a = <input type="date" />;\nexport const b = (d: boolean) => <input type={d ? "datetime-local" : "text"} />;\nexport const c = <input type={\`time\`} />;\n`,
        "frame/month.ts": `const el = document.createElement("input");\nel.type = "month";\nexport const week = { type: "week" };\n`,
        "views/tasks/Kind.tsx": `const kindOf = (v: { type: string }) => (v.type === "date" ? "date" : "text");\nexport const k = (v: { type: string }) => <input type={kindOf(v)} />;\n`,
        "views/tasks/Fine.tsx": `export const ok = <input type="text" data-type="date" />;\nexport const sel = <option value="date">date</option>;\n`,
        "views/tasks/Due.test.tsx": `export const t = <input type="date" />;\n`,
      },
      [
        'browser date field (use DayInput or TimeInput): frame/month.ts:2 ("month")',
        'browser date field (use DayInput or TimeInput): views/tasks/Due.tsx:1 ("date")',
        'browser date field (use DayInput or TimeInput): views/tasks/Due.tsx:2 ("datetime-local")',
        'browser date field (use DayInput or TimeInput): views/tasks/Due.tsx:3 ("time")',
        'browser date field (use DayInput or TimeInput): views/tasks/Kind.tsx:1 ("date")',
      ],
    ],
    ["packages and missing files are not rooms", { "frame/ui.ts": `import { useState } from "react";\nimport "./gone";\nexport const ui = useState;\n` }, []],
  ])("%s", (_name, change, want) => {
    expect(faults({ ...BASE, ...change })).toEqual(want);
  });

  it("fails from the command line on a wrong import and names it", () => {
    const dir = tree({ ...BASE, "frame/ui.ts": `import "../app/App";\nexport const ui = 1;\n` });
    let out = "";
    let code = 0;
    try {
      execFileSync(process.execPath, [join(here, "layers.mjs"), dir], { encoding: "utf8" });
    } catch (e) {
      code = e.status;
      out = e.stdout;
    }
    expect(code).toBe(1);
    expect(out).toContain("upward import: frame/ui.ts → app/App.tsx");
  });

  it("finds the page's own sources on their floors, without a circle", () => {
    const result = checkLayers(join(here, "..", "src"));
    expect(report(result)).toBe("0 upward imports (0 between rooms), 0 circles");
  });
});
