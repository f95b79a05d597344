import { strToU8 } from "fflate";
import { createRequire } from "node:module";
import { describe, expect, it, vi } from "vitest";

import { codepages } from "./codepages";

// the renderer's own full tables, as the package has them
const peer = createRequire(import.meta.url)("codepage/cptable.js") as Record<number, { dec: string[] }>;
const loaded = vi.hoisted(() => ({ count: 0 }));
vi.mock("codepage", async (real) => {
  loaded.count++;
  return real();
});

describe("the RTF renderer's code pages", () => {
  it("has every code page it holds at hand as the full tables have it, byte by byte", () => {
    const held = Object.keys(peer).filter((k) => /^\d+$/.test(k) && (codepages as Record<string, unknown>)[k] !== codepages[1252]);
    expect(held.length).toBeGreaterThan(0);
    for (const cp of [1252, ...held.map(Number)]) expect(codepages[cp].dec, `code page ${cp}`).toEqual(Array.from({ length: 256 }, (_, i) => peer[cp].dec[i]));
  });

  it("renders a file of a Windows code page without the full tables, and loads them for a file of another", async () => {
    const { rtfSlices } = await import("./rtf");
    const text = async (rtf: string) => (await rtfSlices(strToU8(rtf, true))).slices.join("").replace(/<[^>]+>/g, "");
    expect(await text("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par}")).toBe("Привет");
    expect(await text("{\\rtf1\\ansi\\ansicpg1252 Gr\\'fc\\'dfe\\par}")).toBe("Grüße");
    expect(loaded.count).toBe(0);
    // DOS (a font of the OEM charset) and Shift-JIS
    expect(await text("{\\rtf1\\ansi\\ansicpg437 Gr\\'81\\'e1e\\par}")).toBe("Grüße");
    expect(loaded.count).toBe(1);
    expect(await text("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'93\\'fa\\'96\\'7b\\par}")).toBe("日本");
  });
});
