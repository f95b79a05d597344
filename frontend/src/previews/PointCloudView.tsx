// Point clouds: the native side's top-view picture and the file's facts at once, then the 3-D view
// of the points where the page can read them and draw with WebGL.
import { lazy, Suspense, useEffect, useState } from "react";
import { platform } from "../frame/platform";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { decodeOnce, NoPreview } from "./budget";
import type { Cloud } from "./points";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

const Cloud3D = lazy(() => import("./Cloud3D"));

interface PointCloudInfo {
  format: string;
  version: string | null;
  points: number;
  estimated: boolean;
  bounds: (number | null)[] | null;
  crs: string | null;
  classes: [number, number][];
  partial: boolean;
  width: number;
  height: number;
  png: string;
}

function webglAvailable(): boolean {
  try {
    return Boolean(document.createElement("canvas").getContext("webgl2"));
  } catch {
    return false;
  }
}

const THREE_D = new Set(["las", "ply", "xyz", "pts", "ptx", "txt"]);
// Larger files stay with the picture; the 3-D view takes an even sample of the rest.
const CAP_3D = 512 * 1024 * 1024;

export default function PointCloudView({ file, ext, fail }: KindProps) {
  const info = useLoaded(
    async () => {
      const read = platform.files?.preview?.pointCloud;
      if (!file.path || !read) throw new NoPreview("point clouds need a local file");
      return (await read(file.path, 768)) as PointCloudInfo;
    },
    fail,
    [file.key],
  );
  const [cloud, setCloud] = useState<Cloud | null>(null);
  const [mode, setMode] = useState<"top" | "3d">("top");
  useEffect(() => {
    setCloud(null);
    setMode("top");
    if (!info || !info.png || !THREE_D.has(ext) || !webglAvailable()) return;
    let live = true;
    const moved = new AbortController();
    readAll(file, CAP_3D, moved.signal)
      .then((b) => decodeOnce<Cloud>("cloud", b, { ext }, 30_000, undefined, false, moved.signal))
      .then((c) => {
        if (!live || c.count === 0) return;
        performance.mark("pv-cloud-ready");
        setCloud(c);
        setMode("3d");
      }, () => undefined);
    return () => {
      live = false;
      moved.abort();
    };
  }, [info, file.key, ext]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!info) return <div className="pv-status">{t("pv.loading")}</div>;
  const tag = currentLocaleTag();
  const num = (v: number | null) => (v === null ? "—" : v.toLocaleString(tag, { maximumFractionDigits: 2 }));
  const b = info.bounds;
  const span = (i: number) => num(b && b[i + 3] !== null && b[i] !== null ? b[i + 3]! - b[i]! : null);
  return (
    <>
      {cloud && (
        <div className="pv-tabs" role="tablist">
          <button role="tab" aria-selected={mode === "top"} onClick={() => setMode("top")}>{t("pv.topView")}</button>
          <button role="tab" aria-selected={mode === "3d"} onClick={() => setMode("3d")}>{t("pv.view3d")}</button>
        </div>
      )}
      {cloud && mode === "3d" ? (
        <Suspense fallback={<div className="pv-status">{t("pv.loading")}</div>}>
          <Cloud3D cloud={cloud} onFail={() => (setCloud(null), setMode("top"))} />
        </Suspense>
      ) : (
        <div className="pv-image">
          {info.png ? <img src={`data:image/png;base64,${info.png}`} alt={file.name} data-testid="pv-points" /> : <p className="pv-status">{t("pv.none")}</p>}
        </div>
      )}
      <dl className="pv-facts" data-testid="pv-facts">
        <dt>{t("pv.format")}</dt>
        <dd>{info.format}{info.version ? ` ${info.version}` : ""}</dd>
        <dt>{t("pv.points")}</dt>
        <dd>{info.estimated ? "≈ " : ""}{info.points.toLocaleString(tag)}</dd>
        {b && (
          <>
            <dt>{t("pv.bounds")}</dt>
            <dd>{span(0)} × {span(1)} × {span(2)}</dd>
          </>
        )}
        {info.crs && (
          <>
            <dt>{t("pv.crs")}</dt>
            <dd>{info.crs}</dd>
          </>
        )}
        {info.classes.length > 0 && (
          <>
            <dt>{t("pv.classes")}</dt>
            <dd>{info.classes.map(([c, n]) => `${c}: ${n.toLocaleString(tag)}`).join(", ")}</dd>
          </>
        )}
        {info.partial && <dd style={{ gridColumn: "1 / -1" }}>{t("pv.partial")}</dd>}
      </dl>
    </>
  );
}
