// A project's icon in its palette colour.
import { FolderKanban } from "lucide-react";

import { iconColorOf, type Project } from "../../model/projects/records";

export function ProjectIcon({ project, size = 16 }: { project: Pick<Project, "id" | "iconColor">; size?: number }) {
  return (
    <span className={`project-glyph pal-${iconColorOf(project)}`} aria-hidden>
      <FolderKanban size={size} />
    </span>
  );
}
