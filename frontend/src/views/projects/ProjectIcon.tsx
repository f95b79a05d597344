// A project's icon in its palette colour. Lists show hundreds of them: the drawings live once in
// the page as symbols and every icon refers to them (a masked element per row costs a paint layer).
import { Ellipsis, FolderKanban } from "lucide-react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { iconColorOf, type Project } from "../../model/projects/records";

const SPRITE = "tv-project-glyphs";
function ensureGlyphs(): void {
  if (typeof document === "undefined" || document.getElementById(SPRITE)) return;
  if (!document.body) return void document.addEventListener("DOMContentLoaded", ensureGlyphs, { once: true });
  const host = document.createElement("div");
  host.id = SPRITE;
  host.setAttribute("aria-hidden", "true");
  host.style.cssText = "position:absolute;width:0;height:0;overflow:hidden";
  document.body.appendChild(host);
  flushSync(() =>
    createRoot(host).render(
      <svg>
        <symbol id="glyph-project" viewBox="0 0 24 24">
          <FolderKanban size={24} />
        </symbol>
        <symbol id="glyph-more" viewBox="0 0 24 24">
          <Ellipsis size={24} />
        </symbol>
      </svg>,
    ),
  );
}
ensureGlyphs();

function Glyph({ id, className, size }: { id: string; className: string; size: number }) {
  return (
    <svg className={className} width={size} height={size} aria-hidden>
      <use href={`#${id}`} />
    </svg>
  );
}

export function ProjectIcon({ project, size = 16 }: { project: Pick<Project, "id" | "iconColor">; size?: number }) {
  return <Glyph id="glyph-project" className={`project-glyph pal-${iconColorOf(project)}`} size={size} />;
}

// The row's "more" glyph, drawn the same way.
export function MoreGlyph({ size = 16 }: { size?: number }) {
  return <Glyph id="glyph-more" className="more-glyph" size={size} />;
}
