// The workbook against a real reader (Debian's python3-openpyxl).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { unzipSync } from "fflate";
import { describe, expect, it, vi } from "vitest";

import { applyLanguage, translate } from "../../frame/texts/texte";
import { useFixedDate, workspace } from "../../test/workspace";
import { exportRows } from "./export";
import type { Activity } from "./records";
import { toWorkbook } from "./workbook";

const NOW = new Date(2026, 11, 17, 9, 30);
useFixedDate(NOW);

const READ = `
import openpyxl, sys, json
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = list(ws.iter_rows(values_only=True))
print(json.dumps({
  "names": wb.sheetnames, "freeze": ws.freeze_panes, "filter": ws.auto_filter.ref,
  "bold": ws["A1"].font.b, "head": list(rows[0][:4]), "hours": [ws.cell(row=r, column=4).value for r in range(2, ws.max_row + 1)],
  "hoursFormat": ws["D2"].number_format, "types": [ws.cell(row=2, column=c).data_type for c in (5, 8, 12)],
  "texts": [ws.cell(row=2, column=c).value for c in (5, 8, 12)],
  "words": [[ws.cell(row=r, column=c).value for c in (13, 19, 21)] for r in (2, 3)],
  "widths": [ws.column_dimensions[openpyxl.utils.get_column_letter(c)].width for c in range(1, ws.max_column + 1)],
}))
`;

function read(bytes: Uint8Array) {
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-xlsx-"));
  try {
    writeFileSync(join(dir, "z.xlsx"), bytes);
    return JSON.parse(execFileSync("/usr/bin/python3", ["-c", READ, join(dir, "z.xlsx")], { encoding: "utf8" }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("the workbook export", () => {
  const bad = "=HYPERLINK(\"x\")";
  const s = workspace({ people: [{ id: "u1", name: bad }], doraduza: [{ id: "p1", name: "+Halle", number: "1" }] as never, setup: { billing: { rates: [{ id: "r", kind: "sell", amount: 1234.5, validFrom: "2026-01-01" }] } } }).get();
  const seg = (id: string, h: number): Activity => ({ id, userId: "u1", projectId: "p1", start: new Date(2026, 11, 16, 8).toISOString(), end: new Date(new Date(2026, 11, 16, 8).getTime() + h * 3_600_000).toISOString(), title: "@x" });
  const rows = exportRows(s, [seg("a", 1.5), seg("b", 2)], NOW);

  it.each([["de", "Zeiten", "Datum"], ["en", "Time", "Date"]] as const)("%s: sheet %s, frozen bold header, auto filter, numbers, texts never formulas", async (lang, sheet, first) => {
    await applyLanguage(lang);
    const got = read(await toWorkbook(rows));
    expect(got).toMatchObject({ names: [sheet], freeze: "A2", filter: "A1:V3", bold: true, hours: [1.5, 2], hoursFormat: "#,##0.00", types: ["s", "s", "s"], texts: [bad, "+Halle", "@x"] });
    expect(got.head[0]).toBe(first);
    // billable, status and source in words, the second row's as the first's
    const words = [translate("tm.yes"), translate("tm.status.open"), translate("tm.source.clock")];
    expect(got.words).toEqual([words, words]);
    for (const w of got.widths) expect(w >= 10 && w <= 36).toBe(true);
  });

  // a sheet of many pieces for the deflater, written by the platform's deflater and by the
  // fallback where there is none: the same parts, every row read back
  it("a large sheet goes to the deflater in pieces; without the platform's deflater the same parts", async () => {
    await applyLanguage("de");
    const many = exportRows(s, Array.from({ length: 6000 }, (_, i) => ({ ...seg(`seg-${i}`, 1 + (i % 7) / 4), start: new Date(2026, 10, 1 + (i % 28), 8).toISOString(), end: new Date(2026, 10, 1 + (i % 28), 9).toISOString() })), NOW);
    const native = await toWorkbook(many);
    vi.resetModules();
    vi.stubGlobal("CompressionStream", undefined);
    try {
      const fallback = await (await import("./workbook")).toWorkbook(many);
      const a = unzipSync(native);
      const b = unzipSync(fallback);
      expect(Object.keys(a)).toEqual(Object.keys(b));
      expect(a["xl/worksheets/sheet1.xml"].length).toBeGreaterThan(2 << 20);
      for (const k of Object.keys(a)) expect(Buffer.from(a[k]).equals(Buffer.from(b[k]))).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
    const got = read(native);
    expect(got.hours).toHaveLength(6000);
    expect(got.hours.slice(0, 2)).toEqual([1, 1]);
  });
});
