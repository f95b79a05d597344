// Icons drawn once as the symbols of a hidden sprite; each place an icon shows points at its
// symbol: a list of hundreds of rows then makes two elements per icon instead of an icon component
// and its paths.
import type { LucideIcon } from "lucide-react";

export function IconSprite({ prefix, icons }: { prefix: string; icons: Record<string, LucideIcon> }) {
  return (
    <svg className="kind-icons" aria-hidden width="0" height="0">
      {Object.entries(icons).map(([k, Icon]) => (
        <symbol key={k} id={`${prefix}-${k}`} viewBox="0 0 24 24">
          <Icon />
        </symbol>
      ))}
    </svg>
  );
}

export const SpriteIcon = ({ id, size, className = "kind-icon" }: { id: string; size: number; className?: string }) => (
  <svg width={size} height={size} className={className} aria-hidden>
    <use href={`#${id}`} />
  </svg>
);
