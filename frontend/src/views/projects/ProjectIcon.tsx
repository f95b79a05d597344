// A project's icon in its palette colour: one masked element, drawn by CSS, since lists show
// hundreds of them and an inline drawing per row costs its own subtree.
import { iconColorOf, type Project } from "../../model/projects/records";

export function ProjectIcon({ project, size = 16 }: { project: Pick<Project, "id" | "iconColor">; size?: number }) {
  return <span className={`project-glyph pal-${iconColorOf(project)}`} style={size === 16 ? undefined : { width: size, height: size }} aria-hidden />;
}

// The row's "more" glyph, drawn the same way.
export function MoreGlyph({ size = 16 }: { size?: number }) {
  return <span className="more-glyph" style={size === 16 ? undefined : { width: size, height: size }} aria-hidden />;
}
