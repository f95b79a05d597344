// The interactive 3-D view of a point list (three.js): orbit, pan and zoom, colour by RGB, height
// or class, point size.
import { useEffect, useRef, useState } from "react";
import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";
import { translate as t } from "../frame/texts/texte";
import type { Cloud } from "./points";

export type ColorBy = "rgb" | "height" | "class";

const RAMP: [number, number, number, number][] = [
  [0, 44, 123, 182], [0.25, 0, 166, 140], [0.5, 166, 217, 106], [0.7, 253, 174, 97], [0.88, 166, 97, 26], [1, 245, 245, 245],
];
const CLASS_COLORS: Record<number, [number, number, number]> = {
  1: [170, 170, 170], 2: [166, 120, 70], 3: [120, 200, 90], 4: [60, 170, 60], 5: [20, 110, 30], 6: [220, 60, 50], 7: [255, 0, 255], 9: [40, 110, 220], 17: [240, 200, 40],
};

function ramp(t: number): [number, number, number] {
  const v = Math.min(1, Math.max(0, t));
  for (let i = 1; i < RAMP.length; i++) {
    const [p1, ...c1] = RAMP[i];
    if (v <= p1) {
      const [p0, ...c0] = RAMP[i - 1];
      const f = (v - p0) / (p1 - p0);
      return [0, 1, 2].map((k) => c0[k] + f * (c1[k] - c0[k])) as [number, number, number];
    }
  }
  return [245, 245, 245];
}

export function colours(cloud: Cloud, by: ColorBy): Float32Array {
  const n = cloud.count;
  const out = new Float32Array(n * 3);
  if (by === "rgb" && cloud.rgb) {
    for (let i = 0; i < n * 3; i++) out[i] = cloud.rgb[i] / 255;
    return out;
  }
  if (by === "class" && cloud.cls) {
    for (let i = 0; i < n; i++) {
      const c = CLASS_COLORS[cloud.cls[i]] ?? [200, 200, 200];
      out.set([c[0] / 255, c[1] / 255, c[2] / 255], i * 3);
    }
    return out;
  }
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 2; i < n * 3; i += 3) (lo = Math.min(lo, cloud.xyz[i])), (hi = Math.max(hi, cloud.xyz[i]));
  const dz = Math.max(hi - lo, 1e-9);
  for (let i = 0; i < n; i++) {
    const c = ramp((cloud.xyz[i * 3 + 2] - lo) / dz);
    out.set([c[0] / 255, c[1] / 255, c[2] / 255], i * 3);
  }
  return out;
}

export default function Cloud3D({ cloud, onFail }: { cloud: Cloud; onFail: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [by, setBy] = useState<ColorBy>(cloud.rgb ? "rgb" : "height");
  const [size, setSize] = useState(2);
  const scene = useRef<{ material: THREE.PointsMaterial; geometry: THREE.BufferGeometry; draw: () => void } | null>(null);
  useEffect(() => {
    const el = box.current!;
    let renderer: THREE.WebGLRenderer;
    try {
      renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
    } catch {
      onFail();
      return;
    }
    renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
    el.append(renderer.domElement);
    renderer.domElement.dataset.testid = "pv-cloud3d";
    const s = new THREE.Scene();
    s.background = new THREE.Color(0x1b1d22);
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(cloud.xyz, 3));
    geometry.setAttribute("color", new THREE.BufferAttribute(colours(cloud, by), 3));
    geometry.computeBoundingSphere();
    const material = new THREE.PointsMaterial({ size, vertexColors: true, sizeAttenuation: false });
    s.add(new THREE.Points(geometry, material));
    const sphere = geometry.boundingSphere!;
    const camera = new THREE.PerspectiveCamera(50, 1, Math.max(sphere.radius / 1000, 0.01), sphere.radius * 20 + 10);
    camera.up.set(0, 0, 1);
    const controls = new OrbitControls(camera, renderer.domElement);
    controls.target.copy(sphere.center);
    // the whole cloud in view at the pane's shape, until the user moves the view
    let moved = false;
    controls.addEventListener("start", () => (moved = true));
    const fit = () => {
      const half = THREE.MathUtils.degToRad(camera.fov / 2);
      const across = Math.min(half, Math.atan(Math.tan(half) * camera.aspect));
      const away = new THREE.Vector3(-1.6, -1.6, 1.2).normalize().multiplyScalar((sphere.radius / Math.sin(across)) * 1.05);
      camera.position.copy(sphere.center).add(away);
      controls.update();
    };
    const draw = () => renderer.render(s, camera);
    controls.addEventListener("change", draw);
    const resize = () => {
      const w = el.clientWidth || 1;
      const h = el.clientHeight || 1;
      renderer.setSize(w, h);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      if (!moved) fit();
      draw();
      if (w > 1 && h > 1) renderer.domElement.dataset.drawn = "1";
    };
    const ro = new ResizeObserver(resize);
    ro.observe(el);
    resize();
    performance.mark("pv-cloud-frame");
    scene.current = { material, geometry, draw };
    return () => {
      ro.disconnect();
      controls.dispose();
      geometry.dispose();
      material.dispose();
      renderer.dispose();
      renderer.domElement.remove();
      scene.current = null;
    };
  }, [cloud]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const sc = scene.current;
    if (!sc) return;
    sc.geometry.setAttribute("color", new THREE.BufferAttribute(colours(cloud, by), 3));
    sc.material.size = size;
    sc.material.needsUpdate = true;
    sc.draw();
  }, [by, size, cloud]);
  return (
    <>
      <div className="pv-bar">
        <label>
          {t("pv.colorBy")}{" "}
          <select value={by} onChange={(e) => setBy(e.target.value as ColorBy)}>
            {cloud.rgb && <option value="rgb">{t("pv.colorRgb")}</option>}
            <option value="height">{t("pv.colorHeight")}</option>
            {cloud.cls && <option value="class">{t("pv.colorClass")}</option>}
          </select>
        </label>
        <label>
          {t("pv.pointSize")} <input type="range" min={1} max={8} step={0.5} value={size} onChange={(e) => setSize(Number(e.target.value))} />
        </label>
      </div>
      <div className="pv-cloud" ref={box} />
    </>
  );
}
