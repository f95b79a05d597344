// The media of one chapter: a muted looping clip with its still as poster; the clip's source is
// attached once the element is visible, and a clip that fails gives way to the still.
import { useEffect, useRef, useState } from "react";

import { clipUrl } from "./tour";
import "./tour.css";

// The desktop web view's media engine reads only web and blob addresses, not the page's own
// scheme: there the clip is fetched and played from a blob.
const direct = () => typeof location === "undefined" || /^https?:$/.test(location.protocol);

function useClipSource(id: string, wanted: boolean, fail: () => void): string | null {
  const [src, setSrc] = useState<{ id: string; url: string } | null>(null);
  useEffect(() => {
    if (!wanted) return;
    const url = clipUrl(id, "webm");
    if (direct()) return setSrc({ id, url });
    let live = true;
    let made: string | null = null;
    fetch(url)
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
      .then((b) => {
        if (!live) return;
        made = URL.createObjectURL(new Blob([b], { type: "video/webm" }));
        setSrc({ id, url: made });
      })
      .catch(() => live && fail());
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [id, wanted]);
  return src?.id === id ? src.url : null;
}

// Someone who asked the system for less motion gets the stills.
const stillsOnly = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export default function TourMedia({ id, className, label }: { id: string; className?: string; label: string }) {
  const video = useRef<HTMLVideoElement>(null);
  const [visible, setVisible] = useState(() => typeof IntersectionObserver === "undefined");
  const [failed, setFailed] = useState<string | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);

  useEffect(() => {
    const el = video.current;
    if (visible || !el) return;
    const io = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting)) {
        setVisible(true);
        io.disconnect();
      }
    });
    io.observe(el);
    return () => io.disconnect();
  }, [visible, failed]);

  // a new chapter tries its clip again
  useEffect(() => setFailed(null), [id]);

  const fall = () => setFailed(id);
  const src = useClipSource(id, visible && failed !== id && !stillsOnly(), fall);
  useEffect(() => {
    const el = video.current;
    if (!src || !el || failed === id) return;
    el.load();
    void el.play()?.catch(() => undefined);
  }, [src, id, failed]);

  const still = clipUrl(id, "jpg");
  const quiet = failed === id || stillsOnly();
  return (
    <div className={["fr-media", className].filter(Boolean).join(" ")} data-testid="tour-media" data-state={quiet ? "still" : playing === id ? "playing" : "clip"}>
      {quiet ? (
        <img src={still} alt={label} data-testid="tour-still" />
      ) : (
        <video ref={video} key={id} muted loop playsInline autoPlay preload="none" poster={still} aria-label={label} onError={fall} onTimeUpdate={(e) => e.currentTarget.currentTime > 0.3 && playing !== id && setPlaying(id)}>
          {src && <source src={src} type="video/webm" onError={fall} />}
        </video>
      )}
    </div>
  );
}
