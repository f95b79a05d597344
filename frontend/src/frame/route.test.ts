import { beforeEach, describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";
import {
  boundedSet,
  currentRoute,
  formatRoute,
  initRouter,
  itemPath,
  addressChanged,
  navigate,
  parseItemLink,
  parseRoute,
  resolveItem,
  revalidateTab,
  setTabFilter,
  splitLinks,
} from "./route";

// A page address with its history, as the router sees it.
function fakePage(hash: string, search = "", phone = false) {
  const entries: { state: any; url: string }[] = [{ state: null, url: hash }];
  let at = 0;
  const shown: string[] = [];
  const location = { hash, search, origin: "http://x", pathname: "/" };
  const history = {
    get state() {
      return entries[at].state;
    },
    pushState(s: any, _u: string, url: string) {
      entries.splice(at + 1);
      entries.push({ state: s, url });
      at++;
      location.hash = url;
    },
    replaceState(s: any, _u: string, url: string) {
      entries[at] = { state: s, url };
      location.hash = url;
    },
    back() {
      if (at > 0) at--;
      location.hash = entries[at].url;
    },
  };
  const env = { location, history, isPhone: () => phone, showInMain: (f: string) => void shown.push(f) };
  return { env, entries, shown, location, back: () => history.back(), at: () => at };
}

beforeEach(() => {
  installMemoryStorage();
  setTabFilter(() => true);
});

describe("parse and format", () => {
  it.each([
    ["#/project/p-1/people", { scope: "personal", projectId: "p-1", tab: "files", item: null }],
    ["#/project/p-1", { scope: "personal", projectId: "p-1", tab: "files", item: null }],
    ["#/personal/", { scope: "personal", projectId: null, tab: "mail", item: null }],
    ["#/company", { scope: "company", projectId: null, tab: "projects", item: null }],
    // "doraduza" is no tab of the company's set: the set holds, the default is "projects"
    ["#/company/doraduza", { scope: "company", projectId: null, tab: "projects", item: null }],
    ["#/company/people?item=u1", { scope: "company", projectId: null, tab: "people", item: "u1" }],
    ["#/personal/people", { scope: "personal", projectId: null, tab: "mail", item: null }],
    ["", { scope: "personal", projectId: null, tab: "mail", item: null }],
    ["#/project/p-7/tasks?item=t-3&from=company", { scope: "company", projectId: "p-7", tab: "tasks", item: "t-3" }],
  ])("%s", (frag, route) => {
    expect(parseRoute(frag)).toEqual(route);
  });

  it("writes the canonical fragment", () => {
    expect(formatRoute({ scope: "company", projectId: "p-7", tab: "tasks", item: "t-3" })).toBe(
      "#/project/p-7/tasks?item=t-3&from=company",
    );
    expect(formatRoute({ scope: "personal", projectId: null, tab: "mail", item: null })).toBe("#/personal/mail");
  });

  it("a hidden module drops out of the tab set; nothing left gives the full set", () => {
    setTabFilter((t) => t !== "insights");
    expect(parseRoute("#/personal/insights").tab).toBe("mail");
    setTabFilter(() => false);
    expect(parseRoute("#/personal/insights").tab).toBe("insights");
  });
});

describe("navigation", () => {
  it("a place change takes the remembered tab and item", () => {
    const p = fakePage("#/personal/mail");
    initRouter(p.env);
    navigate({ projectId: "p-1", tab: "tasks", item: "t-1" });
    navigate({ scope: "company" });
    // no memory of the company yet: the tab stays when the company has it
    expect(currentRoute()).toMatchObject({ projectId: null, tab: "tasks", item: null });
    navigate({ tab: "people" });
    navigate({ scope: "personal", projectId: "p-1" });
    expect(currentRoute()).toMatchObject({ projectId: "p-1", tab: "tasks", item: "t-1" });
    navigate({ scope: "company" });
    expect(currentRoute()).toMatchObject({ projectId: null, tab: "people" });
  });

  it("with insights hidden, a route on insights moves to the default and replaces the entry", () => {
    const p = fakePage("#/personal/insights");
    initRouter(p.env);
    setTabFilter((t) => t !== "insights");
    revalidateTab();
    expect(currentRoute().tab).toBe("mail");
    expect(p.entries).toHaveLength(1);
    expect(p.location.hash).toBe("#/personal/mail");
  });

  it("three tab switches on a phone and one back return to the first tab", () => {
    const p = fakePage("#/personal/mail", "", true);
    initRouter(p.env);
    navigate({ tab: "tasks" });
    navigate({ tab: "chat" });
    navigate({ tab: "calendar" });
    expect(p.entries).toHaveLength(2);
    p.back();
    addressChanged();
    expect(currentRoute().tab).toBe("mail");
  });

  it("writes a navigation's entry after its frame, in order, and leaves an address changed meanwhile alone", () => {
    const p = fakePage("#/personal/mail");
    const frames: (() => void)[] = [];
    const nextFrame = () => frames.splice(0).forEach((w) => w());
    initRouter({ ...p.env, later: (w) => void frames.push(w) });
    navigate({ tab: "tasks" });
    expect([currentRoute().tab, p.entries.length, p.location.hash]).toEqual(["tasks", 1, "#/personal/mail"]);
    // the next navigation writes the one before it first
    navigate({ tab: "chat" });
    expect(p.entries.map((e) => e.url)).toEqual(["#/personal/mail", "#/personal/tasks"]);
    nextFrame();
    expect(p.entries.map((e) => e.url)).toEqual(["#/personal/mail", "#/personal/tasks", "#/personal/chat"]);
    p.back();
    addressChanged();
    expect(currentRoute().tab).toBe("tasks");
    // a link followed before the frame: its address stays and the route follows it
    navigate({ tab: "calendar" });
    p.env.history.pushState(null, "", "#/company/people");
    nextFrame();
    addressChanged();
    expect(p.entries.map((e) => e.url)).toEqual(["#/personal/mail", "#/personal/tasks", "#/company/people"]);
    expect(currentRoute()).toMatchObject({ scope: "company", projectId: null, tab: "people" });
  });

  it("an area window sends a route outside its binding to the main window and restores its address", () => {
    const p = fakePage("#/personal/mail", "?bereich=personal");
    initRouter(p.env);
    p.location.hash = "#/company/people";
    addressChanged();
    expect(p.shown).toEqual(["#/company/people"]);
    expect(p.location.hash).toBe("#/personal/mail");
    expect(currentRoute().scope).toBe("personal");
  });

  it("a project window starts on its own project when the address is outside it", () => {
    const p = fakePage("#/project/other/mail", "?fenster=p-9");
    expect(initRouter(p.env)).toMatchObject({ projectId: "p-9", tab: "files" });
    navigate({ scope: "company" });
    expect(p.shown).toEqual(["#/company/files"]);
    expect(currentRoute().projectId).toBe("p-9");
  });

  it("the 401st remembered place drops the oldest", () => {
    let m: Record<string, unknown> = {};
    for (let i = 0; i < 401; i++) m = boundedSet(m, `p:${i}`, "files", 400);
    expect(Object.keys(m)).toHaveLength(400);
    expect(m["p:0"]).toBeUndefined();
    expect(m["p:400"]).toBe("files");
    m = boundedSet(m, "p:1", "mail", 400);
    expect(Object.keys(m).at(-1)).toBe("p:1");
  });

  it("remembered places are written 300 ms after the last change", () => {
    vi.useFakeTimers();
    const p = fakePage("#/personal/mail");
    initRouter(p.env);
    navigate({ tab: "tasks" });
    expect(localStorage.getItem("tolvenar-projects:nav-places")).toBeNull();
    vi.advanceTimersByTime(300);
    expect(JSON.parse(localStorage.getItem("tolvenar-projects:nav-places")!).tab.personal).toBe("tasks");
    vi.useRealTimers();
  });
});

describe("item links", () => {
  it.each([
    ["https://a/#/project/p-1/tasks?item=t-1", { kind: "task", id: "t-1", projectId: "p-1", scope: "personal" }],
    ["#/project/p.x:1", { kind: "project", id: "p.x:1", projectId: "p.x:1", scope: "personal" }],
    ["#/company/mail?item=c%201", { kind: "mail", id: "c 1", projectId: null, scope: "company" }],
    ["#/company/people?item=u1", null],
    ["#/personal/tasks", null],
  ])("%s", (text, link) => {
    expect(parseItemLink(text)).toEqual(link);
  });

  it("paths and splitting", () => {
    expect(itemPath("task", "t 1", { projectId: "p-1" })).toBe("/project/p-1/tasks?item=t%201");
    expect(itemPath("project", "p-1", { projectId: "p-1" })).toBe("/project/p-1/files");
    expect(resolveItem({ doraduza: [{ id: "p-1" }] }, "project", "p-1")).toEqual({ projectId: "p-1" });
    expect(resolveItem({ doraduza: [{ id: "p-1" }] }, "project", "p-2")).toBeNull();
    const parts = splitLinks("see #/project/p-1/tasks?item=t-1 now");
    expect(parts.map((x) => [x.text, x.link?.kind ?? null])).toEqual([
      ["see ", null],
      ["#/project/p-1/tasks?item=t-1", "task"],
      [" now", null],
    ]);
  });
});

describe("overlay layers", () => {
  it("back closes the layers above the number in the history; closing otherwise steps back once", async () => {
    const { openLayer, closeLayer, layerPopped } = await import("./route");
    const p = fakePage("#/personal/mail", "", true);
    initRouter(p.env);
    const closed: string[] = [];
    openLayer(() => closed.push("dialog"), true);
    openLayer(() => closed.push("sheet"), true);
    expect(p.entries).toHaveLength(3);
    p.back();
    layerPopped();
    expect(closed).toEqual(["sheet"]);
    const third = openLayer(() => closed.push("palette"), true);
    closeLayer(third);
    expect(p.at()).toBe(1);
    expect(closed).toEqual(["sheet"]);
    expect(p.location.hash).toBe("#/personal/mail");
    expect(openLayer(() => undefined, false)).toBe(0);
  });
});
