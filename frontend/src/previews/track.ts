// GPX and KML tracks read in the decode worker (no DOM there): lines, points and named points,
// already projected to metres, as flat coordinate arrays that cross to the page without cost.
import { xmlText } from "./decoders";

export interface Track {
  lines: Float64Array[]; // x0, y0, x1, y1 … in metres
  points: Float64Array; // x, y pairs
  names: { x: number; y: number; name: string }[];
  bounds: [number, number, number, number] | null;
}

type Pos = [number, number]; // longitude, latitude

// made once: a track has hundreds of thousands of points
const ATTRS = { lat: /\blat\s*=\s*["']([^"']*)["']/, lon: /\blon\s*=\s*["']([^"']*)["']/ };
const attr = (tag: string, name: "lat" | "lon") => Number(ATTRS[name].exec(tag)?.[1] ?? NaN);
const nameIn = (body: string) => {
  const m = /<name\b[^>]*>([\s\S]*?)<\/name>/.exec(body);
  return m ? xmlText(m[1].replace(/^<!\[CDATA\[|\]\]>$/g, "")).trim() : "";
};
const ok = (p: Pos) => Number.isFinite(p[0]) && Number.isFinite(p[1]);

function gpx(text: string, lines: Pos[][], points: Pos[], named: { p: Pos; name: string }[]) {
  for (const m of text.matchAll(/<wpt\b([^>]*?)(?:\/>|>([\s\S]*?)<\/wpt>)/g)) {
    const p: Pos = [attr(m[1], "lon"), attr(m[1], "lat")];
    if (!ok(p)) continue;
    points.push(p);
    const name = nameIn(m[2] ?? "");
    if (name) named.push({ p, name });
  }
  for (const [, body, tag] of [...text.matchAll(/<trkseg\b[^>]*>([\s\S]*?)<\/trkseg>/g)].map((m) => [m[0], m[1], "trkpt"]).concat(
    [...text.matchAll(/<rte\b[^>]*>([\s\S]*?)<\/rte>/g)].map((m) => [m[0], m[1], "rtept"]),
  )) {
    const line: Pos[] = [];
    for (const t of body.matchAll(new RegExp(`<${tag}\\b([^>]*)>`, "g"))) {
      const p: Pos = [attr(t[1], "lon"), attr(t[1], "lat")];
      if (ok(p)) line.push(p);
    }
    if (line.length) lines.push(line);
  }
}

const coordinates = (s: string): Pos[] =>
  s
    .trim()
    .split(/\s+/)
    .map((c) => c.split(",").map(Number) as Pos)
    .filter(ok);

function kml(text: string, lines: Pos[][], points: Pos[], named: { p: Pos; name: string }[]) {
  for (const pm of text.matchAll(/<Placemark\b[^>]*>([\s\S]*?)<\/Placemark>/g)) {
    const body = pm[1];
    const name = nameIn(body.replace(/<(Point|LineString|LinearRing|Polygon|MultiGeometry)\b[\s\S]*/, ""));
    for (const g of body.matchAll(/<(Point|LineString|LinearRing)\b[^>]*>[\s\S]*?<coordinates>([\s\S]*?)<\/coordinates>/g)) {
      const c = coordinates(g[2]);
      if (g[1] !== "Point") lines.push(c);
      else if (c.length) {
        points.push(c[0]);
        if (name) named.push({ p: c[0], name });
      }
    }
    for (const tr of body.matchAll(/<gx:Track\b[^>]*>([\s\S]*?)<\/gx:Track>/g)) {
      const c = [...tr[1].matchAll(/<gx:coord>([^<]*)<\/gx:coord>/g)].map((m) => m[1].trim().split(/\s+/).map(Number) as Pos).filter(ok);
      if (c.length) lines.push(c);
    }
  }
}

export function readTrack(text: string, ext: string): Track {
  const isKml = ext === "kml";
  if (!new RegExp(isKml ? "<kml\\b" : "<gpx\\b").test(text)) throw new Error(`not a ${isKml ? "KML" : "GPX"} file`);
  const lines: Pos[][] = [];
  const points: Pos[] = [];
  const named: { p: Pos; name: string }[] = [];
  (isKml ? kml : gpx)(text, lines, points, named);
  // metres east and north, squeezed by the mean latitude of the track
  let n = points.length;
  let lat = 0;
  for (const p of points) lat += p[1];
  for (const l of lines) for (const p of l) (lat += p[1]), n++;
  if (!n) return { lines: [], points: new Float64Array(), names: [], bounds: null };
  const k = Math.cos(((lat / n) * Math.PI) / 180);
  const b: [number, number, number, number] = [Infinity, Infinity, -Infinity, -Infinity];
  const put = (into: Float64Array, at: number, p: Pos) => {
    const x = (into[at] = p[0] * 111_320 * k);
    const y = (into[at + 1] = p[1] * 110_540);
    if (x < b[0]) b[0] = x;
    if (y < b[1]) b[1] = y;
    if (x > b[2]) b[2] = x;
    if (y > b[3]) b[3] = y;
  };
  const flat = (ps: Pos[]) => {
    const out = new Float64Array(ps.length * 2);
    ps.forEach((p, i) => put(out, i * 2, p));
    return out;
  };
  return {
    lines: lines.map(flat),
    points: flat(points),
    names: named.map(({ p, name }) => ({ x: p[0] * 111_320 * k, y: p[1] * 110_540, name })),
    bounds: b,
  };
}
