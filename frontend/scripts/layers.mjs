// The front end's floors, held: a source file imports from its own floor and the floors below,
// never from a higher one, and no file reaches itself again through its imports. Each top-level
// folder (or file) of src/ is a room on one floor. Tests (`*.test.ts(x)`, `src/test/`, helpers
// that load the test runner) may import anything. Beside the floors it finds the browser's own
// date fields, which no page file may use. `node scripts/layers.mjs` prints what it finds
// and fails; `npm test` runs it through layers.test.mjs.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

// Bottom first. The PDF writer (guide) stands beside the model: the sign-in layer writes its IT
// guide with it. The roof composes the page; nothing imports it.
export const FLOORS = [
  ["frame", "state"],
  ["model", "sync", "signin", "samples", "presets", "windows", "guide"],
  ["views", "previews", "palette", "tour", "automations", "api"],
  ["app", "main.tsx"],
];

const SOURCE = /\.(ts|tsx)$/;
const TEST_FILE = /\.test\.tsx?$/;
const TEST_RUNNER = /^\s*import\s[^;]*?from\s+["']vitest["']/m;
// Workers started by address are loaded as surely as an import.
const WORKER_URL = /new\s+URL\(\s*["'](\.{1,2}\/[^"']+)["']\s*,\s*import\.meta\.url\s*\)/g;

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (SOURCE.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

function resolveImport(from, spec) {
  if (!spec.startsWith("./") && !spec.startsWith("../")) return null;
  const base = resolve(dirname(from), spec.replace(/\?.*$/, ""));
  for (const path of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (SOURCE.test(path) && existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

export function importsOf(path, text) {
  const specs = ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName);
  for (const m of text.matchAll(WORKER_URL)) specs.push(m[1]);
  return [...new Set(specs.map((s) => resolveImport(path, s)).filter((p) => p !== null))];
}

// The import graph of the page's own files, keyed by path relative to src/.
export function graphOf(srcDir) {
  const root = resolve(srcDir);
  const rel = (p) => relative(root, p).split(sep).join("/");
  const graph = new Map();
  const tests = new Set();
  for (const path of sourceFiles(root)) {
    const text = readFileSync(path, "utf8");
    const name = rel(path);
    if (TEST_FILE.test(name) || name.startsWith("test/") || TEST_RUNNER.test(text)) tests.add(name);
    graph.set(name, importsOf(path, text).map(rel));
  }
  for (const name of tests) graph.delete(name);
  return { graph, tests };
}

export const roomOf = (file) => file.split("/")[0];

export function floorOf(room, floors = FLOORS) {
  const i = floors.findIndex((rooms) => rooms.includes(room));
  return i < 0 ? null : i;
}

// Strongly connected parts of more than one file (or a file that imports itself), each as one
// circle through its files, in a stable order.
function circlesOf(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const parts = [];
  const visit = (start) => {
    // iterative Tarjan: deep import chains must not overflow the stack
    const work = [[start, 0]];
    index.set(start, counter);
    low.set(start, counter++);
    stack.push(start);
    onStack.add(start);
    while (work.length) {
      const frame = work[work.length - 1];
      const [v, i] = frame;
      const next = (graph.get(v) ?? []).filter((w) => graph.has(w));
      if (i < next.length) {
        frame[1]++;
        const w = next[i];
        if (!index.has(w)) {
          index.set(w, counter);
          low.set(w, counter++);
          stack.push(w);
          onStack.add(w);
          work.push([w, 0]);
        } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
        continue;
      }
      work.pop();
      if (work.length) {
        const u = work[work.length - 1][0];
        low.set(u, Math.min(low.get(u), low.get(v)));
      }
      if (low.get(v) === index.get(v)) {
        const part = [];
        let w;
        do {
          w = stack.pop();
          onStack.delete(w);
          part.push(w);
        } while (w !== v);
        if (part.length > 1 || (graph.get(v) ?? []).includes(v)) parts.push(part.sort());
      }
    }
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return parts.map((part) => cycleThrough(graph, new Set(part), part[0])).sort((a, b) => a[0].localeCompare(b[0]));
}

// The shortest way from a file back to itself inside its strongly connected part.
function cycleThrough(graph, part, start) {
  const prev = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v) ?? []) {
      if (!part.has(w)) continue;
      if (w === start) {
        const path = [];
        for (let x = v; x !== null; x = prev.get(x)) path.unshift(x);
        return [...path, start];
      }
      if (!prev.has(w)) {
        prev.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start, start];
}

// The browser's own date and time fields follow the browser's locale, not the page's language: a
// German page would show an American date and calendar. Every date or time is entered with the
// typed fields of frame/primitives/dayFields instead. Found: any string of such a kind inside an
// input's `type` (so `type={d ? "date" : "text"}` counts too), in the page's sources, tests aside.
const BROWSER_FIELDS = new Set(["date", "time", "datetime-local", "month", "week"]);

export function browserFields(srcDir) {
  const root = resolve(srcDir);
  const out = [];
  for (const path of sourceFiles(root)) {
    const name = relative(root, path).split(sep).join("/");
    const text = readFileSync(path, "utf8");
    if (TEST_FILE.test(name) || name.startsWith("test/") || TEST_RUNNER.test(text) || !/\btype\b/.test(text)) continue;
    const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    // the file's own functions, so that `type={kindOf(v)}` is read through kindOf's body
    const local = new Map();
    const collect = (node) => {
      if (ts.isFunctionDeclaration(node) && node.name && node.body) local.set(node.name.text, node.body);
      else if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer && (ts.isArrowFunction(node.initializer) || ts.isFunctionExpression(node.initializer))) local.set(node.name.text, node.initializer.body);
      ts.forEachChild(node, collect);
    };
    collect(file);
    const strings = (node, found, seen = new Set()) => {
      if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && BROWSER_FIELDS.has(node.text)) found.push(node);
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && local.has(node.expression.text) && !seen.has(node.expression.text)) {
        seen.add(node.expression.text);
        strings(local.get(node.expression.text), found, seen);
      }
      ts.forEachChild(node, (c) => void strings(c, found, seen));
      return found;
    };
    const visit = (node) => {
      let value = null;
      // <input type=…>
      if (ts.isJsxAttribute(node) && node.name.getText(file) === "type" && node.initializer) {
        const tag = node.parent.parent;
        if ((ts.isJsxOpeningElement(tag) || ts.isJsxSelfClosingElement(tag)) && tag.tagName.getText(file) === "input") value = node.initializer;
      }
      // input.type = … and createElement("input") with { type: … } alike
      else if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.EqualsToken && ts.isPropertyAccessExpression(node.left) && node.left.name.text === "type") value = node.right;
      for (const hit of value ? strings(value, []) : []) out.push(`${name}:${file.getLineAndCharacterOfPosition(hit.getStart(file)).line + 1} ("${hit.text}")`);
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return [...new Set(out)].sort();
}

export function checkLayers(srcDir, floors = FLOORS) {
  const { graph } = graphOf(srcDir);
  const upward = [];
  const unplaced = new Set();
  for (const [file, targets] of graph) {
    const from = floorOf(roomOf(file), floors);
    if (from === null) unplaced.add(roomOf(file));
    for (const target of targets) {
      const to = floorOf(roomOf(target), floors);
      if (to === null) unplaced.add(roomOf(target));
      else if (from !== null && to > from) upward.push({ file, target });
    }
  }
  upward.sort((a, b) => a.file.localeCompare(b.file) || a.target.localeCompare(b.target));
  const rooms = new Set(upward.map(({ file, target }) => `${roomOf(file)} → ${roomOf(target)}`));
  return { upward, upwardRooms: [...rooms].sort(), circles: circlesOf(graph), unplaced: [...unplaced].sort(), fields: browserFields(srcDir) };
}

export function report({ upward, upwardRooms, circles, unplaced, fields = [] }) {
  const lines = [];
  for (const at of fields) lines.push(`browser date field (use DayInput or TimeInput): ${at}`);
  for (const room of unplaced) lines.push(`not on a floor: ${room} (add it to FLOORS in scripts/layers.mjs)`);
  for (const { file, target } of upward) lines.push(`upward import: ${file} → ${target}`);
  for (const circle of circles) lines.push(`circle: ${circle.join(" → ")}`);
  lines.push(`${upward.length} upward imports (${upwardRooms.length} between rooms), ${circles.length} circles`);
  return lines.join("\n");
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const src = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src");
  const result = checkLayers(src);
  console.log(report(result));
  process.exit(result.upward.length || result.circles.length || result.unplaced.length || result.fields.length ? 1 : 0);
}
