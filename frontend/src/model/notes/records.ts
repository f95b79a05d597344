// OneNote notebooks, sections and pages as the workspace keeps them, and the notes view's keys.
import type { Rec } from "../../state/store";

export type BlockType = "h1" | "h2" | "h3" | "p" | "todo" | "bullet" | "number" | "toggle" | "callout" | "quote" | "code" | "divider" | "image";
export interface Block {
  id: string;
  type: BlockType;
  text: string;
  checked?: boolean;
  open?: boolean;
  children?: Block[];
  image?: string;
}
export interface Notebook extends Rec {
  id: string;
  name: string;
  scope: "personal" | "company" | "project";
  ownerId?: string;
  projectId?: string;
}
export interface Section extends Rec {
  id: string;
  notebookId: string;
  name: string;
  order: number;
}
export interface Page extends Rec {
  id: string;
  sectionId: string;
  title: string;
  icon?: string;
  blocks: Block[];
  createdAt: string;
  updatedAt: string;
  updatedBy: string;
  order: number;
}

// "personal", "company" or the project's id
export const noteKeys = {
  last: (key: string) => `notes:last:${key}`,
  open: (key: string) => `notes:open:${key}`,
  navWidth: "notes-nav",
};
export const NAV_WIDTH = { initial: 280, min: 200, max: 460 };
// two panes when the view is at least the pane's width and this much wider
export const PAGE_MIN = 380;
export const ROW_HEIGHT = 32;
export const SNIPPET_MAX = 140;
export const PAGE_ICONS = ["calendar-check", "list-checks", "file-text"];
