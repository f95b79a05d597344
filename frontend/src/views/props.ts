// What the main area hands every view: the place shown and the item opened there. Apart from the
// registry, which loads the views.
export interface ViewProps {
  scope: "personal" | "company";
  projectId: string | null;
  item: string | null;
}
