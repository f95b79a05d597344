// DXF to flat shapes for the canvas: lines, polylines, ellipses, splines, solids, faces and hatch
// boundaries as point lists, circles, arcs, texts and attribute values, each with its layer and
// colour; block references and dimensions (their drawn blocks) in place. The file is read once,
// from its bytes, pair by pair of group lines, and the shapes are kept in typed arrays: a plan of
// hundreds of thousands of lines made a string of every line and an object of every entity.
import ACI from "dxf-parser/dist/AutoCadColorIndex.js";

/** Kinds of a drawn shape. */
export const PATH = 0;
export const CLOSED = 1;
export const CIRCLE = 2;
export const TEXT = 3;
// only in block bodies: a reference, and a dimension's drawn block
const REF = 4;
const DIM = 5;

/** Shape i: its kind, its layer (an index into `names`), its colour, and its numbers from `at`:
 * a path's `n` points as x, y; a circle's x, y, r and its start and end angle; a text's x, y and
 * height, its string `texts[n]`. */
export interface Drawing {
  count: number;
  kind: Uint8Array;
  layer: Uint32Array;
  color: Uint32Array;
  at: Uint32Array;
  n: Uint32Array;
  nums: Float64Array;
  texts: string[];
  names: string[];
  layers: { name: string; color: number }[];
  bounds: [number, number, number, number] | null;
}

const MAX_SHAPES = 400_000;
// Entities looked at, block contents counted each time a reference places them: references to
// blocks of references multiply without drawing anything.
const MAX_VISITS = 4 * MAX_SHAPES;
// Degrees of a spline beyond any drawing's: each point costs the square of it.
const MAX_DEGREE = 25;
// Points made from few bytes (ellipses, splines, arcs of hatches, blocks placed many times) are
// held to what the file's size gives room for.
const MAX_POINTS = 4_000_000;
const pointsFor = (bytes: number) => Math.min(MAX_POINTS, 250_000 + Math.floor(bytes / 8));
// Layers listed beside the drawing; the shapes of any further ones go to layer "0".
export const MAX_LAYERS = 2000;
const ARC_STEPS = 24;

// colours while reading: RGB, or taken from the layer or from the placing reference
const BY_LAYER = -1;
const BY_BLOCK = -2;
const aci = (i: number) => (i >= 1 && i <= 255 ? (ACI as number[])[i] : i === 0 ? BY_BLOCK : BY_LAYER);

// ---- the group pairs ----

// A group's code and where its value lies in the bytes (trimmed); numbers are read from there. The
// bytes may come in pieces: up to `limit` they are there, `last` once no more come.
const WAIT = 2;
class Groups {
  code = 0;
  vs = 0;
  ve = 0;
  p = 0;
  limit: number;
  last = true;
  constructor(public b: Uint8Array) {
    this.limit = b.length;
  }

  // lines are short: a loop finds their ends sooner than a call would; WAIT where the pair goes on
  // past the bytes there are
  next(): boolean | typeof WAIT {
    const b = this.b;
    const n = this.limit;
    let p = this.p;
    let x = b[p];
    while (p < n && (x === 32 || x === 9 || x === 13 || x === 10)) x = b[++p];
    if (p >= n) return this.last ? false : WAIT;
    let neg = false;
    if (x === 45) (neg = true), (x = b[++p]);
    let c = 0;
    const s = p;
    while (p < n && x >= 48 && x <= 57 && p - s < 9) (c = c * 10 + x - 48), (x = b[++p]);
    if (p === s && (p < n || this.last)) throw new Error("not a drawing");
    for (; p < n && x !== 10; x = b[++p]) if (x !== 32 && x !== 9 && x !== 13) throw new Error("not a drawing");
    let vs = ++p;
    for (x = b[p]; p < n && x !== 10; ) x = b[++p];
    if (p >= n && !this.last) return WAIT;
    let ve = Math.min(p, n);
    this.p = p + 1;
    if (vs > n) vs = n;
    while (ve > vs && ((x = b[ve - 1]) === 13 || x === 32 || x === 9)) ve--;
    while (vs < ve && ((x = b[vs]) === 32 || x === 9)) vs++;
    this.code = neg ? -c : c;
    this.vs = vs;
    this.ve = ve;
    return true;
  }

  // Digits, a point and an exponent read directly where the value fits a double exactly; others
  // (long, odd or not a number) as the text says.
  num(): number {
    const b = this.b;
    let p = this.vs;
    const e = this.ve;
    let neg = false;
    if (b[p] === 45) (neg = true), p++;
    else if (b[p] === 43) p++;
    let m = 0;
    let digits = 0;
    let scale = 0;
    let any = false;
    for (; p < e && b[p] >= 48 && b[p] <= 57; p++) (m = m * 10 + b[p] - 48), digits++, (any = true);
    if (p < e && b[p] === 46) for (p++; p < e && b[p] >= 48 && b[p] <= 57; p++) (m = m * 10 + b[p] - 48), digits++, scale--, (any = true);
    if (any && p < e && (b[p] === 69 || b[p] === 101)) {
      let q = p + 1;
      let eneg = false;
      if (b[q] === 45) (eneg = true), q++;
      else if (b[q] === 43) q++;
      let x = 0;
      const qs = q;
      for (; q < e && b[q] >= 48 && b[q] <= 57 && q - qs < 5; q++) x = x * 10 + b[q] - 48;
      if (q > qs) (scale += eneg ? -x : x), (p = q);
    }
    // exact up to 15 digits, beyond within a unit or two of the last place: nothing a view shows
    if (!any || p !== e || digits > 19 || scale < -22 || scale > 22) return this.slow();
    const v = scale < 0 ? m / TEN[-scale] : m * TEN[scale];
    return neg ? -v : v;
  }

  private slow(): number {
    const t = this.latin1();
    return t === "" ? NaN : Number(t);
  }

  int(): number {
    const v = this.num();
    return Number.isFinite(v) ? Math.trunc(v) : 0;
  }

  is(word: Uint8Array): boolean {
    if (this.ve - this.vs !== word.length) return false;
    for (let i = 0; i < word.length; i++) if ((this.b[this.vs + i] | 0x20) !== (word[i] | 0x20)) return false;
    return true;
  }

  latin1(s = this.vs, e = this.ve): string {
    let t = "";
    for (let i = s; i < e; i += 4096) t += String.fromCharCode(...this.b.subarray(i, Math.min(i + 4096, e)));
    return t;
  }

  // a file that is not UTF-8 is read as Windows' Western code page from its first such value on
  private legacy = false;
  text(s = this.vs, e = this.ve): string {
    const v = this.b.subarray(s, e);
    let ascii = true;
    for (let i = 0; i < v.length; i++) if (v[i] > 0x7f) (ascii = false), (i = v.length);
    if (ascii) return this.latin1(s, e);
    if (!this.legacy)
      try {
        return UTF8.decode(v);
      } catch {
        this.legacy = true;
      }
    return CP1252.decode(v);
  }
}

const TEN = Array.from({ length: 23 }, (_, i) => 10 ** i);
const UTF8 = new TextDecoder("utf-8", { fatal: true });
const CP1252 = new TextDecoder("windows-1252");
const word = (s: string) => new TextEncoder().encode(s);

// Names read from the bytes, each made a string once: layers, block names, entity types.
class Names {
  private pool = new Uint8Array(1024);
  private used = 0;
  private start = new Uint32Array(64);
  private len = new Uint32Array(64);
  private slots = new Int32Array(128).fill(-1);
  count = 0;
  readonly strings: string[] = [];
  constructor(
    private readonly keepStrings: boolean,
    private readonly max = Infinity,
  ) {}

  /** The name's index, -1 once `max` names are known and this is none of them. */
  id(g: Groups, s = g.vs, l = g.ve - g.vs, b = g.b): number {
    let h = 0x811c9dc5;
    for (let i = 0; i < l; i++) h = Math.imul(h ^ b[s + i], 0x01000193);
    const mask = this.slots.length - 1;
    for (let k = h & mask; ; k = (k + 1) & mask) {
      const id = this.slots[k];
      if (id < 0) {
        if (this.count >= this.max) return -1;
        this.slots[k] = this.add(b, s, l, () => (b === g.b ? g.text(s, s + l) : new TextDecoder().decode(b.subarray(s, s + l))));
        return this.count - 1;
      }
      if (this.len[id] === l && this.same(id, b, s, l)) return id;
    }
  }

  private same(id: number, b: Uint8Array, s: number, l: number) {
    const p = this.start[id];
    for (let i = 0; i < l; i++) if (this.pool[p + i] !== b[s + i]) return false;
    return true;
  }

  private add(b: Uint8Array, s: number, l: number, text: () => string): number {
    const id = this.count++;
    if (this.used + l > this.pool.length) this.pool = grown(this.pool, this.used + l);
    if (id >= this.start.length) (this.start = grown(this.start, id + 1)), (this.len = grown(this.len, id + 1));
    this.pool.set(b.subarray(s, s + l), this.used);
    this.start[id] = this.used;
    this.len[id] = l;
    this.used += l;
    if (this.keepStrings) this.strings.push(text());
    if (this.count * 2 > this.slots.length) this.rehash();
    return id;
  }

  private rehash() {
    const slots = new Int32Array(this.slots.length * 2).fill(-1);
    const mask = slots.length - 1;
    for (let id = 0; id < this.count; id++) {
      let h = 0x811c9dc5;
      for (let i = 0; i < this.len[id]; i++) h = Math.imul(h ^ this.pool[this.start[id] + i], 0x01000193);
      let k = h & mask;
      while (slots[k] >= 0) k = (k + 1) & mask;
      slots[k] = id;
    }
    this.slots = slots;
  }
}

type Typed = Uint8Array | Uint32Array | Int32Array | Float64Array;
function grown<T extends Typed>(a: T, need: number): T {
  const b = new (a.constructor as new (n: number) => T)(Math.max(need, a.length * 2));
  b.set(a as never);
  return b;
}

// ---- shapes while reading ----

// Growing typed arrays of shapes; a shape past the store's room is left out, and so is a path
// once its points pass it.
class Store {
  kind = new Uint8Array(256);
  layer = new Uint32Array(256);
  color = new Int32Array(256);
  at = new Uint32Array(256);
  n = new Uint32Array(256);
  nums = new Float64Array(1024);
  count = 0;
  used = 0;
  texts: string[] = [];
  full = false;
  private path = -1;
  constructor(
    readonly maxShapes: number,
    readonly maxNums: number,
  ) {}

  shape(kind: number, layer: number, color: number, n: number): boolean {
    if (this.count >= this.maxShapes) return !(this.full = true);
    if (this.count === this.kind.length) {
      const k = this.count + 1;
      this.kind = grown(this.kind, k);
      this.layer = grown(this.layer, k);
      this.color = grown(this.color, k);
      this.at = grown(this.at, k);
      this.n = grown(this.n, k);
    }
    const i = this.count++;
    this.kind[i] = kind;
    this.layer[i] = layer;
    this.color[i] = color;
    this.at[i] = this.used;
    this.n[i] = n;
    return true;
  }

  put(...v: number[]) {
    if (this.used + v.length > this.nums.length) this.nums = grown(this.nums, this.used + v.length);
    for (const x of v) this.nums[this.used++] = x;
  }

  // a circle's, a text's or a reference's numbers, with the shape or not at all; a path still
  // open (a broken sequence) is dropped
  fixed(kind: number, layer: number, color: number, n: number, ...v: number[]): boolean {
    if (this.path >= 0) (this.used = this.path), (this.path = -1);
    if (this.used + v.length > this.maxNums) return !(this.full = true);
    if (!this.shape(kind, layer, color, n)) return false;
    this.put(...v);
    return true;
  }

  open() {
    this.path = this.used;
  }

  pt(x: number, y: number) {
    if (this.path < 0) return;
    if (this.used + 2 > this.maxNums) return void ((this.full = true), (this.used = this.path), (this.path = -1));
    if (this.used + 2 > this.nums.length) this.nums = grown(this.nums, this.used + 2);
    this.nums[this.used++] = x;
    this.nums[this.used++] = y;
  }

  /** Ends the path begun by `open`: kept with two points or more. */
  close(closed: boolean, layer: number, color: number, min = 2) {
    const from = this.path;
    this.path = -1;
    if (from < 0) return;
    const pts = (this.used - from) / 2;
    this.used = from;
    if (pts < min || !this.shape(closed ? CLOSED : PATH, layer, color, pts)) return;
    this.used = from + pts * 2;
  }
}

// ---- entities ----

// What one entity has told so far, by group code; paths write their points as they come.
class Entity {
  type = 0;
  layer = 0;
  color = BY_LAYER;
  v = new Float64Array(100);
  // which codes this entity has given: the entity's number stands there
  private stamp = new Uint32Array(100);
  private at = 0;
  seen(code: number): boolean {
    return this.stamp[code] === this.at;
  }
  see(code: number) {
    this.stamp[code] = this.at;
  }
  name = -1;
  text = "";
  // hatch boundaries
  edge = 0;
  arc = false;
  boundary = false;
  // spline control points, knots and fit points
  ctrl: number[] = [];
  knots: number[] = [];
  fit: number[] = [];
  reset(type: number, layer0: number) {
    this.type = type;
    this.layer = layer0;
    this.color = BY_LAYER;
    this.at++;
    this.name = -1;
    this.text = "";
    this.edge = 0;
    this.arc = false;
    this.boundary = false;
    if (this.ctrl.length || this.knots.length || this.fit.length) this.ctrl.length = this.knots.length = this.fit.length = 0;
  }
  // the first value of a code, or the given default
  get(code: number, or = 0) {
    return this.stamp[code] === this.at ? this.v[code] : or;
  }
}

const W = {
  SECTION: word("SECTION"),
  ENDSEC: word("ENDSEC"),
  EOF: word("EOF"),
  TABLES: word("TABLES"),
  BLOCKS: word("BLOCKS"),
  ENTITIES: word("ENTITIES"),
  BLOCK: word("BLOCK"),
  ENDBLK: word("ENDBLK"),
  LAYER: word("LAYER"),
};

// the entity types drawn, by number
const TYPES = ["LINE", "LWPOLYLINE", "POLYLINE", "VERTEX", "SEQEND", "CIRCLE", "ARC", "POINT", "ELLIPSE", "SPLINE", "SOLID", "3DFACE", "TEXT", "MTEXT", "ATTRIB", "HATCH", "INSERT", "DIMENSION"];
const T = Object.fromEntries(TYPES.map((t, i) => [t === "3DFACE" ? "FACE" : t, i + 1])) as Record<string, number>;

const OTHER = 0;
const TABLES = 1;
const BLOCKS = 2;
const ENTITIES = 3;

/** The drawing of a DXF file's bytes. */
export function readDxf(bytes: Uint8Array): Drawing {
  const r = reading(new Groups(unmarked(bytes))).next();
  if (!r.done) throw new Error("not a drawing");
  return r.value;
}

/** A DXF file read as its pieces come, in order; `end` gives the drawing. What is read is let go:
 * only the pair a piece ends in is kept for the next one (a file in UTF-16 is kept whole, and read
 * at its end). `size` is what the file is expected to be. */
export class DxfReader {
  private g: Groups;
  private run: Generator<void, Drawing>;
  private wide = false;
  private begun = false;
  // the drawing, once the reading needs no more
  private read: Drawing | null = null;
  constructor(size: number) {
    this.g = new Groups(new Uint8Array(1024));
    this.g.limit = 0;
    this.g.last = false;
    // a file of unknown size may be as large as any
    this.run = reading(this.g, size || Infinity);
  }

  push(piece: Uint8Array) {
    const g = this.g;
    if (this.read) return;
    if (this.begun && !this.wide && g.p > 0) {
      // the bytes before the pair under way are read
      g.b.copyWithin(0, g.p, g.limit);
      g.limit -= g.p;
      g.p = 0;
    }
    if (g.limit + piece.length > g.b.length) g.b = grown(g.b, g.limit + piece.length);
    g.b.set(piece, g.limit);
    g.limit += piece.length;
    if (!this.begun && g.limit >= 3) this.begin();
    // UTF-16 is read once it is all there
    if (this.begun && !this.wide) this.step();
  }

  end(): Drawing {
    const g = this.g;
    g.last = true;
    if (!this.begun) this.begin();
    if (this.wide) {
      g.b = unmarked(g.b.subarray(0, g.limit));
      g.limit = g.b.length;
    }
    this.step();
    if (!this.read) throw new Error("not a drawing");
    return this.read;
  }

  // a mark of the encoding at the start
  private begin() {
    const b = this.g.b;
    this.begun = true;
    if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) this.g.p = 3;
    else this.wide = (b[0] === 0xff && b[1] === 0xfe) || (b[0] === 0xfe && b[1] === 0xff);
  }

  private step() {
    if (this.read) return;
    const r = this.run.next();
    if (!r.done) return;
    this.read = r.value;
    // the bytes are let go: the drawing is kept for as long as it is shown
    this.g.b = new Uint8Array(0);
    this.g.limit = 0;
  }
}

function* reading(g: Groups, size = g.b.length): Generator<void, Drawing> {
  const budget = pointsFor(size);
  const out = new Store(MAX_SHAPES, 2 * budget);
  // every block's body, one after the other; a block is a range of these shapes
  const body = new Store(MAX_SHAPES, 2 * budget);
  const blockFrom: number[] = [];
  const blockTo: number[] = [];
  const blockBase: number[] = [];
  const blockNames = new Names(false);
  const layers = new Names(true, MAX_LAYERS);
  const types = new Names(true, 256);
  const kindOf: number[] = [];
  const layerColor: number[] = [];
  const zero = word("0");
  const layer0 = layers.id(g, 0, 1, zero);
  // references (kind, numbers' place, block, layer, colour) whose block comes later in the file
  const later: number[] = [];
  let section = OTHER;
  let naming = false;
  let blocksRead = false;
  let visits = 0;
  let store = out;
  // the block being read: its name, base point and first shape; `head` until its first entity
  let block = -1;
  let head = false;
  let base = [0, 0];
  let blockStart = 0;
  const e = new Entity();
  let entity = false;
  // a layer table entry: its name and colour
  let inLayer = false;
  let tableName = -1;
  let tableColor = 0;
  // the polyline whose vertices follow
  let poly = false;
  let polyClosed = false;
  let polyLayer = 0;
  let polyColor = BY_LAYER;

  const finish = () => {
    if (!entity) return;
    entity = false;
    const s = store;
    const t = e.type;
    const { layer, color } = e;
    if (t === T.LINE) {
      s.open();
      s.pt(e.get(10), e.get(20));
      s.pt(e.get(11), e.get(21));
      s.close(false, layer, color);
    } else if (t === T.LWPOLYLINE) s.close((e.get(70) & 1) === 1, layer, color);
    else if (t === T.POLYLINE) {
      // its points come as vertices, until the end of the sequence
      poly = true;
      polyClosed = (e.get(70) & 1) === 1;
      polyLayer = layer;
      polyColor = color;
      s.open();
    } else if (t === T.VERTEX) {
      // a face record of a mesh names vertices, it has none of its own
      const flags = e.get(70);
      if (poly && !(flags & 128 && !(flags & 64))) s.pt(e.get(10), e.get(20));
    } else if (t === T.SEQEND) endPoly();
    else if (t === T.CIRCLE || t === T.ARC) {
      const arc = t === T.ARC;
      const rad = Math.PI / 180;
      s.fixed(CIRCLE, layer, color, 0, e.get(10), e.get(20), e.get(40), arc ? e.get(50) * rad : 0, arc ? e.get(51) * rad : Math.PI * 2);
    } else if (t === T.POINT) s.fixed(CIRCLE, layer, color, 0, e.get(10), e.get(20), 0, 0, Math.PI * 2);
    else if (t === T.ELLIPSE) {
      s.open();
      ellipse(s, e);
      s.close(false, layer, color);
    } else if (t === T.SPLINE) {
      s.open();
      spline(s, e);
      s.close((e.get(70) & 1) === 1, layer, color);
    } else if (t === T.SOLID || t === T.FACE) {
      // a solid's third and fourth corners are stored crosswise
      s.open();
      for (const i of t === T.SOLID ? [0, 1, 3, 2] : [0, 1, 2, 3]) if (e.seen(10 + i) || e.seen(20 + i)) s.pt(e.get(10 + i), e.get(20 + i));
      s.close(true, layer, color);
    } else if (t === T.TEXT || t === T.MTEXT) {
      if (!e.seen(10) && !e.seen(20)) return;
      const raw = e.text.replace(/\\P/g, " ").replace(/\\[A-Za-z][^;]*;/g, "").replace(/[{}]/g, "");
      if (s.fixed(TEXT, layer, color, s.texts.length, e.get(10), e.get(20), e.get(40, 1))) s.texts.push(raw);
    } else if (t === T.ATTRIB) {
      // a reference's attribute value (a point's number, a room's name) where the file put it;
      // invisible ones left out, justified text at its alignment point
      if (!e.text || e.get(70) & 1) return;
      const aligned = e.get(72) !== 0 || e.get(74) !== 0;
      const x = aligned && e.seen(11) ? e.get(11) : e.get(10, NaN);
      const y = aligned && e.seen(21) ? e.get(21) : e.get(20, NaN);
      if (!Number.isFinite(x) || !Number.isFinite(y)) return;
      if (s.fixed(TEXT, layer, color, s.texts.length, x, y, e.get(40, 1) || 1)) s.texts.push(e.text);
    } else if (t === T.HATCH) {
      if (e.boundary) s.close(true, layer, color, 3);
    } else if ((t === T.INSERT || t === T.DIMENSION) && e.name >= 0) {
      const ref = t === T.INSERT;
      const args = ref ? [e.get(10), e.get(20), e.get(41, 1), e.get(42, 1), e.get(50)] : [0, 0, 1, 1, 0];
      if (s !== out) return void s.fixed(ref ? REF : DIM, layer, color, e.name, ...args);
      // placed at once where its block is known, else once the file is read
      const at = body.used;
      body.put(...args);
      if (blockTo[e.name] >= 0) place(ref, at, e.name, layer, color);
      else later.push(ref ? 1 : 0, at, e.name, layer, color);
    }
  };

  const endPoly = () => {
    if (poly) store.close(polyClosed, polyLayer, polyColor);
    poly = false;
  };

  // the groups of an entity as they come
  const group = (code: number) => {
    if (code === 8) {
      const l = layers.id(g);
      e.layer = l < 0 ? layer0 : l;
      return;
    }
    // a true colour before or after the index holds
    if (code === 62) return void (e.seen(99) || (e.color = aci(Math.abs(g.int()))));
    if (code === 420) return void ((e.color = g.int() & 0xffffff), e.see(99));
    const t = e.type;
    if (t === T.HATCH) return hatch(code);
    if ((code === 1 && (t === T.TEXT || t === T.MTEXT || (t === T.ATTRIB && !e.seen(1)))) || (code === 3 && t === T.MTEXT)) {
      e.see(1);
      e.text += g.text();
      return;
    }
    if (code === 2 && (t === T.INSERT || t === T.DIMENSION)) return void (e.name = blockNames.id(g));
    if (t === T.LWPOLYLINE) {
      if (code === 10) e.v[10] = g.num();
      else if (code === 20) store.pt(e.v[10], g.num());
      else if (code === 70 && !e.seen(70)) (e.v[70] = g.int()), e.see(70);
      return;
    }
    if (t === T.SPLINE) {
      if (code === 10) e.ctrl.push(g.num(), 0);
      else if (code === 20 && e.ctrl.length) e.ctrl[e.ctrl.length - 1] = g.num();
      else if (code === 11) e.fit.push(g.num(), 0);
      else if (code === 21 && e.fit.length) e.fit[e.fit.length - 1] = g.num();
      else if (code === 40) e.knots.push(g.num());
      else if ((code === 70 || code === 71) && !e.seen(code)) (e.v[code] = g.int()), e.see(code);
      return;
    }
    if (code >= 10 && code < 99 && !e.seen(code)) (e.v[code] = g.num()), e.see(code);
  };

  // A hatch's boundaries: polyline paths by their vertices, edge paths by their line and arc edges.
  const hatch = (code: number) => {
    const s = store;
    if (code === 92) {
      if (e.boundary) s.close(true, e.layer, e.color, 3);
      s.open();
      e.boundary = true;
      e.edge = 0;
    } else if (code === 72 && e.boundary) e.edge = g.int();
    else if (code === 10) e.v[10] = g.num();
    else if (code === 20 && e.boundary) {
      if (e.edge === 2) (e.v[11] = e.v[10]), (e.v[21] = g.num()), (e.v[40] = 0), (e.v[50] = 0), (e.arc = true);
      else s.pt(e.v[10], g.num());
    } else if (code === 40 && e.arc) e.v[40] = g.num();
    else if (code === 50 && e.arc) e.v[50] = g.num();
    else if (code === 51 && e.arc) {
      const a0 = e.v[50];
      const end = g.num();
      const a1 = end < a0 ? end + 360 : end;
      // by count, not by a step added to the angle: far from zero the step adds nothing
      const span = Math.min(360, a1 - a0);
      for (let k = 0; k <= ARC_STEPS && span >= 0; k++) {
        const t = ((a0 + (span * k) / ARC_STEPS) * Math.PI) / 180;
        s.pt(e.v[11] + e.v[40] * Math.cos(t), e.v[21] + e.v[40] * Math.sin(t));
      }
      e.arc = false;
    } else if ((code === 75 || code === 97) && e.boundary) {
      s.close(true, e.layer, e.color, 3);
      e.boundary = false;
    }
  };

  // Places a block's shapes for a reference, whose numbers (x, y, x and y scale, rotation in
  // degrees) stand at `at` of the block bodies, under the transform m of the placing ones.
  const place = (ref: boolean, at: number, name: number, layer: number, color: number, m = [1, 0, 0, 1, 0, 0], scale = 1, depth = 0) => {
    if (depth > 8 || !(blockTo[name] >= 0)) return;
    let inner = m;
    let sc = scale;
    const N = body.nums;
    if (ref) {
      const [px, py, sx, sy, deg] = [N[at], N[at + 1], N[at + 2], N[at + 3], N[at + 4]];
      const r = (deg * Math.PI) / 180;
      // (x - bx) * sx, (y - by) * sy, turned, then moved to the reference's point
      const [a, b, c, d] = [sx * Math.cos(r), sx * Math.sin(r), -sy * Math.sin(r), sy * Math.cos(r)];
      const [bx, by] = [blockBase[2 * name], blockBase[2 * name + 1]];
      const [e0, f0] = [px - a * bx - c * by, py - b * bx - d * by];
      inner = [m[0] * a + m[2] * b, m[1] * a + m[3] * b, m[0] * c + m[2] * d, m[1] * c + m[3] * d, m[0] * e0 + m[2] * f0 + m[4], m[1] * e0 + m[3] * f0 + m[5]];
      sc = scale * Math.abs(sx);
    }
    const [a, b, c, d, ex, fy] = inner;
    for (let i = blockFrom[name]; i < blockTo[name]; i++) {
      if (out.full || ++visits > MAX_VISITS) return;
      const own = body.layer[i];
      // what a block holds on layer "0" takes the layer of the reference that places it
      const l = own === layer0 ? layer : own;
      const col = body.color[i] === BY_BLOCK ? color : body.color[i];
      const k = body.kind[i];
      const p = body.at[i];
      const [x, y] = [N[p], N[p + 1]];
      if (k === PATH || k === CLOSED) {
        out.open();
        for (let j = p; j < p + 2 * body.n[i]; j += 2) out.pt(a * N[j] + c * N[j + 1] + ex, b * N[j] + d * N[j + 1] + fy);
        out.close(k === CLOSED, l, col);
      } else if (k === CIRCLE) {
        // an arc's ends turn with the block, and a mirrored block runs it the other way round
        let [t0, t1] = [N[p + 3], N[p + 4]];
        if (!(Math.abs(t1 - t0) >= 2 * Math.PI)) {
          const turn = (t: number) => Math.atan2(b * Math.cos(t) + d * Math.sin(t), a * Math.cos(t) + c * Math.sin(t));
          [t0, t1] = a * d - b * c < 0 ? [turn(t1), turn(t0)] : [turn(t0), turn(t1)];
        }
        out.fixed(CIRCLE, l, col, 0, a * x + c * y + ex, b * x + d * y + fy, N[p + 2] * sc, t0, t1);
      } else if (k === TEXT) {
        if (out.fixed(TEXT, l, col, out.texts.length, a * x + c * y + ex, b * x + d * y + fy, N[p + 2] * sc)) out.texts.push(body.texts[body.n[i]]);
      } else place(k === REF, p, body.n[i], l, col, inner, sc, depth + 1);
    }
  };

  const endBlock = () => {
    endPoly();
    const name = base[0];
    if (name >= 0) {
      while (blockTo.length <= name) blockTo.push(-1), blockFrom.push(0), blockBase.push(0, 0);
      // the first definition of a name holds
      if (blockTo[name] < 0) {
        blockFrom[name] = blockStart;
        blockTo[name] = body.count;
        blockBase[2 * name] = base[1];
        blockBase[2 * name + 1] = base[2];
      }
    }
    block = -1;
    store = out;
  };

  for (;;) {
    const more = out.full ? false : g.next();
    if (more === WAIT) {
      yield;
      continue;
    }
    if (!more) break;
    const code = g.code;
    if (code !== 0) {
      if (entity) group(code);
      else if (inLayer) {
        if (code === 2) tableName = layers.id(g);
        else if (code === 62) tableColor = (ACI as number[])[Math.abs(g.int())] ?? 0;
        else if (code === 420) tableColor = g.int() & 0xffffff;
      } else if (naming && code === 2) {
        section = g.is(W.TABLES) ? TABLES : g.is(W.BLOCKS) ? BLOCKS : g.is(W.ENTITIES) ? ENTITIES : OTHER;
        naming = false;
      } else if (head) {
        if (code === 2 && base[0] < 0) base[0] = blockNames.id(g);
        else if (code === 10) base[1] = g.num();
        else if (code === 20) base[2] = g.num();
      }
      continue;
    }
    finish();
    if (inLayer) {
      if (tableName >= 0) layerColor[tableName] = tableColor;
      inLayer = false;
    }
    head = false;
    if (g.is(W.SECTION)) {
      naming = true;
      section = OTHER;
    } else if (g.is(W.ENDSEC)) {
      if (block >= 0) endBlock();
      if (section === BLOCKS) blocksRead = true;
      // the rest of the file (objects, a thumbnail) draws nothing
      if (section === ENTITIES && blocksRead) break;
      section = OTHER;
    } else if (g.is(W.EOF)) break;
    else if (section === TABLES) {
      if (g.is(W.LAYER)) (inLayer = true), (tableName = -1), (tableColor = 0);
    } else if (section === BLOCKS && g.is(W.BLOCK)) {
      if (block >= 0) endBlock();
      block = 1;
      head = true;
      base = [-1, 0, 0];
      store = body;
      blockStart = body.count;
    } else if (section === BLOCKS && g.is(W.ENDBLK)) endBlock();
    else if (section === BLOCKS || section === ENTITIES) {
      const type = types.id(g);
      entity = true;
      if (type >= 0 && kindOf[type] === undefined) kindOf[type] = TYPES.indexOf(types.strings[type]) + 1;
      e.reset(type < 0 ? 0 : kindOf[type], layer0);
      store = section === BLOCKS && block >= 0 ? body : out;
      if (e.type === T.LWPOLYLINE) store.open();
    }
  }
  finish();
  endPoly();
  for (let i = 0; i < later.length && !out.full; i += 5) place(later[i] === 1, later[i + 1], later[i + 2], later[i + 3], later[i + 4]);
  return drawing(out, layers.strings, layerColor);
}

// A UTF-8 mark is skipped, a file in UTF-16 is read as UTF-8.
function unmarked(b: Uint8Array): Uint8Array {
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return b.subarray(3);
  const le = b[0] === 0xff && b[1] === 0xfe;
  if (le || (b[0] === 0xfe && b[1] === 0xff)) return new TextEncoder().encode(new TextDecoder(le ? "utf-16le" : "utf-16be").decode(b.subarray(2)));
  return b;
}

// The store's shapes as the drawing: colours taken from their layers, the layers in use listed,
// the bounds.
function drawing(s: Store, names: string[], layerColor: number[]): Drawing {
  const count = s.count;
  const color = new Uint32Array(count);
  const used = new Uint8Array(names.length);
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  const grow = (x: number, y: number) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  };
  const N = s.nums;
  for (let i = 0; i < count; i++) {
    const l = s.layer[i];
    used[l] = 1;
    const c = s.color[i];
    color[i] = c === BY_LAYER ? Math.abs(layerColor[l] ?? 0) : c === BY_BLOCK ? 0 : c;
    const p = s.at[i];
    const k = s.kind[i];
    if (k === PATH || k === CLOSED) for (let j = 0; j < s.n[i]; j++) grow(N[p + 2 * j], N[p + 2 * j + 1]);
    else if (k === CIRCLE) grow(N[p] - N[p + 2], N[p + 1] - N[p + 2]), grow(N[p] + N[p + 2], N[p + 1] + N[p + 2]);
    // a text reaches about its height up and half its height per character to the right
    else grow(N[p], N[p + 1]), grow(N[p] + N[p + 2] * 0.6 * s.texts[s.n[i]].length, N[p + 1] + N[p + 2]);
  }
  const layers = names
    .map((name, i) => ({ name, i }))
    .filter((l) => used[l.i])
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    .map((l) => ({ name: l.name, color: Math.abs(layerColor[l.i] ?? 0) }));
  return {
    count,
    kind: s.kind.slice(0, count),
    layer: s.layer.slice(0, count),
    color,
    at: s.at.slice(0, count),
    n: s.n.slice(0, count),
    nums: s.nums.slice(0, s.used),
    texts: s.texts,
    names,
    layers,
    bounds: x0 <= x1 ? [x0, y0, x1, y1] : null,
  };
}

const hex = (c: number) => `#${(c & 0xffffff).toString(16).padStart(6, "0")}`;
export const colorOf = (c: number) => (c ? hex(c) : "#e8e8e8");

/** Where world x/y (y up) lie on the canvas: pixels per unit, the world's left and top edge. */
export interface DrawView {
  s: number;
  x: number;
  y: number;
}

/** Draws the drawing's shapes, the layers in `hidden` left out. */
export function drawShapes(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, d: Drawing, v: DrawView, w: number, h: number, hidden: Set<string>): void {
  ctx.fillStyle = "#1b1d22";
  ctx.fillRect(0, 0, w, h);
  const X = (x: number) => (x - v.x) * v.s;
  const Y = (y: number) => (v.y - y) * v.s;
  const off = d.names.map((n) => hidden.has(n));
  const N = d.nums;
  const shade = (color: number) => {
    const c = colorOf(color);
    return c === "#000000" ? "#e8e8e8" : c;
  };
  ctx.lineWidth = 1;
  // the paths of one colour are stroked as one: a plan of hundreds of thousands of lines is a few
  // strokes, not as many
  const paths = new Map<number, number[]>();
  for (let i = 0; i < d.count; i++) {
    if (off[d.layer[i]] || d.kind[i] > CLOSED) continue;
    const list = paths.get(d.color[i]);
    if (list) list.push(i);
    else paths.set(d.color[i], [i]);
  }
  for (const [color, list] of paths) {
    ctx.strokeStyle = shade(color);
    ctx.beginPath();
    for (const i of list) {
      const p = d.at[i];
      ctx.moveTo(X(N[p]), Y(N[p + 1]));
      for (let j = 1; j < d.n[i]; j++) ctx.lineTo(X(N[p + 2 * j]), Y(N[p + 2 * j + 1]));
      if (d.kind[i] === CLOSED) ctx.closePath();
    }
    ctx.stroke();
  }
  let last = -1;
  for (let i = 0; i < d.count; i++) {
    const k = d.kind[i];
    if (off[d.layer[i]] || k <= CLOSED) continue;
    if (d.color[i] !== last) {
      last = d.color[i];
      ctx.strokeStyle = ctx.fillStyle = shade(last);
    }
    const p = d.at[i];
    if (k === CIRCLE) {
      ctx.beginPath();
      if (N[p + 2] === 0) ctx.fillRect(X(N[p]) - 1.5, Y(N[p + 1]) - 1.5, 3, 3);
      else (ctx.arc(X(N[p]), Y(N[p + 1]), N[p + 2] * v.s, -N[p + 3], -N[p + 4], true), ctx.stroke());
    } else {
      const px = N[p + 2] * v.s;
      if (px < 3) continue;
      ctx.font = `${px}px system-ui, sans-serif`;
      ctx.fillText(d.texts[d.n[i]], X(N[p]), Y(N[p + 1]));
    }
  }
}

// An ellipse (or its arc) as points: centre, major axis end relative to it, ratio, start and end
// parameters.
function ellipse(s: Store, e: Entity) {
  const cx = e.get(10);
  const cy = e.get(20);
  const ax = e.get(11);
  const ay = e.get(21);
  const r = e.get(40, 1);
  const t0 = e.get(41);
  let t1 = e.get(42, Math.PI * 2);
  if (t1 <= t0) t1 += Math.PI * 2;
  // no arc of an ellipse goes round more than once
  if (!(t1 - t0 <= Math.PI * 2)) t1 = t0 + Math.PI * 2;
  const steps = Math.max(8, Math.ceil(((t1 - t0) / (Math.PI * 2)) * 96));
  for (let i = 0; i <= steps; i++) {
    const t = t0 + ((t1 - t0) * i) / steps;
    const c = Math.cos(t);
    const sn = Math.sin(t) * r;
    s.pt(cx + ax * c - ay * sn, cy + ay * c + ax * sn);
  }
}

// A B-spline by de Boor's algorithm over its knots (weights left out); without usable knots its fit
// points or its control polygon.
function spline(s: Store, e: Entity) {
  const ctrl = e.ctrl;
  const n = ctrl.length / 2;
  const k = e.knots;
  const d = e.get(71, 3);
  if (n <= d || k.length !== n + d + 1 || !(d >= 1 && d <= MAX_DEGREE)) {
    if (e.fit.length >= 4) return through(s, e.fit);
    for (let i = 0; i < ctrl.length; i += 2) s.pt(ctrl[i], ctrl[i + 1]);
    return;
  }
  const lo = k[d];
  const hi = k[n];
  const steps = Math.min(4000, n * 16);
  const q = new Float64Array(2 * (d + 1));
  // the knot span only moves on as u grows
  let span = d;
  for (let i = 0; i <= steps; i++) {
    const u = lo + ((hi - lo) * i) / steps;
    while (span < n - 1 && u >= k[span + 1]) span++;
    for (let j = 0; j <= d; j++) (q[2 * j] = ctrl[2 * (span - d + j)]), (q[2 * j + 1] = ctrl[2 * (span - d + j) + 1]);
    for (let r = 1; r <= d; r++)
      for (let j = d; j >= r; j--) {
        const den = k[j + span - d + 1 + d - r] - k[j + span - d];
        const a = den === 0 ? 0 : (u - k[j + span - d]) / den;
        q[2 * j] = (1 - a) * q[2 * j - 2] + a * q[2 * j];
        q[2 * j + 1] = (1 - a) * q[2 * j - 1] + a * q[2 * j + 1];
      }
    s.pt(q[2 * d], q[2 * d + 1]);
  }
}

// A smooth curve through the points (Catmull-Rom), for a spline given by its fit points only.
function through(s: Store, f: number[]) {
  const n = f.length / 2;
  if (n < 3) {
    for (let i = 0; i < f.length; i += 2) s.pt(f[i], f[i + 1]);
    return;
  }
  const P = (i: number, c: number) => f[2 * Math.max(0, Math.min(n - 1, i)) + c];
  for (let i = 0; i + 1 < n && !s.full; i++) {
    for (let k = 0; k < 16; k++) {
      const t = k / 16;
      const t2 = t * t;
      const t3 = t2 * t;
      const c = (a: number, b: number, d: number, e: number) => 0.5 * (2 * b + (d - a) * t + (2 * a - 5 * b + 4 * d - e) * t2 + (3 * b - a - 3 * d + e) * t3);
      s.pt(c(P(i - 1, 0), P(i, 0), P(i + 1, 0), P(i + 2, 0)), c(P(i - 1, 1), P(i, 1), P(i + 1, 1), P(i + 2, 1)));
    }
  }
  s.pt(f[2 * n - 2], f[2 * n - 1]);
}
