import { describe, expect, it, vi } from "vitest";

import { useFixedDate } from "../test/workspace";
import { holidayOn } from "../frame/dates/holidays";
import { regionOf } from "../model/calendar/records";
import { atDay, workdayOffset } from "./dates";
import { seed } from "./seed";
import { buildStandard } from "./standard";

// Thursday 17 December 2026 and the days around it, local time
const at = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m);
const dayOf = (t: string | number) => {
  const d = new Date(t);
  return `${d.getMonth() + 1}-${d.getDate()}`;
};
const newest = (list: (string | number)[]) => dayOf(Math.max(...list.map((x) => new Date(x).getTime())));

describe("sample dates", () => {
  it.each([
    ["Saturday, one back", at(19, 10), -1, -2],
    ["Saturday, one ahead", at(19, 10), 1, 2],
    ["Sunday, none", at(20, 10), 0, -2],
    ["Thursday, two ahead", at(17, 10), 2, 4],
    ["Monday, one back", at(14, 10), -1, -3],
    ["Thursday, five back", at(17, 10), -5, -7],
  ])("%s", (_, base, n, days) => expect(workdayOffset(n, base)).toBe(days));

  it("places a time on a local day", () => expect(Date.parse(atDay(-1, "07:30", at(17, 10)))).toBe(at(16, 7, 30).getTime()));

  it.each([
    [8, "12-16"],
    [10, "12-17"],
  ])("at %i:00 mail, chat, files and notes end on %s; calendar and time records count from the 17th", (hour, day) => {
    const s = buildStandard(at(17, hour));
    expect(newest(s.mails.filter((m) => !m.templateSource).map((m) => m.date))).toBe(day);
    expect(newest(s.chat.map((m) => m.at))).toBe(day);
    expect(newest(s.files.filter((f) => f.kind === "file").map((f) => f.modifiedAt))).toBe(day);
    expect(newest(s.pages.map((p) => p.createdAt))).toBe(day);
    expect(s.work.filter((w) => !w.end).map((w) => dayOf(w.start))).toEqual(["12-17", "12-17", "12-17"]);
    // the weekly meeting from the Monday two weeks back
    expect(new Set(s.events.filter((e) => e.recurrence).map((e) => e.start))).toEqual(new Set([new Date(2026, 10, 30, 8).toISOString()]));
  });
});

describe("the standard sample", () => {
  useFixedDate(at(17, 10));
  // built at collection time, so the fixed day must hold here too
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(at(17, 10));
  const s = seed("standard", "de");
  vi.useRealTimers();
  const real = s.mails.filter((m) => !m.templateSource);

  it("has the company's counts", () => {
    expect({
      people: s.people.length,
      devices: (s.devices as unknown[]).length,
      contacts: s.contacts.filter((c) => c.status === "confirmed").length,
      mails: real.length,
      conversations: new Set(real.map((m) => m.conversationId)).size,
      shared: real.filter((m) => m.mailboxId === "mb-info").length,
      drafts: real.filter((m) => m.isDraft).length,
      assigned: new Set(real.map((m) => m.conversationId).filter((c) => s.conversations[c])).size,
      messages: s.chat.length,
      singleEvents: s.events.filter((e) => !e.recurrence).length,
      services: (s.setup as any).billing.serviceTypes.length,
      rates: (s.setup as any).billing.rates.length,
      sync: s.sync.length,
      candidates: (s.folderCandidates as unknown[]).length,
    }).toEqual({ people: 5, devices: 6, contacts: 11, mails: 25, conversations: 20, shared: 6, drafts: 1, assigned: 11, messages: 23, singleEvents: 13, services: 5, rates: 7, sync: 12, candidates: 3 });
  });

  it("gives every due task a calendar day", () => {
    const due = s.tasks.filter((t) => t.due !== undefined).map((t) => t.due);
    expect(due.length).toBeGreaterThan(5);
    expect(due.filter((d) => typeof d !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(d))).toEqual([]);
  });

  it("has its six projects with their numbers and ages", () => {
    const ages = s.doraduza.map((p) => [p.number, Math.round((at(17, 9, 30).getTime() - Date.parse(p.createdAt)) / 86_400_000)]);
    expect(ages).toEqual([["26-014", 24], ["26-021", 16], ["26-009", 48], ["26-027", 3], ["26-018", 30], ["26-003", 70]]);
    // statuses, folders, channel and notebook as the template makes them
    const p = s.doraduza[0];
    expect(s.buckets.filter((b) => b.projectId === p.id).map((b) => b.name)).toEqual(["Backlog", "ToDo", "In Bearbeitung", "Bearbeitung Extern", "Prüfung", "Abgeschlossen"]);
    expect(s.files.filter((f) => f.rootId === `root:${p.id}` && !f.parentId && f.kind === "folder")).toHaveLength(13);
    expect(s.channels.some((c) => c.id === p.teamsChannelId)).toBe(true);
    // every stage is shown; all of 26-003 is done
    const used = new Set(s.tasks.filter((t) => t.projectId === p.id).map((t) => s.buckets.find((b) => b.id === t.bucketId)!.name));
    expect(used.size).toBe(6);
    expect(s.tasks.filter((t) => t.projectId === s.doraduza[5].id).every((t) => dayOf(t.completedAt) === "12-5")).toBe(true);
  });

  it("files the incoming mails of assigned conversations into the project folders", () => {
    const incoming = real.filter((m) => m.direction === "in" && s.conversations[m.conversationId]);
    expect(incoming.every((m) => m.folderId === `${m.mailboxId}:p:${s.conversations[m.conversationId]}`)).toBe(true);
    expect(s.mails.filter((m) => m.templateSource).every((m) => s.conversations[m.conversationId] === s.doraduza[3].id)).toBe(true);
  });

  it("suggests the unknown senders as contacts, linked to their project, without the newsletter; the director's mail is shared", () => {
    const suggested = s.contacts.filter((c) => c.status === "suggested");
    expect(suggested.map((c) => [c.emails[0], c.source, c.projectIds]).sort()).toEqual([
      ["a.hoffmann@notar-hoffmann.de", "mail", [s.doraduza[1].id]],
      ["bestellung@vermessungsbedarf.example.de", "mail", []],
      ["oezdemir.familie@web.example.de", "mail", []],
      ["petersen@stadtplanung-petersen.example.de", "mail", []],
      ["service@geotech-service.example.de", "mail", []],
    ]);
    expect(s.contacts.some((c) => (c.emails as string[]).some((e) => e.startsWith("newsletter@")))).toBe(false);
    const director = real.filter((m) => m.mailboxId === "mb-martin");
    expect(director.map((m) => [(m as { share?: { projectId: string; by: string } }).share])).toEqual([[{ projectId: s.doraduza[0].id, by: "u-martin", at: expect.any(String) }]]);
  });

  // generated in late May, its history spans 1 May, Ascension and Whit Monday; on Christmas Day
  // and on Whit Monday itself nobody is clocked in today either
  it.each([
    ["late May", new Date(2026, 4, 29, 10)],
    ["Whit Monday", new Date(2026, 4, 25, 10)],
    ["Christmas Day", new Date(2026, 11, 25, 10)],
  ])("clocks nobody in on the company's public holidays (%s)", (_when, now) => {
    const built = buildStandard(now);
    const region = regionOf(built);
    const iso = (t: string) => new Date(t).toLocaleDateString("sv-SE");
    const worked = new Set(built.work.map((w) => iso(w.start as string)));
    expect(region).not.toBeNull();
    expect(worked.size).toBeGreaterThan(20);
    expect([...worked].filter((d) => holidayOn(d, region))).toEqual([]);
    expect(built.activities.filter((a) => holidayOn(iso(a.start as string), region)).map((a) => a.id)).toEqual([]);
  });

  it("gives the same history twice on one day", () => {
    const history = (x: typeof s) => [x.work.filter((w) => w.id.startsWith("work-h-")), x.activities.filter((a) => a.id.startsWith("act-h-"))];
    const again = seed("standard", "de");
    expect(history(again)).toEqual(history(s));
    expect(history(s)[1].length).toBeGreaterThan(100);
    expect((s.timeNotices as any[])[0].text).toBe("In Outlook gelöscht: 26-018 Gebäudeeinmessung Kirchplatz 4");
  });
});
