// A zip package with some parts replaced, the others copied as they are stored: a large image
// is neither inflated nor deflated again. Packages this cannot copy safely (zip64, entries
// that do not add up) give undefined, and the caller writes the whole package anew.
import { zipSync } from "fflate";

interface Entry {
  name: string;
  // the central directory's header and the local record, as byte ranges of the package
  head: Uint8Array;
  record: Uint8Array;
}

const latin1 = new TextDecoder("latin1");
const utf8 = new TextDecoder();

function entriesOf(zip: Uint8Array): Entry[] | undefined {
  const v = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = -1;
  for (let i = zip.length - 22; i >= Math.max(0, zip.length - 22 - 0xffff); i--)
    if (v.getUint32(i, true) === 0x06054b50) {
      end = i;
      break;
    }
  if (end < 0) return undefined;
  const count = v.getUint16(end + 10, true);
  const dirSize = v.getUint32(end + 12, true);
  const dir = v.getUint32(end + 16, true);
  if (count === 0xffff || dir === 0xffffffff || dir + dirSize > end) return undefined;
  const heads: { name: string; head: Uint8Array; at: number }[] = [];
  for (let p = dir, k = 0; k < count; k++) {
    if (p + 46 > end || v.getUint32(p, true) !== 0x02014b50) return undefined;
    const size = 46 + v.getUint16(p + 28, true) + v.getUint16(p + 30, true) + v.getUint16(p + 32, true);
    const at = v.getUint32(p + 42, true);
    if (v.getUint32(p + 20, true) === 0xffffffff || v.getUint32(p + 24, true) === 0xffffffff || at === 0xffffffff || at + 30 > dir) return undefined;
    if (v.getUint32(at, true) !== 0x04034b50) return undefined;
    const raw = zip.subarray(p + 46, p + 46 + v.getUint16(p + 28, true));
    heads.push({ name: (v.getUint16(p + 8, true) & 0x800 ? utf8 : latin1).decode(raw), head: zip.subarray(p, p + size), at });
    p += size;
  }
  // a record runs to the next one (its data descriptor included) or to the directory
  const starts = [...new Set(heads.map((h) => h.at))].sort((a, b) => a - b);
  if (starts.length !== heads.length) return undefined;
  const next = new Map(starts.map((s, i) => [s, i + 1 < starts.length ? starts[i + 1] : dir]));
  return heads.map((h) => ({ name: h.name, head: h.head, record: zip.subarray(h.at, next.get(h.at)) }));
}

export function replaceParts(zip: Uint8Array, parts: Record<string, Uint8Array>): Uint8Array | undefined {
  const old = entriesOf(zip);
  if (!old) return undefined;
  const fresh = Object.keys(parts).length ? entriesOf(zipSync(parts)) : [];
  if (!fresh) return undefined;
  const byName = new Map(fresh.map((e) => [e.name, e]));
  const all = old.map((e) => byName.get(e.name) ?? e);
  if (all.filter((e) => byName.has(e.name)).length !== byName.size) return undefined;
  const size = all.reduce((n, e) => n + e.record.length + e.head.length, 22);
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  let at = 0;
  const offsets = all.map((e) => {
    out.set(e.record, at);
    at += e.record.length;
    return at - e.record.length;
  });
  const dir = at;
  all.forEach((e, i) => {
    out.set(e.head, at);
    v.setUint32(at + 42, offsets[i], true);
    at += e.head.length;
  });
  v.setUint32(at, 0x06054b50, true);
  v.setUint16(at + 8, all.length, true);
  v.setUint16(at + 10, all.length, true);
  v.setUint32(at + 12, at - dir, true);
  v.setUint32(at + 16, dir, true);
  return out;
}
