import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

import { emptyDocx, emptyXlsx } from "./office";

// The new empty documents open in the independent Python readers.
const dir = mkdtempSync(join(tmpdir(), "tolvenar-office-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
const python = (code: string, file: string) => execFileSync("/usr/bin/python3", ["-c", code, file], { encoding: "utf8" }).trim();

describe("new Office documents", () => {
  it("an empty Word document has one empty paragraph", () => {
    const f = join(dir, "neu.docx");
    writeFileSync(f, emptyDocx());
    expect(python("import sys, docx; d = docx.Document(sys.argv[1]); print(len(d.paragraphs), repr(d.paragraphs[0].text))", f)).toBe("1 ''");
  });
  it("an empty workbook has its one sheet under the given name", () => {
    const f = join(dir, "neu.xlsx");
    writeFileSync(f, emptyXlsx("Tabelle1 & <Rest>"));
    expect(python("import sys, openpyxl; w = openpyxl.load_workbook(sys.argv[1]); print(w.sheetnames, w.active.max_row)", f)).toBe("['Tabelle1 & <Rest>'] 1");
  });
});
