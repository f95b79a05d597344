// The drawn part of a drag: the card that follows the pointer and the label pill of the offer.
import { CalendarDays, CheckSquare, File, FolderKanban, Mail, MessageSquare, Paperclip, StickyNote, User } from "lucide-react";
import { useEffect, type ComponentType } from "react";

import { useSelector } from "../primitives/store";
import "./dnd.css";
import { CARD_OFFSET, cardTitle, dragStore, installNativeDrops, pillPlace } from "./index";

const ICONS: Record<string, ComponentType<{ size?: number; "aria-hidden"?: boolean }>> = {
  project: FolderKanban,
  task: CheckSquare,
  mail: Mail,
  mailFolder: Mail,
  file: File,
  os: File,
  event: CalendarDays,
  contact: User,
  note: StickyNote,
  chat: MessageSquare,
  attachment: Paperclip,
};

export function DragLayer() {
  const view = useSelector(dragStore, (v) => v);
  useEffect(() => installNativeDrops(), []);
  const { drag, offer, at } = view;
  if (!drag || drag.kind === "os" || (!view.foreign && !document.body.classList.contains("app-dnd-active"))) return null;
  const Icon = ICONS[drag.kind] ?? File;
  const box = offer?.el?.getBoundingClientRect();
  const pill = offer && box ? pillPlace(box, at) : null;
  return (
    <div className="drag-layer" aria-hidden={false}>
      <div className="drag-card" style={{ left: at.x + CARD_OFFSET.x, top: at.y + CARD_OFFSET.y }}>
        <Icon size={14} aria-hidden />
        <span className="truncate">{drag.items[0]?.title ? cardTitle({ items: [drag.items[0]] }) : cardTitle(drag)}</span>
        {drag.items.length > 1 && <span className="badge">{drag.items.length}</span>}
      </div>
      {pill && offer && (
        <div role="status" className={`drop-pill${pill.below ? " below" : ""}`} style={{ left: pill.x, top: pill.y }}>
          {offer.label}
        </div>
      )}
    </div>
  );
}
