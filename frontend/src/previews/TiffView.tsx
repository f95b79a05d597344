// TIFF and GeoTIFF rasters decoded by geotiff in the decode worker (big rasters at a reduced size),
// with the georeference the file carries.
import { useEffect, useRef } from "react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { decodeOnce, TIME_BUDGET } from "./budget";
import { CAPS, MAX_PIXELS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

interface Raster {
  width: number;
  height: number;
  w: number;
  h: number;
  rgba: Uint8ClampedArray;
  geo: { origin: number[]; resolution: number[]; crs: string | null } | null;
}

export default function TiffView({ file, fail }: KindProps) {
  const r = useLoaded(async (signal) => decodeOnce<Raster>("tiff", await readAll(file, CAPS.tiff, signal), { maxPixels: MAX_PIXELS }, TIME_BUDGET, undefined, false, signal), fail, [file.key]);
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!r || !canvas.current) return;
    canvas.current.width = r.w;
    canvas.current.height = r.h;
    canvas.current.getContext("2d")!.putImageData(new ImageData(new Uint8ClampedArray(r.rgba), r.w, r.h), 0, 0);
  }, [r]);
  if (!r) return <div className="pv-status">{t("pv.loading")}</div>;
  const num = (v: number) => v.toLocaleString(currentLocaleTag(), { maximumFractionDigits: 6 });
  return (
    <>
      <div className="pv-image">
        <canvas ref={canvas} data-testid="pv-tiff" aria-label={file.name} />
      </div>
      <dl className="pv-facts" data-testid="pv-facts">
        <dt>{t("pv.size")}</dt>
        <dd>{r.width} × {r.height}</dd>
        {r.geo && (
          <>
            <dt>{t("pv.crs")}</dt>
            <dd>{r.geo.crs ?? "—"}</dd>
            <dt>{t("pv.origin")}</dt>
            <dd>{r.geo.origin.slice(0, 2).map(num).join(", ")}</dd>
            <dt>{t("pv.pixelSize")}</dt>
            <dd>{r.geo.resolution.slice(0, 2).map((v) => num(Math.abs(v))).join(" × ")}</dd>
          </>
        )}
      </dl>
    </>
  );
}
