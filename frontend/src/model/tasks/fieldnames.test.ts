// Every field a conflict or refusal notice of a task or status can name is named in the page's
// language, not by the code's name.
import { describe, expect, it } from "vitest";

import { withLanguage } from "../../frame/texts/texte";
import { BUCKET_FIELDS, fieldNames, TASK_FIELDS, TODO_FIELDS } from "./executors";

// fields a patch may carry that Planner or To Do has no place for (the refusal names them)
const RECORD_FIELDS = ["externalIds", "reminder", "repeat", "repeatDay", "comments", "attachments", "projectId"];
const NAMED = [...new Set([...Object.keys(TASK_FIELDS), ...Object.keys(TODO_FIELDS), ...Object.keys(BUCKET_FIELDS), ...RECORD_FIELDS, "tasks", "buckets"])];

describe.each(["de", "en"] as const)("in %s", (lang) => {
  it.each(NAMED)("%s has a name of its own", (f) => {
    const name = withLanguage(lang, () => fieldNames([f]));
    expect(name).not.toBe(f);
    expect(name).not.toMatch(/^tk\./);
  });
});

it("names several fields in the page's language", () => {
  expect(withLanguage("de", () => fieldNames(["title", "due", "assigneeIds"]))).toBe("Titel, Fälligkeit, Zuständige");
  expect(withLanguage("en", () => fieldNames(["title", "due", "assigneeIds"]))).toBe("Title, Due date, Assignees");
});
