// Quick-add: a due date, a person and a project recognised in a typed title, each once.
import type { Rec } from "../../state/store";
import { isoDay } from "./records";

export interface Chip {
  kind: "due" | "person" | "project";
  // the text as typed; a dropped chip's text is not recognised again
  text: string;
  value: string;
}
export interface QuickAdd {
  title: string;
  due?: string;
  personId?: string;
  projectId?: string;
  chips: Chip[];
}
export interface QuickAddContext {
  today: Date;
  people: readonly Rec[];
  projects: readonly Rec[];
  // the project is fixed where the composer belongs to one; a hash sign naming that very
  // project (`fixedProjectId`) is still taken out of the title
  projectFixed?: boolean;
  fixedProjectId?: string;
  dropped?: readonly string[];
}

const L = "\\p{L}\\p{N}";
// A token stands alone: no letter or digit on either side.
const alone = (core: string) => new RegExp(`(?<![${L}])(?:${core})(?![${L}])`, "iu");

const WEEKDAYS: Record<string, number> = {
  sonntag: 0, montag: 1, dienstag: 2, mittwoch: 3, donnerstag: 4, freitag: 5, samstag: 6,
  sunday: 0, monday: 1, tuesday: 2, wednesday: 3, thursday: 4, friday: 5, saturday: 6,
};
const RELATIVE: [string, number][] = [
  ["day after tomorrow", 2],
  ["übermorgen", 2],
  ["tomorrow", 1],
  ["morgen", 1],
  ["today", 0],
  ["heute", 0],
];

const plus = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

function validDate(y: number, m: number, d: number): Date | null {
  const x = new Date(y, m - 1, d);
  return x.getFullYear() === y && x.getMonth() === m - 1 && x.getDate() === d ? x : null;
}

interface Hit {
  index: number;
  text: string;
  value: string;
}

function findDue(title: string, today: Date, dropped: readonly string[]): Hit | null {
  const hits: Hit[] = [];
  const base = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  for (const [word, n] of RELATIVE) {
    const m = alone(word.replace(/ /g, "\\s+")).exec(title);
    if (m) hits.push({ index: m.index, text: m[0], value: isoDay(plus(base, n)) });
  }
  for (const [word, wd] of Object.entries(WEEKDAYS)) {
    const m = alone(word).exec(title);
    if (m) hits.push({ index: m.index, text: m[0], value: isoDay(plus(base, ((wd - base.getDay() + 6) % 7) + 1)) });
  }
  const dm = new RegExp(`(?<![${L}.])(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4}|\\d{2})?(?![${L}])`, "gu");
  for (const m of title.matchAll(dm)) {
    const day = Number(m[1]);
    const month = Number(m[2]);
    let date: Date | null;
    if (m[3]) date = validDate(m[3].length === 2 ? 2000 + Number(m[3]) : Number(m[3]), month, day);
    else {
      date = validDate(base.getFullYear(), month, day);
      // a date without year that has passed is next year's (when that one exists)
      if (date && date < base) date = validDate(base.getFullYear() + 1, month, day);
    }
    if (date) hits.push({ index: m.index!, text: m[0], value: isoDay(date) });
  }
  const live = hits.filter((h) => !dropped.some((d) => d.toLowerCase() === h.text.toLowerCase()));
  live.sort((a, b) => a.index - b.index || b.text.length - a.text.length);
  return live[0] ?? null;
}

const fold = (s: unknown) => String(s ?? "").toLowerCase();

function findPerson(title: string, people: readonly Rec[], dropped: readonly string[]): Hit | null {
  const re = /(?<![\p{L}\p{N}])@([\p{L}][\p{L}'-]*)(?:\s+([\p{L}][\p{L}'-]*))?/gu;
  for (const m of title.matchAll(re)) {
    const first = fold(m[1]);
    if (m[2]) {
      const full = `${first} ${fold(m[2])}`;
      const p = people.filter((x) => fold(x.name) === full);
      if (p.length === 1 && !dropped.includes(m[0])) return { index: m.index!, text: m[0], value: p[0].id };
    }
    const text = `@${m[1]}`;
    const p = people.filter((x) => fold(x.name).split(/\s+/)[0] === first);
    if (p.length === 1 && !dropped.includes(text)) return { index: m.index!, text, value: p[0].id };
  }
  return null;
}

function findProject(title: string, projects: readonly Rec[], dropped: readonly string[]): Hit | null {
  // trailing punctuation belongs to the sentence, not to the token
  for (const m of title.matchAll(/(?<![\p{L}\p{N}])#(\S*[^\s.,;:!?)])/gu)) {
    if (dropped.includes(m[0])) continue;
    const token = fold(m[1]);
    const bare = token.replace(/\s+/g, "");
    const live = projects.filter((p) => !p.archived);
    const tries: ((p: Rec) => boolean)[] = [
      (p) => !!p.number && fold(p.number).replace(/\s+/g, "") === bare,
      (p) => fold(p.name) === token,
      (p) => fold(p.name).startsWith(token),
      (p) => fold(p.name).split(/\s+/).some((w) => w.startsWith(token)),
    ];
    for (const t of tries) {
      const found = live.filter(t);
      if (found.length === 1) return { index: m.index!, text: m[0], value: found[0].id };
    }
  }
  return null;
}

export function parseQuickAdd(input: string, c: QuickAddContext): QuickAdd {
  // the composer's empty field at each drawing: the date patterns cost tens of milliseconds to
  // compile on a tab's first render, and a blank text holds nothing they could find
  if (!input.trim()) return { title: "", chips: [] };
  const dropped = c.dropped ?? [];
  const out: QuickAdd = { title: input, chips: [] };
  const cuts: Hit[] = [];
  const due = findDue(input, c.today, dropped);
  if (due) (out.due = due.value), cuts.push(due), out.chips.push({ kind: "due", text: due.text, value: due.value });
  const person = findPerson(input, c.people, dropped);
  if (person) (out.personId = person.value), cuts.push(person), out.chips.push({ kind: "person", text: person.text, value: person.value });
  if (!c.projectFixed || c.fixedProjectId) {
    const found = findProject(input, c.projects, dropped);
    const project = found && (!c.projectFixed || found.value === c.fixedProjectId) ? found : null;
    if (project) (out.projectId = project.value), cuts.push(project), out.chips.push({ kind: "project", text: project.text, value: project.value });
  }
  let title = input;
  for (const h of [...cuts].sort((a, b) => b.index - a.index)) {
    const rest = title.slice(h.index + h.text.length);
    title = title.slice(0, h.index).replace(/\s+$/, "") + (/^[,.;:!?]/.test(rest) ? "" : " ") + rest;
  }
  out.title = title.replace(/\s+/g, " ").trim();
  return out;
}
