// The media of one chapter: a muted clip with its still as poster, played once (a click plays it
// again) and paused while the window is hidden or not focused, so it costs nothing unwatched; the
// clip's source is attached once the element is visible, and a clip that fails gives way to the
// still.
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

// The page is on show in the window that has the focus.
const watched = () => typeof document === "undefined" || (document.visibilityState === "visible" && document.hasFocus());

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
    if (watched()) void el.play()?.catch(() => undefined);
  }, [src, id, failed]);

  // Away from the window the clip waits; back, it goes on unless it has played to its end.
  useEffect(() => {
    const onChange = () => {
      const el = video.current;
      if (!el || !src) return;
      if (!watched()) el.pause();
      else if (el.paused && !el.ended) void el.play()?.catch(() => undefined);
    };
    document.addEventListener("visibilitychange", onChange);
    window.addEventListener("blur", onChange);
    window.addEventListener("focus", onChange);
    return () => {
      document.removeEventListener("visibilitychange", onChange);
      window.removeEventListener("blur", onChange);
      window.removeEventListener("focus", onChange);
    };
  }, [src]);
  const again = () => {
    const el = video.current;
    if (el?.ended) void el.play()?.catch(() => undefined);
  };

  const still = clipUrl(id, "jpg");
  const quiet = failed === id || stillsOnly();
  return (
    <div className={["fr-media", className].filter(Boolean).join(" ")} data-testid="tour-media" data-state={quiet ? "still" : playing === id ? "playing" : "clip"}>
      {quiet ? (
        <img src={still} alt={label} data-testid="tour-still" />
      ) : (
        <video ref={video} key={id} muted playsInline preload="none" onClick={again} poster={still} aria-label={label} onError={fall} onTimeUpdate={(e) => e.currentTarget.currentTime > 0.3 && playing !== id && setPlaying(id)}>
          {src && <source src={src} type="video/webm" onError={fall} />}
        </video>
      )}
    </div>
  );
}
