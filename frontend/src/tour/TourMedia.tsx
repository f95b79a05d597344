// The media of one chapter: a muted looping clip with its still as poster; the clip's source is
// attached once the element is visible, and a clip that fails gives way to the still.
import { useEffect, useRef, useState } from "react";

import { clipUrl } from "./tour";
import "./tour.css";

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

  useEffect(() => {
    const el = video.current;
    if (!visible || !el || failed === id) return;
    el.load();
    void el.play()?.catch(() => undefined);
  }, [visible, id, failed]);

  const still = clipUrl(id, "jpg");
  const fall = () => setFailed(id);
  return (
    <div className={["fr-media", className].filter(Boolean).join(" ")} data-testid="tour-media" data-state={failed === id ? "still" : playing === id ? "playing" : "clip"}>
      {failed === id ? (
        <img src={still} alt={label} data-testid="tour-still" />
      ) : (
        <video ref={video} key={id} muted loop playsInline autoPlay preload="none" poster={still} aria-label={label} onError={fall} onPlaying={() => setPlaying(id)}>
          {visible && <source src={clipUrl(id, "webm")} type="video/webm" onError={fall} />}
        </video>
      )}
    </div>
  );
}
