// Template placeholders "f{path}": filling them from a project, with the paths that are unknown
// or have no value reported. "\f{path}" stands for the literal text.
import { currentLanguage, translate, type Lang } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import type { Project } from "../projects/records";
import "./texts";

export interface FillContext {
  project: Pick<Project, "name" | "number" | "ownerId"> & Partial<Pick<Project, "variables" | "roles">>;
  me?: Rec | null;
  companyName?: string;
  currency?: string;
  people?: readonly Rec[];
  contacts?: readonly Rec[];
  today?: Date;
  lang?: Lang;
}

export interface Filled {
  text: string;
  unknown: string[];
  missing: string[];
}

const PLACEHOLDER = /(\\?)f\{([^{}]{0,200})\}/g;

const FIRST: Record<string, string> = { projekt: "project", ich: "me", unternehmen: "company", heute: "today", variablen: "variables", rollen: "roles" };
const FIELDS: Record<string, Record<string, string>> = {
  project: { name: "name", number: "number", nummer: "number", title: "title", titel: "title" },
  me: { name: "name", email: "email", phone: "phone", telefon: "phone" },
  company: { name: "name" },
};
const ROLE_FIELDS: Record<string, string> = {
  name: "name",
  email: "email",
  organization: "organization",
  organisation: "organization",
  address: "address",
  anschrift: "address",
  phone: "phone",
  telefon: "phone",
};

// The canonical (English) path, or null when the path is not part of the language.
export function canonicalPath(path: string): string | null {
  const parts = path.trim().split(".");
  const head = parts[0].toLowerCase();
  const first = FIRST[head] ?? head;
  if (first === "today") return parts.length === 1 ? "today" : null;
  if (first === "variables") return parts.length === 2 && parts[1] ? `variables.${parts[1]}` : null;
  if (first === "roles") {
    if (parts.length !== 3 || !parts[1]) return null;
    const f = ROLE_FIELDS[parts[2].toLowerCase()];
    const key = parts[1].toLowerCase() === "projektleitung" ? "lead" : parts[1];
    return f ? `roles.${key}.${f}` : null;
  }
  const fields = FIELDS[first];
  if (!fields || parts.length !== 2) return null;
  const f = fields[parts[1].toLowerCase()];
  return f ? `${first}.${f}` : null;
}

const longDate = (d: Date, lang: Lang) =>
  new Intl.DateTimeFormat(lang === "en" ? "en-GB" : "de-DE", { day: "numeric", month: "long", year: "numeric" }).format(d);

function dayOf(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

function variableValue(v: { type: string; value: string }, c: FillContext, lang: Lang): string {
  const raw = (v.value ?? "").trim();
  if (!raw) return "";
  switch (v.type) {
    case "money": {
      const n = Number(raw.replace(/\s/g, "").replace(",", "."));
      if (!Number.isFinite(n)) return raw;
      return new Intl.NumberFormat(lang === "en" ? "en-GB" : "de-DE", { style: "currency", currency: c.currency || "EUR" }).format(n);
    }
    case "date": {
      const d = dayOf(raw);
      return d ? longDate(d, lang) : raw;
    }
    case "boolean":
      return translate(raw === "true" ? "tp.yes" : "tp.no");
    default:
      return raw;
  }
}

function roleValue(path: string, c: FillContext): string {
  const [, key, field] = path.split(".");
  const p = c.project;
  let people: Rec[] = [];
  let contact = false;
  if (key === "lead") people = (c.people ?? []).filter((x) => x.id === p.ownerId);
  else {
    const role = p.roles?.find((r) => r.key.toLowerCase() === key.toLowerCase());
    if (!role) return "\u0000";
    if (role.kind === "person") people = (c.people ?? []).filter((x) => role.personIds.includes(x.id));
    else {
      contact = true;
      people = (c.contacts ?? []).filter((x) => role.contactIds.includes(x.id));
    }
  }
  if (field === "address" && !contact) return "\u0000";
  // people carry one address and phone, contacts lists of them
  const pick = (r: Rec): string => {
    const list = field === "email" ? r.emails : field === "phone" ? r.phones : undefined;
    const v = r[field] ?? (Array.isArray(list) ? list[0] : undefined);
    return typeof v === "string" ? v.trim() : "";
  };
  return people.map(pick).filter(Boolean).join(", ");
}

// The value of a canonical path: "" for a known path without value, "\0" for an unknown one.
function valueOf(path: string, c: FillContext, lang: Lang): string {
  const p = c.project;
  switch (path) {
    case "project.name":
    case "project.title":
      return p.name.trim();
    case "project.number":
      return p.number.trim();
    case "me.name":
      return String(c.me?.name ?? "");
    case "me.email":
      return String(c.me?.email ?? "");
    case "me.phone":
      return String(c.me?.phone ?? "");
    case "company.name":
      return c.companyName ?? "";
    case "today":
      return longDate(c.today ?? new Date(), lang);
  }
  if (path.startsWith("variables.")) {
    const key = path.slice(10).toLowerCase();
    const v = p.variables?.find((x) => x.key.toLowerCase() === key);
    return v ? variableValue(v, c, lang) : "\u0000";
  }
  if (path.startsWith("roles.")) return roleValue(path, c);
  return "\u0000";
}

export function fillPlaceholders(text: string, c: FillContext): Filled {
  const lang = c.lang ?? currentLanguage();
  const unknown: string[] = [];
  const missing: string[] = [];
  const out = text.replace(PLACEHOLDER, (whole, slash: string, path: string) => {
    if (slash) return whole.slice(1);
    const canon = canonicalPath(path);
    const value = canon ? valueOf(canon, c, lang) : "\u0000";
    if (value === "\u0000") {
      if (!unknown.includes(path)) unknown.push(path);
      return whole;
    }
    if (value === "") {
      if (!missing.includes(path)) missing.push(path);
      return whole;
    }
    return value;
  });
  return { text: out, unknown, missing };
}

// The report lines of a fill, in the user's language.
export const fillReport = (f: Filled): string[] => [
  ...f.unknown.map((path) => translate("tp.unknown", { path })),
  ...f.missing.map((path) => translate("tp.noValue", { path })),
];

// The context of a project in a state.
export function fillContextOf(state: AppState, project: FillContext["project"], today = new Date()): FillContext {
  return {
    project,
    me: state.people.find((x) => x.id === state.me) ?? null,
    companyName: state.company?.name ?? "",
    currency: typeof state.company?.currency === "string" ? (state.company.currency as string) : undefined,
    people: state.people,
    contacts: state.contacts,
    today,
  };
}

const GERMAN_HEAD: Record<string, string> = { project: "projekt", me: "ich", company: "unternehmen", today: "heute", variables: "variablen", roles: "rollen" };
const GERMAN_FIELD: Record<string, string> = { number: "nummer", title: "titel", phone: "telefon", organization: "organisation", address: "anschrift" };

// A placeholder as the user sees it: the German spelling in a German interface.
export function shownPlaceholder(path: string, lang: Lang = currentLanguage()): string {
  const canon = canonicalPath(path);
  if (!canon || lang !== "de") return `f{${canon ?? path}}`;
  const parts = canon.split(".");
  parts[0] = GERMAN_HEAD[parts[0]] ?? parts[0];
  const last = parts.length - 1;
  if (last > 0 && parts[0] !== "variablen" && !(parts[0] === "rollen" && last === 1)) parts[last] = GERMAN_FIELD[parts[last]] ?? parts[last];
  return `f{${parts.join(".")}}`;
}

// Every placeholder of a text in the user's spelling, and back to the canonical one.
export const shownText = (text: string, lang: Lang = currentLanguage()) => text.replace(PLACEHOLDER, (whole, slash: string, path: string) => (slash ? whole : shownPlaceholder(path, lang)));
export const canonicalText = (text: string) => text.replace(PLACEHOLDER, (whole, slash: string, path: string) => (slash ? whole : `f{${canonicalPath(path) ?? path}}`));
