// The sample's generated descriptors: a placeholder document of their kind, varied by the seed.
import { translate as t } from "../frame/texts/texte";
import type { KindProps } from "./kind";

function rng(seed: number) {
  let s = seed >>> 0 || 1;
  return () => ((s = (s * 1103515245 + 12345) >>> 0) / 0x100000000);
}

export default function GeneratedView({ file }: KindProps) {
  const g = file.generated!;
  const r = rng(g.seed);
  const title = g.title || file.name;
  let art;
  if (g.preview === "plan" || g.preview === "cad") {
    const lines = Array.from({ length: 14 }, () => [r() * 400, r() * 280, r() * 400, r() * 280]);
    art = (
      <svg viewBox="0 0 400 280" role="img" aria-label={title}>
        <rect x="4" y="4" width="392" height="272" fill="none" stroke="#333" />
        {lines.map(([a, b, c, d], i) => <line key={i} x1={a} y1={b} x2={c} y2={d} stroke={i % 3 ? "#3a6ea5" : "#a53a3a"} />)}
      </svg>
    );
  } else if (g.preview === "photo" || g.preview === "points") {
    const hue = Math.round(r() * 360);
    art = (
      <svg viewBox="0 0 400 280" role="img" aria-label={title}>
        <rect width="400" height="280" fill={`hsl(${hue} 35% 70%)`} />
        {Array.from({ length: g.preview === "points" ? 300 : 6 }, (_, i) => (
          <circle key={i} cx={r() * 400} cy={r() * 280} r={g.preview === "points" ? 1.5 : 20 + r() * 50} fill={`hsl(${(hue + i * 40) % 360} 45% ${35 + r() * 30}%)`} />
        ))}
      </svg>
    );
  } else if (g.preview === "sheet") {
    art = (
      <svg viewBox="0 0 400 280" role="img" aria-label={title}>
        {Array.from({ length: 12 }, (_, row) =>
          Array.from({ length: 5 }, (_, col) => <rect key={`${row}-${col}`} x={col * 80} y={row * 23} width="80" height="23" fill={row === 0 ? "#d9e4f0" : "#fff"} stroke="#bbb" />),
        )}
      </svg>
    );
  } else {
    art = Array.from({ length: 16 }, (_, i) => <div key={i} className="line" style={{ width: `${55 + r() * 45}%` }} />);
  }
  return (
    <div className="pv-generated" data-testid="pv-generated">
      <div className="sheet">
        <h4>{title}</h4>
        <p className="pv-muted" style={{ color: "#777" }}>{t("pv.generated")}</p>
        {art}
      </div>
    </div>
  );
}
