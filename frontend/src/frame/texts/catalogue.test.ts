// Checks over the catalogues and the sources: equal keys and placeholders in both languages,
// every literal key in German, and no user-facing text in TSX outside the catalogues.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

import de from "./de";
import en from "./en";
import type { Catalogue, Entry } from "./texte";

// Every module catalogue: a texts.ts with its German and English halves.
const modules = import.meta.glob<{ de: Catalogue; en: Catalogue }>("../../**/texts.ts", { eager: true });
const PAIRS: [string, Catalogue, Catalogue][] = [
  ["main", de, en],
  ...Object.entries(modules).map(([p, m]): [string, Catalogue, Catalogue] => [p.replace(/^(\.\.\/)+/, ""), m.de, m.en]),
];

const forms = (e: Entry) => (typeof e === "string" ? [e] : [e.one, e.other, ...(e.zero ? [e.zero] : [])]);
const placeholders = (e: Entry) => [...new Set(forms(e).flatMap((s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1])))].sort();
const shape = (e: Entry) => (typeof e === "string" ? "text" : e.zero !== undefined ? "plural+zero" : "plural");

describe.each(PAIRS)("%s catalogue pair", (_name, a, b) => {
  it("has equal key sets", () => {
    expect(Object.keys(b).sort()).toEqual(Object.keys(a).sort());
  });
  it("has equal placeholder names and forms per key", () => {
    for (const k of Object.keys(a)) {
      if (!(k in b)) continue;
      expect([k, placeholders(b[k])]).toEqual([k, placeholders(a[k])]);
      expect([k, shape(b[k])]).toEqual([k, shape(a[k])]);
    }
  });
});

const root = join(__dirname, "..", "..");
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) return n === "test" ? [] : sources(p);
    return /\.(ts|tsx)$/.test(n) && !/\.test\.tsx?$/.test(n) ? [p] : [];
  });
}
const files = sources(root).map((p) => ({ p, sf: ts.createSourceFile(p, readFileSync(p, "utf8"), ts.ScriptTarget.ES2022, true, p.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS) }));

function walk(node: ts.Node, f: (n: ts.Node) => void): void {
  f(node);
  node.forEachChild((c) => walk(c, f));
}

const LOOKUPS = new Set(["t", "translate", "translateSafe"]);
// Names of the product, the same in every language.
const NAMES = new Set(["Tolvenar", "Doraduza", "Tolvenar Doraduza"]);
const TEXT_ATTRS = new Set(["title", "aria-label", "placeholder", "alt", "data-tip"]);
const hasLetters = (s: string) => /\p{L}/u.test(s);

describe("sources", () => {
  it("every literal key given to a lookup exists in German", () => {
    const known = new Set(PAIRS.flatMap(([, d]) => Object.keys(d)));
    const missing: string[] = [];
    for (const { p, sf } of files) {
      walk(sf, (n) => {
        if (!ts.isCallExpression(n) || !ts.isIdentifier(n.expression) || !LOOKUPS.has(n.expression.text)) return;
        const a = n.arguments[0];
        if (a && ts.isStringLiteral(a) && !known.has(a.text)) missing.push(`${p.slice(root.length)}: ${a.text}`);
      });
    }
    expect(missing).toEqual([]);
  });

  it("TSX has no text outside the catalogues", () => {
    const found: string[] = [];
    for (const { p, sf } of files.filter((f) => f.p.endsWith(".tsx"))) {
      walk(sf, (n) => {
        if (ts.isJsxText(n)) {
          const text = n.text.trim();
          if (text && hasLetters(text) && !NAMES.has(text)) found.push(`${p.slice(root.length)}: ${text}`);
        }
        if (ts.isJsxAttribute(n) && TEXT_ATTRS.has(n.name.getText())) {
          const v = n.initializer;
          const lit = v && ts.isStringLiteral(v) ? v.text : v && ts.isJsxExpression(v) && v.expression && ts.isStringLiteral(v.expression) ? v.expression.text : null;
          if (lit && hasLetters(lit) && !NAMES.has(lit)) found.push(`${p.slice(root.length)}: ${n.name.getText()}="${lit}"`);
        }
      });
    }
    expect(found).toEqual([]);
  });
});

// The content indexer names why it pauses by a tag of its own; each one reads as text.
it("every pause reason of the content indexer has its text in both languages", () => {
  const src = readFileSync(join(__dirname, "../../../../src/fulltext/records.cpp"), "utf8");
  const m = /tag_of\(PauseReason[\s\S]*?kTags\[\]\s*=\s*\{([^}]*)\}/.exec(src);
  const tags = [...(m?.[1] ?? "").matchAll(/"(\w+)"/g)].map((x) => x[1]);
  expect(tags.length).toBeGreaterThan(0);
  for (const tag of tags) expect([de[`activity.paused.${tag}`], en[`activity.paused.${tag}`]].every(Boolean), tag).toBe(true);
});
