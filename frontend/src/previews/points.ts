// Point lists for the 3-D view, read in the decode worker: text lists (XYZ, PTS, PTX, TXT), PLY
// (ASCII and binary little-endian) and uncompressed LAS; at most MAX_POINTS, taken evenly.
export const MAX_POINTS = 1_000_000;

export interface Cloud {
  /** x, y, z relative to `origin`, as 32-bit floats */
  xyz: Float32Array;
  rgb: Uint8Array | null;
  cls: Uint8Array | null;
  origin: [number, number, number];
  count: number;
}

class Builder {
  xyz: Float32Array;
  rgb: Uint8Array | null;
  cls: Uint8Array | null;
  n = 0;
  origin: [number, number, number] | null = null;
  constructor(cap: number, rgb: boolean, cls: boolean) {
    this.xyz = new Float32Array(cap * 3);
    this.rgb = rgb ? new Uint8Array(cap * 3) : null;
    this.cls = cls ? new Uint8Array(cap) : null;
  }
  add(x: number, y: number, z: number, r = 0, g = 0, b = 0, c = 0) {
    if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z) || this.n * 3 >= this.xyz.length) return;
    this.origin ??= [x, y, z];
    const i = this.n * 3;
    this.xyz[i] = x - this.origin[0];
    this.xyz[i + 1] = y - this.origin[1];
    this.xyz[i + 2] = z - this.origin[2];
    if (this.rgb) (this.rgb[i] = r), (this.rgb[i + 1] = g), (this.rgb[i + 2] = b);
    if (this.cls) this.cls[this.n] = c;
    this.n++;
  }
  done(): Cloud {
    return { xyz: this.xyz.subarray(0, this.n * 3), rgb: this.rgb?.subarray(0, this.n * 3) ?? null, cls: this.cls?.subarray(0, this.n) ?? null, origin: this.origin ?? [0, 0, 0], count: this.n };
  }
}

function readLas(b: Uint8Array): Cloud {
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const minor = b[25];
  const start = dv.getUint32(96, true);
  const format = b[104] & 0x3f;
  if (b[104] & 0xc0) throw new Error("compressed LAS");
  const len = dv.getUint16(105, true);
  let count = dv.getUint32(107, true);
  if (minor >= 4 && count === 0) count = Number(dv.getBigUint64(247, true));
  count = Math.min(count, Math.floor((b.length - start) / len));
  const [sx, sy, sz] = [131, 139, 147].map((o) => dv.getFloat64(o, true));
  const [ox, oy, oz] = [155, 163, 171].map((o) => dv.getFloat64(o, true));
  const rgbAt = ({ 2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30 } as Record<number, number>)[format];
  const clsAt = format >= 6 ? 16 : 15;
  const step = Math.max(1, Math.ceil(count / MAX_POINTS));
  const out = new Builder(Math.ceil(count / step), rgbAt !== undefined, true);
  for (let k = 0; k < count; k += step) {
    const p = start + k * len;
    const x = dv.getInt32(p, true) * sx + ox;
    const y = dv.getInt32(p + 4, true) * sy + oy;
    const z = dv.getInt32(p + 8, true) * sz + oz;
    const c = format >= 6 ? b[p + clsAt] : b[p + clsAt] & 0x1f;
    if (rgbAt !== undefined) out.add(x, y, z, b[p + rgbAt + 1], b[p + rgbAt + 3], b[p + rgbAt + 5], c);
    else out.add(x, y, z, 0, 0, 0, c);
  }
  return out.done();
}

const PLY_SIZES: Record<string, number> = { char: 1, uchar: 1, int8: 1, uint8: 1, short: 2, ushort: 2, int16: 2, uint16: 2, int: 4, uint: 4, int32: 4, uint32: 4, float: 4, float32: 4, double: 8, float64: 8 };

function readPly(b: Uint8Array): Cloud {
  const headEnd = new TextDecoder("latin1").decode(b.subarray(0, Math.min(b.length, 65536))).indexOf("end_header");
  if (headEnd < 0) throw new Error("no PLY header");
  const header = new TextDecoder("latin1").decode(b.subarray(0, headEnd)).split(/\r?\n/);
  let bodyAt = headEnd + "end_header".length;
  while (b[bodyAt] === 13 || b[bodyAt] === 10) bodyAt++;
  const format = header.find((l) => l.startsWith("format"))?.split(/\s+/)[1] ?? "ascii";
  let count = 0;
  let inVertex = false;
  const props: { name: string; type: string }[] = [];
  for (const l of header) {
    const w = l.trim().split(/\s+/);
    if (w[0] === "element") (inVertex = w[1] === "vertex"), inVertex && (count = Number(w[2]));
    else if (w[0] === "property" && inVertex && w[1] !== "list") props.push({ type: w[1], name: w[2] });
  }
  const idx = (n: string) => props.findIndex((p) => p.name === n);
  const [ix, iy, iz] = ["x", "y", "z"].map(idx);
  const ir = Math.max(idx("red"), idx("r"));
  const ig = Math.max(idx("green"), idx("g"));
  const ib = Math.max(idx("blue"), idx("b"));
  const step = Math.max(1, Math.ceil(count / MAX_POINTS));
  const out = new Builder(Math.ceil(count / step), ir >= 0 && ig >= 0 && ib >= 0, false);
  if (format === "ascii") {
    const lines = new TextDecoder().decode(b.subarray(bodyAt)).split(/\r?\n/);
    for (let k = 0; k < Math.min(count, lines.length); k += step) {
      const v = lines[k].trim().split(/\s+/).map(Number);
      out.add(v[ix], v[iy], v[iz], v[ir], v[ig], v[ib]);
    }
    return out.done();
  }
  if (format !== "binary_little_endian") throw new Error(`PLY ${format}`);
  const offs: number[] = [];
  let stride = 0;
  for (const p of props) offs.push(stride), (stride += PLY_SIZES[p.type] ?? 4);
  const dv = new DataView(b.buffer, b.byteOffset + bodyAt, b.byteLength - bodyAt);
  const get = (row: number, i: number) => {
    const at = row * stride + offs[i];
    switch (props[i].type) {
      case "float": case "float32": return dv.getFloat32(at, true);
      case "double": case "float64": return dv.getFloat64(at, true);
      case "uchar": case "uint8": return dv.getUint8(at);
      case "char": case "int8": return dv.getInt8(at);
      case "ushort": case "uint16": return dv.getUint16(at, true);
      case "short": case "int16": return dv.getInt16(at, true);
      case "uint": case "uint32": return dv.getUint32(at, true);
      default: return dv.getInt32(at, true);
    }
  };
  const rows = Math.min(count, Math.floor(dv.byteLength / stride));
  for (let k = 0; k < rows; k += step) out.add(get(k, ix), get(k, iy), get(k, iz), ir >= 0 ? get(k, ir) : 0, ig >= 0 ? get(k, ig) : 0, ib >= 0 ? get(k, ib) : 0);
  return out.done();
}

// x y z, optionally intensity and r g b (PTS: a count line first; PTX: a header of ten lines per scan)
function readText(b: Uint8Array): Cloud {
  const text = new TextDecoder().decode(b);
  const lines = text.split(/\r?\n/);
  const step = Math.max(1, Math.ceil(lines.length / MAX_POINTS));
  let rgb = false;
  for (const l of lines.slice(0, 50)) if (l.trim().split(/[\s,;]+/).length >= 6) rgb = true;
  const out = new Builder(Math.ceil(lines.length / step), rgb, false);
  for (let k = 0; k < lines.length; k += step) {
    const v = lines[k].trim().split(/[\s,;]+/).map(Number);
    if (v.length < 3) continue;
    const c = v.length >= 7 ? 4 : 3;
    out.add(v[0], v[1], v[2], v[c], v[c + 1], v[c + 2]);
  }
  return out.done();
}

export function readCloud(b: Uint8Array, ext: string): Cloud {
  if (ext === "las") return readLas(b);
  if (ext === "ply") return readPly(b);
  if (ext === "xyz" || ext === "pts" || ext === "ptx" || ext === "txt") return readText(b);
  throw new Error(`no 3-D reader for ${ext}`);
}
