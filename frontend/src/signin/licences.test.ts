import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// @ts-expect-error a plain script of the build
import { copyrightLicence, licenceAsset, npmPackages, webUrl } from "../../scripts/licenses.mjs";
import { filterLicences, webAddress } from "./licences";

describe("the generated list", () => {
  it("takes the npm packages of the page without development and node-only optional packages, with their licence files", () => {
    const dir = mkdtempSync(join(tmpdir(), "tolvenar-lic-"));
    try {
      const lock = {
        packages: {
          "": { name: "app" },
          "node_modules/react": { version: "19.1.0", license: "MIT", resolved: "https://registry.npmjs.org/react/-/react-19.1.0.tgz" },
          "node_modules/vitest": { version: "3.2.0", license: "MIT", dev: true },
          "node_modules/@napi-rs/canvas-linux-x64-gnu": { version: "0.1.100", license: "MIT", optional: true },
          "node_modules/a/node_modules/@s/b": { version: "1.0.0", license: "ISC" },
        },
      };
      writeFileSync(join(dir, "package-lock.json"), JSON.stringify(lock));
      mkdirSync(join(dir, "node_modules/react"), { recursive: true });
      writeFileSync(join(dir, "node_modules/react/LICENSE"), "MIT License text");
      writeFileSync(join(dir, "node_modules/react/package.json"), JSON.stringify({ repository: { url: "git+https://github.com/facebook/react.git" } }));
      const out = npmPackages(dir);
      expect(out.map((p: any) => [p.n, p.l, p.texts])).toEqual([
        ["react", "MIT", ["MIT License text"]],
        ["@s/b", "ISC", []],
      ]);
      expect(out[1].src).toBe("https://registry.npmjs.org/@s/b/-/b-1.0.0.tgz");
      expect(out[0].r).toBe("https://github.com/facebook/react");
      expect(out[0].src).toBe("https://registry.npmjs.org/react/-/react-19.1.0.tgz");
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it.each([
    ["Files: debian/*\nLicense: GPL-2\n\nFiles: *\nCopyright: x\nLicense: LGPL-2.1+\n", "LGPL-2.1+"],
    ["Format: x\n\nFiles: src/*\nLicense: MIT\n", "MIT"],
    ["This package was debianized by someone.\n", "Copyright"],
  ])("licence of a copyright file %#", (text, want) => expect(copyrightLicence(text)).toBe(want));

  it.each([
    ["github:user/repo", "https://github.com/user/repo"],
    ["git@github.com:user/repo.git", "https://github.com/user/repo"],
    ["javascript:alert(1)", undefined],
    [{ url: "git://example.org/x.git" }, "https://example.org/x"],
  ])("web address of %j", (u, want) => expect(webUrl(u)).toBe(want));

  it("keeps one copy of a text shared by packages", () => {
    const a = licenceAsset([
      { n: "b", v: "1", l: "MIT", s: "npm", texts: ["MIT text"] },
      { n: "a", v: "2", l: "MIT", s: "debian", texts: ["MIT text", "other"] },
    ]);
    expect(a.texts).toEqual(["MIT text", "other"]);
    expect(a.packages.map((p: any) => [p.n, p.t])).toEqual([
      ["a", [0, 1]],
      ["b", [0]],
    ]);
    expect(a.fingerprint).toMatch(/^[0-9a-f]{16}$/);
  });
});

describe("the licence view", () => {
  const list = [
    { n: "react", v: "19", l: "MIT", s: "npm", t: [] },
    { n: "libgtk-3-0", v: "3.24", l: "LGPL-2+", s: "debian", t: [] },
    { n: "zlib1g", v: "1.2", l: "Zlib", s: "debian", t: [] },
  ];
  it.each([
    ["", 3],
    ["GTK", 1],
    ["lgpl", 1],
    ["  mit ", 1],
    ["zzz", 0],
  ])("search %j finds %i", (q, n) => expect(filterLicences(list, q)).toHaveLength(n));

  it.each([
    ["https://x.org/a", "https://x.org/a"],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    [undefined, null],
  ])("opens %j as %j", (u, want) => expect(webAddress(u)).toBe(want));
});
