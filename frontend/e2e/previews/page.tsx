// A page of its own for the previews' browser test: the pane or quick look on files the test
// names, reading them through the real command layer; a heartbeat shows the page stays responsive.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { applyLanguage } from "../../src/frame/texts/texte";
import { PreviewPane, QuickLook, type PreviewFile, type Spot } from "../../src/previews";
import { readAll } from "../../src/previews/source";
import "../../src/styles.css";

declare global {
  interface Window {
    __beats: number[];
    __show: (files: PreviewFile[], mode: "pane" | "quick", index?: number, spot?: Spot) => void;
    __ready: boolean;
    __loads: number;
    __longTasks: (reset?: boolean) => [number, number][];
  }
}

// ?pdfOnPage: the PDF's worker does not start, as where a web view's workers cannot draw
if (new URLSearchParams(location.search).has("pdfOnPage")) {
  const Real = window.Worker;
  window.Worker = class extends Real {
    constructor(url: string | URL, options?: WorkerOptions) {
      super(options?.name === "pdf" ? "/no-pdf-worker.js" : url, options);
    }
  };
}

window.__beats = [];
setInterval(() => {
  window.__beats.push(performance.now());
  if (window.__beats.length > 2000) window.__beats.splice(0, 1000);
}, 50);

// The long tasks since the last reset, as [start, length].
let long: [number, number][] = [];
const tasks = new PerformanceObserver((l) => l.getEntries().forEach((e) => long.push([e.startTime, e.duration])));
tasks.observe({ type: "longtask" });
window.__longTasks = (reset = false) => {
  for (const e of tasks.takeRecords()) long.push([e.startTime, e.duration]);
  const was = long;
  if (reset) long = [];
  return was;
};

const root = createRoot(document.getElementById("root")!);

function Quick({ files, start }: { files: PreviewFile[]; start: number }) {
  const [i, setI] = useState(start);
  const [open, setOpen] = useState(true);
  return open ? <QuickLook files={files} index={i} onIndex={setI} onClose={() => setOpen(false)} /> : <p data-testid="closed">closed</p>;
}

// A file marked `stored` comes as stored bytes do: read on first use, counted.
window.__loads = 0;
const stored = (f: PreviewFile & { stored?: boolean }): PreviewFile =>
  f.stored ? { key: f.key, name: f.name, size: f.size, load: () => (window.__loads++, readAll({ ...f, key: `${f.key}:disk` }, 1 << 30)) } : f;

window.__show = (list, mode, index = 0, spot) => {
  const files = list.map(stored);
  root.render(
    mode === "pane" ? (
      <div style={{ width: 760, height: 860, display: "flex" }}>
        <PreviewPane key={Math.random()} file={files[index]} spot={spot} />
      </div>
    ) : (
      <Quick key={Math.random()} files={files} start={index} />
    ),
  );
};

void applyLanguage(new URLSearchParams(location.search).get("lang") === "en" ? "en" : "de").then(() => (window.__ready = true));
