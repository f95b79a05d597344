import { describe, expect, it } from "vitest";
import { readTrack } from "./track";

describe("tracks", () => {
  it("reads a GPX's waypoints with names, track segments and routes", () => {
    const t = readTrack(
      `<gpx><wpt lat='50.94' lon="6.95"><name>Festpunkt &amp; 12</name></wpt><trk><name>Runde</name><trkseg><trkpt lat="50.9" lon="6.9"/><trkpt lat="51" lon="7"></trkpt></trkseg></trk><rte><rtept lat="50" lon="6"/></rte></gpx>`,
      "gpx",
    );
    expect(t.lines.map((l) => l.length)).toEqual([4, 2]);
    expect(t.points.length).toBe(2);
    expect(t.names.map((n) => n.name)).toEqual(["Festpunkt & 12"]);
  });
  it("reads a KML's points, lines and polygons with the placemark's name", () => {
    const t = readTrack(
      `<kml><Placemark><name>Nord</name><Point><coordinates>6.96,50.95,0</coordinates></Point></Placemark><Placemark><name>Weg</name><LineString><coordinates> 6.95,50.94,0 6.96,50.95 </coordinates></LineString></Placemark><Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>1,1 2,2 3,1 1,1</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark></kml>`,
      "kml",
    );
    expect(t.lines.map((l) => l.length)).toEqual([4, 8]);
    expect(t.names.map((n) => n.name)).toEqual(["Nord"]);
  });
  it("measures a track of 300,000 points", () => {
    const pts = Array.from({ length: 300_000 }, (_, i) => `<trkpt lat="${50 + i * 1e-5}" lon="${7 + i * 1e-5}"/>`).join("");
    const t = readTrack(`<gpx><trk><trkseg>${pts}</trkseg></trk></gpx>`, "gpx");
    expect(t.lines[0].length).toBe(600_000);
    expect(t.bounds![3]).toBeCloseTo((50 + 299_999e-5) * 110_540, 3);
  });
  it("a file that is not a track is refused", () => expect(() => readTrack("<html/>", "gpx")).toThrow());
});
