// Records of the first run, the tour and the tips, kept in the person's personal setup.
export type FirstRunPath = "owner" | "member" | "local" | "demo";

export interface TourRecord {
  seen: string[];
  chapter?: string | null;
  doneAt?: string | null;
  skippedAt?: string | null;
}
export interface TipsRecord {
  seen: string[];
  off?: boolean;
}
export interface FirstRun {
  path: FirstRunPath;
  step: string | null;
  startedAt: string;
  doneAt?: string | null;
  skippedAt?: string | null;
  skipped: string[];
  presetId?: string | null;
  tour: TourRecord;
  tips: TipsRecord;
  itAddress?: string | null;
  guideAt?: string | null;
  checkedAt?: string | null;
}
export interface PersonalSetup {
  firstRun?: FirstRun;
  completedAt?: string | null;
  [field: string]: unknown;
}

export const FIRST_RUN_STEPS: Record<FirstRunPath, string[]> = {
  owner: ["role", "storage", "import", "mailbox", "team", "preset", "modules", "personal", "device", "summary"],
  member: ["role", "personal", "device", "summary"],
  local: ["role", "preset", "modules", "personal", "summary"],
  demo: [],
};

export const TOUR = ["doraduza", "intake", "work", "drag", "commands", "sharedMail", "time", "templates"] as const;
export const TOUR_MINUTES_PER_CHAPTER = 0.4;

export interface Tip {
  id: string;
  // "*" for any tab
  tab: string;
  scope?: "personal" | "company" | "project";
  // the element the tip points at
  anchor: string;
}
export const TIPS: Tip[] = [
  { id: "intakeCount", tab: "*", anchor: "[data-testid=area-personal]" },
  { id: "assignMail", tab: "mail", scope: "personal", anchor: "[data-tip-anchor=assignMail]" },
  { id: "projectTabs", tab: "*", scope: "project", anchor: ".tabbar [role=tab][aria-selected=true]" },
  { id: "commandPalette", tab: "*", anchor: ".titlebar .search-btn" },
];
export const TIP_DELAY_MS = 1200;

export const MODULES = ["tasks", "chat", "notes", "time", "insights"] as const;

export const LOCAL_USER_ID = "u-local";
export const LOCAL_MAILBOX_ID = "mb-local";
export const LOCAL_FOLDERS: [kind: string, textKey: string][] = [
  ["inbox", "common.inbox"],
  ["drafts", "common.drafts"],
  ["sent", "common.sent"],
  ["archive", "common.archive"],
  ["trash", "common.deletedItems"],
  ["projects", "common.doraduza"],
];
