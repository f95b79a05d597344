// Point clouds: the native side's top-view picture and facts of the file.
import { platform } from "../frame/platform";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { NoPreview } from "./budget";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./Body";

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

export default function PointCloudView({ file, fail }: KindProps) {
  const info = useLoaded(
    async () => {
      const read = platform.files?.preview?.pointCloud;
      if (!file.path || !read) throw new NoPreview("point clouds need a local file");
      return (await read(file.path, 768)) as PointCloudInfo;
    },
    fail,
    [file.key],
  );
  if (!info) return <div className="pv-status">{t("pv.loading")}</div>;
  const num = (v: number | null) => (v === null ? "—" : v.toLocaleString(currentLocaleTag(), { maximumFractionDigits: 2 }));
  const b = info.bounds;
  return (
    <>
      <div className="pv-image">
        {info.png ? <img src={`data:image/png;base64,${info.png}`} alt={file.name} data-testid="pv-points" /> : <p className="pv-status">{t("pv.none")}</p>}
      </div>
      <dl className="pv-facts" data-testid="pv-facts">
        <dt>{t("pv.format")}</dt>
        <dd>{info.format}{info.version ? ` ${info.version}` : ""}</dd>
        <dt>{t("pv.points")}</dt>
        <dd>{info.estimated ? "≈ " : ""}{info.points.toLocaleString(currentLocaleTag())}</dd>
        {b && (
          <>
            <dt>{t("pv.bounds")}</dt>
            <dd>{num(b[3] !== null && b[0] !== null ? b[3] - b[0] : null)} × {num(b[4] !== null && b[1] !== null ? b[4] - b[1] : null)} × {num(b[5] !== null && b[2] !== null ? b[5] - b[2] : null)}</dd>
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
            <dd>{info.classes.map(([c, n]) => `${c}: ${n.toLocaleString(currentLocaleTag())}`).join(", ")}</dd>
          </>
        )}
        {info.partial && <dd style={{ gridColumn: "1 / -1" }}>{t("pv.partial")}</dd>}
      </dl>
    </>
  );
}
