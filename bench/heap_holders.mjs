// The biggest holders of a V8 heap snapshot by retained size (dominator tree over the strong
// edges), each with the path of property names it is held by, and the self sizes by
// constructor. DevTools computes the same figures; this prints them for a report.
// usage: node bench/heap_holders.mjs <file.heapsnapshot> [count]
import { readFileSync } from "node:fs";

const buf = readFileSync(process.argv[2]);
const COUNT = Number(process.argv[3] ?? 40);
const find = (needle, from = 0) => buf.indexOf(Buffer.from(needle), from);
const metaEnd = find('"nodes":[');
const meta = JSON.parse(buf.subarray(0, metaEnd).toString("utf8").replace(/,\s*$/, "") + "}").snapshot;
// a JSON array of unsigned integers starting after `at`, into a typed array
const numbers = (at, count) => {
  const out = new Uint32Array(count);
  let n = 0;
  let v = 0;
  let inNum = false;
  let i = at;
  for (; n < count; i++) {
    const c = buf[i];
    if (c >= 48 && c <= 57) (v = v * 10 + (c - 48)), (inNum = true);
    else if (inNum) (out[n++] = v), (v = 0), (inNum = false);
  }
  return { out, end: i };
};
const NF = meta.meta.node_fields.length;
const EF = meta.meta.edge_fields.length;
const nodes = numbers(metaEnd + 9, meta.node_count * NF).out;
const edgesAt = find('"edges":[', metaEnd);
const edges = numbers(edgesAt + 9, meta.edge_count * EF).out;
const strAt = find('"strings":[', edgesAt);
const strings = JSON.parse(buf.subarray(strAt + 10, buf.lastIndexOf("]") + 1).toString("utf8"));
const nodeTypes = meta.meta.node_types[0];
const edgeTypes = meta.meta.edge_types[0];
const [T, NAME, SIZE, EC] = ["type", "name", "self_size", "edge_count"].map((f) => meta.meta.node_fields.indexOf(f));
const N = meta.node_count;
const firstEdge = new Uint32Array(N + 1);
for (let i = 0; i < N; i++) firstEdge[i + 1] = firstEdge[i] + nodes[i * NF + EC];
const WEAK = edgeTypes.indexOf("weak");
const SHORTCUT = edgeTypes.indexOf("shortcut");
const target = (e) => edges[e * EF + 2] / NF;
const strong = (e) => edges[e * EF] !== WEAK && edges[e * EF] !== SHORTCUT;

// post-order from the root over strong edges
const order = new Int32Array(N).fill(-1);
const post = new Uint32Array(N);
let count = 0;
{
  const stack = new Uint32Array(N);
  const next = new Uint32Array(N);
  const seen = new Uint8Array(N);
  let sp = 0;
  stack[sp++] = 0;
  seen[0] = 1;
  next[0] = firstEdge[0];
  while (sp) {
    const v = stack[sp - 1];
    if (next[v] < firstEdge[v + 1]) {
      const e = next[v]++;
      if (!strong(e)) continue;
      const w = target(e);
      if (!seen[w]) (seen[w] = 1), (next[w] = firstEdge[w]), (stack[sp++] = w);
    } else {
      sp--;
      order[v] = count;
      post[count++] = v;
    }
  }
}
// predecessors (strong edges between reached nodes), as post-order numbers
const predCount = new Uint32Array(count + 1);
for (let v = 0; v < N; v++) {
  if (order[v] < 0) continue;
  for (let e = firstEdge[v]; e < firstEdge[v + 1]; e++) if (strong(e) && order[target(e)] >= 0) predCount[order[target(e)] + 1]++;
}
for (let i = 0; i < count; i++) predCount[i + 1] += predCount[i];
const preds = new Uint32Array(predCount[count]);
const fill = predCount.slice(0, count);
for (let v = 0; v < N; v++) {
  if (order[v] < 0) continue;
  for (let e = firstEdge[v]; e < firstEdge[v + 1]; e++) if (strong(e) && order[target(e)] >= 0) preds[fill[order[target(e)]]++] = order[v];
}
// iterative dominators over post-order numbers
const root = count - 1;
const idom = new Int32Array(count).fill(-1);
idom[root] = root;
for (let changed = true; changed; ) {
  changed = false;
  for (let b = root - 1; b >= 0; b--) {
    let d = -1;
    for (let k = predCount[b]; k < predCount[b + 1]; k++) {
      let p = preds[k];
      if (idom[p] < 0) continue;
      if (d < 0) {
        d = p;
        continue;
      }
      let a = d;
      while (a !== p) {
        while (a < p) a = idom[a];
        while (p < a) p = idom[p];
      }
      d = a;
    }
    if (d >= 0 && idom[b] !== d) (idom[b] = d), (changed = true);
  }
}
const retained = new Float64Array(count);
for (let b = 0; b < count; b++) retained[b] += nodes[post[b] * NF + SIZE];
for (let b = 0; b < root; b++) if (idom[b] >= 0) retained[idom[b]] += retained[b];

const label = (v) => {
  const t = nodeTypes[nodes[v * NF + T]];
  const name = strings[nodes[v * NF + NAME]];
  return t === "object" || t === "closure" || t === "native" ? `${name}` : `(${t}) ${String(name).slice(0, 40)}`;
};
// the edge by which the dominator holds b, or the first strong edge into b
const edgeName = (b) => {
  const v = post[b];
  const d = post[idom[b]];
  for (let e = firstEdge[d]; e < firstEdge[d + 1]; e++)
    if (strong(e) && target(e) === v) {
      const t = edgeTypes[edges[e * EF]];
      return t === "element" || t === "hidden" ? `[${edges[e * EF + 1]}]` : String(strings[edges[e * EF + 1]]);
    }
  return "~";
};
const pathOf = (b) => {
  const out = [];
  for (let x = b; x !== root && out.length < 9; x = idom[x]) out.push(`${edgeName(x)}:${label(post[x])}`);
  return out.reverse().join(" > ");
};
const MB = (x) => (x / 2 ** 20).toFixed(1);
let total = 0;
for (let b = 0; b < count; b++) total += nodes[post[b] * NF + SIZE];
console.log(`${count} reachable nodes of ${N}, ${MB(total)} MB reachable`);
// holders: nodes whose retained size is large but whose children each hold less than half of it
const byRetained = [...Array(count).keys()].filter((b) => retained[b] > 2 ** 20).sort((a, b) => retained[b] - retained[a]);
console.log(`\nnodes over 1 MB retained (top ${COUNT}):`);
for (const b of byRetained.slice(0, COUNT)) console.log(`${MB(retained[b]).padStart(7)} MB  ${pathOf(b)}`);
const self = new Map();
for (let b = 0; b < count; b++) {
  const k = label(post[b]).startsWith("(string)") ? "(string)" : label(post[b]);
  const s = self.get(k) ?? [0, 0];
  s[0] += nodes[post[b] * NF + SIZE];
  s[1]++;
  self.set(k, s);
}
console.log("\nself size by constructor (top 25):");
for (const [k, [s, n]] of [...self].sort((a, b) => b[1][0] - a[1][0]).slice(0, 25)) console.log(`${MB(s).padStart(7)} MB  ${String(n).padStart(8)}  ${k}`);
