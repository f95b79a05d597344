import { describe, expect, it, vi } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import type { Rec } from "../../state/store";
import { companyChannels, dayHeader, keepChatIndexWarm, messagesIn, defaultReadMark, demoReplies, displayName, findThread, firstWindow, history, isCompact, mentionsIn, mentionsOfMe, parseTeamsLink, projectFiles, readMark, searchHistory, storedAttachment, unread } from "./chat";
import { deleteMessageOp, editMessageOp, forwardMessageOp, linkChannelOp, openChatOp, pinMessageOp, pinnedIn, resendMessageOp, saveAttachmentToProjectOp, sendMessageOp, taskFromMessageOp, titleFromText, toggleReactionOp } from "./ops";
import type { Message } from "./records";

useFixedDate(new Date("2026-03-04T10:00:00"));

const msg = (id: string, channelId: string, authorId: string, at: string, extra: Partial<Message> = {}): Message => ({ id, channelId, authorId, text: `Text ${id}`, at, reactions: [], attachments: [], ...extra });
const people = [
  { id: "u1", name: "Anna Berg" },
  { id: "u2", name: "Ben Wolf" },
  { id: "u3", name: "Benedikt Stein" },
];
const ws = (extra: Record<string, unknown> = {}) =>
  workspace({
    people,
    channels: [
      { id: "c-gen", kind: "channel", name: "General", memberIds: ["u1", "u2"], graph: { id: "19:gen@thread.tacv2", extra: { primary: true, teamId: "g" } } },
      { id: "c-10", kind: "channel", name: "Bau 10", memberIds: ["u1"], graph: { extra: { teamId: "g" } } },
      { id: "c-9", kind: "channel", name: "bau 9", memberIds: ["u2"], projectId: "p-old", graph: { extra: { teamId: "g" } } },
      { id: "c-2", kind: "channel", name: "Bau 2", memberIds: ["u1"], graph: { extra: { teamId: "g" } } },
      { id: "chat-ab", kind: "chat", name: "", memberIds: ["u1", "u2"] },
    ],
    doraduza: [
      { id: "p-old", name: "Alt", archived: true },
      { id: "p1", name: "Neu", archived: false, teamsChannelId: "" },
      { id: "p2", name: "Zwei", archived: false, teamsChannelId: "c-2", graph: { extra: { channelId: "x" } } },
    ],
    buckets: [{ id: "b1", projectId: "p1", name: "Zu erledigen", order: 0 }],
    graph: { teamId: "g" },
    ...extra,
  } as never);

describe("lists and names", () => {
  it("company channels: primary first, then by name with numbers, no archived project's", () => {
    const s = ws().get();
    expect(companyChannels(s).map((c) => displayName(s, c))).toEqual(["Allgemein", "Bau 2", "Bau 10"]);
  });
  it.each([
    ["two-person chat: the other's name", { kind: "chat", name: "", memberIds: ["u1", "u2"] }, "Ben Wolf"],
    ["group chat with a name of its own", { kind: "chat", name: "Bauleitung", memberIds: ["u1", "u2", "u3"] }, "Bauleitung"],
    ["group chat named like a member: the members", { kind: "chat", name: "Ben Wolf", memberIds: ["u1", "u2", "u3"] }, "Ben Wolf, Benedikt Stein"],
    ["meeting chat: its name", { kind: "chat", name: "Jour fixe", memberIds: ["u1", "u2"], graph: { extra: { chatType: "meeting" } } }, "Jour fixe"],
  ])("%s", (_n, c, want) => {
    expect(displayName(ws().get(), { id: "x", ...c } as never)).toBe(want);
  });
});

describe("mentions", () => {
  it("prefers the longest name and needs a non-letter after it", () => {
    const found = mentionsIn("@Benedikt Stein und @Ben, nicht @Bennet", people as Rec[]);
    expect(found.map((m) => m.person.id)).toEqual(["u3", "u2"]);
  });
  it("counts unread mentions of my first or full name", () => {
    const s = ws({ chat: [msg("m1", "c-gen", "u2", "2026-03-04T09:40:00", { text: "Frage an @anna" }), msg("m2", "c-gen", "u2", "2026-03-04T09:41:00", { text: "für alle" })] }).get();
    expect(mentionsOfMe(s, unread(s, "c-gen", "2026-03-04T00:00:00.000Z")).map((m) => m.id)).toEqual(["m1"]);
  });
});

describe("read marks", () => {
  it.each([
    ["Monday 08:00: since Friday", "2026-03-02T08:00:00", "2026-02-27T00:00:00"],
    ["Monday 10:00: since Monday", "2026-03-02T10:00:00", "2026-03-02T00:00:00"],
    ["Sunday: since Friday", "2026-03-01T15:00:00", "2026-02-27T00:00:00"],
    ["Wednesday 09:29: since Tuesday", "2026-03-04T09:29:00", "2026-03-03T00:00:00"],
  ])("%s", (_n, now, want) => {
    expect(defaultReadMark(new Date(now)).getTime()).toBe(new Date(want).getTime());
  });
  it("my own later message moves the mark; unread are others' undeleted later messages", () => {
    const s = ws({
      chat: [
        msg("a", "c-gen", "u2", "2026-03-04T09:00:00.000Z"),
        msg("b", "c-gen", "u1", "2026-03-04T09:05:00.000Z"),
        msg("c", "c-gen", "u2", "2026-03-04T09:06:00.000Z"),
        msg("d", "c-gen", "u2", "2026-03-04T09:07:00.000Z", { deleted: true }),
      ],
    }).get();
    const mark = readMark(s, "c-gen", "2026-03-04T08:00:00.000Z", new Date());
    expect(mark).toBe("2026-03-04T09:05:00.000Z");
    expect(unread(s, "c-gen", mark).map((m) => m.id)).toEqual(["c"]);
  });
  it("a mark and messages written with and without fractions compare as times", () => {
    // as text, "…:00Z" sorts after "…:00.000Z": the read message would count as unread again
    const s = ws({ chat: [msg("a", "c-gen", "u2", "2026-03-04T09:00:00Z"), msg("b", "c-gen", "u2", "2026-03-04T09:00:00.500Z")] }).get();
    expect(unread(s, "c-gen", "2026-03-04T09:00:00.000Z").map((m) => m.id)).toEqual(["b"]);
    expect(unread(s, "c-gen", "2026-03-04T09:00:00.5Z")).toEqual([]);
  });
  it("counts and the history follow each new list of messages once asked on an older one", () => {
    const w = ws({ chat: [msg("a", "c-gen", "u2", "2026-03-04T09:00:00.000Z"), msg("x", "c-10", "u2", "2026-03-04T09:01:00.000Z")] });
    const mark = "2026-03-04T08:00:00.000Z";
    expect(unread(w.get(), "c-gen", mark).map((m) => m.id)).toEqual(["a"]);
    w.run(sendMessageOp, { channelId: "c-gen", text: "von Ben", options: { authorId: "u2" } });
    w.run(sendMessageOp, { channelId: "c-gen", text: "meine" });
    const s = w.get();
    expect(unread(s, "c-gen", mark).map((m) => m.text)).toEqual(["Text a", "von Ben"]);
    expect(readMark(s, "c-gen", mark, new Date()) > mark).toBe(true);
    expect(history(s, "c-gen").map((h) => h.root.text)).toEqual(["Text a", "von Ben", "meine"]);
    expect(unread(s, "c-10", mark).map((m) => m.id)).toEqual(["x"]);
  });
});

describe("the channels' messages grouped while idle", () => {
  const list = (n: number, tag: string) => Object.freeze(Array.from({ length: n }, (_, i) => msg(`${tag}${i}`, ["c-gen", "c-10", "c-gen", "c-x"][i % 4], i % 3 ? "u2" : "u1", `2026-03-04T09:${String(i % 60).padStart(2, "0")}:00${i % 2 ? ".5" : ""}Z`)));
  // what the view reads of each channel, from a list nobody grouped before
  const read = (s: ReturnType<ReturnType<typeof ws>["get"]>) =>
    ["c-gen", "c-10", "c-x", "c-none"].map((c) => [messagesIn(s, c).map((m) => m.id), unread(s, c, "2026-03-04T09:20:00Z").map((m) => m.id), readMark(s, c, "2026-03-04T09:10:00Z", new Date())]);
  it("in slices equal the plain grouping, also for a list replaced while it is grouped", () => {
    vi.useFakeTimers();
    const first = ws({ chat: list(23, "a") }).get();
    const later = ws({ chat: list(17, "b") }).get();
    let current = first;
    const listeners = new Set<() => void>();
    const stop = keepChatIndexWarm({ getState: () => current, subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) }, 3);
    vi.advanceTimersByTime(600);
    current = later;
    for (const l of listeners) l();
    vi.runAllTimers();
    stop();
    vi.useRealTimers();
    expect(read(later)).toEqual(read(ws({ chat: list(17, "b") }).get()));
    expect(read(first)).toEqual(read(ws({ chat: list(23, "a") }).get()));
  });
});

describe("history", () => {
  const list = [
    msg("r1", "c-gen", "u2", "2026-03-04T09:00:00"),
    msg("x1", "c-gen", "u1", "2026-03-04T09:02:00", { parentId: "r1" }),
    msg("r2", "c-gen", "u2", "2026-03-04T09:03:00"),
    msg("r3", "c-gen", "u2", "2026-03-04T09:04:00"),
    msg("r4", "c-gen", "u2", "2026-03-04T09:20:00"),
  ];
  it("roots in time order with their replies; compact after the same author within 5 minutes without replies", () => {
    const h = history(ws({ chat: list }).get(), "c-gen");
    expect(h.map((x) => [x.root.id, x.replies.map((r) => r.id)])).toEqual([["r1", ["x1"]], ["r2", []], ["r3", []], ["r4", []]]);
    expect(h.map((x, i) => isCompact(h[i - 1], x.root))).toEqual([false, false, true, false]);
  });
  it("renders 80 at first, from 20 before the mark", () => {
    expect(firstWindow(200, -1)).toEqual([120, 200]);
    expect(firstWindow(200, 50)).toEqual([30, 110]);
    expect(firstWindow(30, 5)).toEqual([0, 30]);
  });
  it("searches texts, replies and attachment names of undeleted messages", () => {
    const s = ws({ chat: [...list, msg("r5", "c-gen", "u2", "2026-03-04T09:30:00", { attachments: [{ id: "a", name: "Plan.PDF" }] }), msg("r6", "c-gen", "u2", "2026-03-04T09:31:00", { text: "plan", deleted: true })] }).get();
    expect([...searchHistory(s, "c-gen", " plan.pdf ")]).toEqual(["r5"]);
    expect([...searchHistory(s, "c-gen", "text x1")]).toEqual(["r1"]);
  });
  it("day headers: today, yesterday, else weekday and date, the year only for other years", () => {
    const now = new Date();
    expect(["2026-03-04T08:00:00", "2026-03-03T08:00:00", "2026-03-01T08:00:00", "2025-12-30T08:00:00"].map((at) => dayHeader(at, now, "de-DE"))).toEqual(["Heute", "Gestern", "Sonntag, 1. März", "Dienstag, 30. Dezember 2025"]);
  });
});

describe("Teams links", () => {
  it.each([
    ["https://teams.microsoft.com/l/channel/19%3Agen%40thread.tacv2/Allgemein?groupId=g", { thread: "19:gen@thread.tacv2" }],
    ["https://teams.microsoft.com/l/message/19:abc@thread.v2/1700000000000", { thread: "19:abc@thread.v2", message: "1700000000000" }],
    ["https://teams.microsoft.com/l/file/x?objectUrl=https%3A%2F%2Fs.example%2Fa.docx", { file: "https://s.example/a.docx" }],
    ["https://teams.microsoft.com/l/chat/0/0", null],
    ["https://evil.example/l/chat/19:x@thread.v2", null],
    ["https://teams.microsoft.com.evil.example/l/chat/19:x@thread.v2", null],
  ])("%s", (url, want) => {
    expect(parseTeamsLink(url)).toEqual(want);
  });
  it("finds the thread by Graph id or by the local id's form, without case", () => {
    const s = ws().get();
    expect(findThread(s, "19:GEN@thread.tacv2")?.id).toBe("c-gen");
    expect(findThread(s, "19:chat-ab@thread.v2")?.id).toBe("chat-ab");
    expect(findThread(s, "19:chat-ab@thread.tacv2")).toBeUndefined();
  });
});

describe("operations", () => {
  const all = (w: ReturnType<typeof ws>) => w.get().chat as unknown as Message[];
  it("a send needs a known channel and something to send, and logs where it went", () => {
    const w = ws({ company: { id: "co", name: "Berg Bau", teamName: "Berg Team", domain: "", sharedMailboxId: "" } });
    expect(w.run(sendMessageOp, { channelId: "nope", text: "x" }).ok).toBe(false);
    expect(w.run(sendMessageOp, { channelId: "c-gen", text: "   " }).ok).toBe(false);
    w.run(sendMessageOp, { channelId: "c-gen", text: " Hallo " });
    w.run(sendMessageOp, { channelId: "chat-ab", text: "Antwort", options: { parentId: "x" } });
    w.run(sendMessageOp, { channelId: "chat-ab", text: "von Ben", options: { authorId: "u2" } });
    expect(all(w).map((m) => m.text)).toEqual(["Hallo", "Antwort", "von Ben"]);
    expect(w.get().sync.map((e) => [e.direction, e.text])).toEqual([
      ["to-teams", "Nachricht → Berg Team › Allgemein"],
      ["to-teams", "Nachricht → Chat Ben Wolf (Antwort)"],
      ["from-teams", "Ben Wolf in Chat Ben Wolf"],
    ]);
  });

  it("deleting my message with replies keeps a deleted record; without them it goes", () => {
    const w = ws({ chat: [msg("r", "c-gen", "u1", "2026-03-04T09:00:00", { attachments: [{ id: "a", name: "x" }], reactions: [{ emoji: "👍", userIds: ["u2"] }] }), msg("re", "c-gen", "u2", "2026-03-04T09:01:00", { parentId: "r" }), msg("solo", "c-gen", "u1", "2026-03-04T09:02:00"), msg("ben", "c-gen", "u2", "2026-03-04T09:03:00")] });
    expect(w.run(deleteMessageOp, { id: "ben" }).ok).toBe(false);
    w.run(deleteMessageOp, { id: "r" });
    w.run(deleteMessageOp, { id: "solo" });
    expect(all(w).map((m) => [m.id, !!m.deleted, m.text, m.attachments.length, m.reactions.length])).toEqual([["r", true, "", 0, 0], ["re", false, "Text re", 0, 0], ["ben", false, "Text ben", 0, 0]]);
  });

  it("edits only my undeleted message, marks a changed text", () => {
    const w = ws({ chat: [msg("m", "c-gen", "u1", "2026-03-04T09:00:00"), msg("b", "c-gen", "u2", "2026-03-04T09:00:00")] });
    expect(w.run(editMessageOp, { id: "b", text: "x" }).ok).toBe(false);
    expect(w.run(editMessageOp, { id: "m", text: " " }).ok).toBe(false);
    w.run(editMessageOp, { id: "m", text: "Text m" });
    expect(all(w)[0].edited).toBeUndefined();
    w.run(editMessageOp, { id: "m", text: "neu" });
    expect([all(w)[0].text, all(w)[0].edited]).toEqual(["neu", true]);
  });

  it("reacting twice removes my reaction and the empty reaction", () => {
    const w = ws({ chat: [msg("m", "c-gen", "u2", "2026-03-04T09:00:00", { reactions: [{ emoji: "✅", userIds: ["u2"] }] })] });
    w.run(toggleReactionOp, { id: "m", emoji: "👍" });
    w.run(toggleReactionOp, { id: "m", emoji: "✅" });
    expect(all(w)[0].reactions).toEqual([{ emoji: "✅", userIds: ["u2", "u1"] }, { emoji: "👍", userIds: ["u1"] }]);
    w.run(toggleReactionOp, { id: "m", emoji: "👍" });
    expect(all(w)[0].reactions.map((r) => r.emoji)).toEqual(["✅"]);
  });

  it("resend makes a fresh copy with new attachment ids and removes the failed one", () => {
    const w = ws({ chat: [msg("f", "c-gen", "u1", "2026-03-04T08:00:00", { sendError: "503", attachments: [{ id: "a1", name: "x.pdf" }] })] });
    const r = w.run(resendMessageOp, { id: "f" });
    expect(all(w).map((m) => [m.id === r.id, m.sendError, m.attachments[0].id !== "a1", m.at])).toEqual([[true, undefined, true, new Date().toISOString()]]);
  });

  it("pins newest first; forward keeps the first origin and sends a note first", () => {
    const w = ws({ chat: [msg("a", "c-gen", "u2", "2026-03-04T08:00:00"), msg("b", "c-gen", "u2", "2026-03-04T08:01:00", { forwardedFrom: { authorId: "u3", at: "2026-01-01T00:00:00Z", channelId: "c-10" } })] });
    w.run(pinMessageOp, { id: "a", on: true });
    vi.setSystemTime(new Date("2026-03-04T10:05:00"));
    w.run(pinMessageOp, { id: "b", on: true });
    expect(pinnedIn(w.get(), "c-gen").map((m) => m.id)).toEqual(["b", "a"]);
    w.run(forwardMessageOp, { id: "b", channelId: "chat-ab", note: "Schau mal" });
    const sent = all(w).filter((m) => m.channelId === "chat-ab");
    expect(sent.map((m) => [m.text, m.forwardedFrom?.authorId])).toEqual([["Schau mal", undefined], ["Text b", "u3"]]);
  });

  it("a task from a message: first line, cut at 80, notes with the author", () => {
    expect(titleFromText("  Angebot   prüfen \nzweite Zeile")).toBe("Angebot prüfen");
    expect(titleFromText("x".repeat(81))).toBe(`${"x".repeat(77)}…`);
    expect(titleFromText("x".repeat(80))).toBe("x".repeat(80));
    expect(titleFromText("  ")).toBe("Aufgabe aus Teams");
    const w = ws({ chat: [msg("m", "c-gen", "u2", "2026-03-04T08:00:00", { text: "Statik prüfen" })] });
    expect(w.run(taskFromMessageOp, { id: "m", projectId: "p2" }).ok).toBe(false);
    const r = w.run(taskFromMessageOp, { id: "m", projectId: "p1" });
    expect((w.get().tasks as Rec[]).find((t) => t.id === r.id)).toMatchObject({ title: "Statik prüfen", notes: "Ben Wolf in Teams:\nStatik prüfen", bucketId: "b1" });
  });

  it("an attachment filed into a folder gets a free name", () => {
    const w = ws({ files: [{ id: "f0", rootId: "r", parentId: null, name: "plan.pdf", kind: "file" }], chat: [msg("m", "c-gen", "u2", "2026-03-04T08:00:00", { attachments: [{ id: "a", name: "Plan.pdf", size: 3 }] })] });
    w.run(saveAttachmentToProjectOp, { id: "m", attachmentId: "a", target: { rootId: "r", parentId: null } });
    expect((w.get().files as Rec[]).map((f) => f.name)).toEqual(["plan.pdf", "Plan (2).pdf"]);
  });

  it("opening a chat with the same members opens that one", () => {
    const w = ws();
    expect(w.run(openChatOp, { memberIds: ["u2"] })).toMatchObject({ id: "chat-ab", created: false });
    const r = w.run(openChatOp, { memberIds: ["u2", "u3"] });
    expect(r.created).toBe(true);
    expect(w.get().sync.at(-1)?.text).toBe("Chat „Ben Wolf, Benedikt Stein“ angelegt");
  });

  it("linking a channel another project used moves the link", () => {
    const w = ws();
    w.run(linkChannelOp, { projectId: "p1", channelId: "c-2" });
    const p = (id: string) => (w.get().doraduza as Rec[]).find((x) => x.id === id)!;
    expect([p("p1").teamsChannelId, p("p2").teamsChannelId, p("p2").graph.extra.channelId]).toEqual(["c-2", "", "none"]);
    expect((w.get().channels as Rec[]).find((c) => c.id === "c-2")!.projectId).toBe("p1");
  });
});

describe("demo replies", () => {
  it.each([
    ["a mention with a question word", "@Ben kannst du das?", "chat-x", ["u2"], "Klar, mache ich!"],
    ["two mentions answer, a plan", "@Ben @Benedikt Stein der Plan", "c-gen", ["u2", "u3"], "Ich schaue es mir gleich an."],
    ["a question in a two-person chat", "Treffen wir uns Freitag?", "chat-ab", ["u2"], "Passt mir, ist eingetragen."],
    ["a file", "@Ben die Datei liegt im Ordner", "c-gen", ["u2"], "Danke, hab's gefunden 👍"],
    ["no one asked", "Guten Morgen", "c-gen", [], ""],
  ])("%s", (_n, text, channelId, who, reply) => {
    const s = ws({ channels: [...(ws().get().channels as Rec[]), { id: "chat-x", kind: "chat", name: "", memberIds: ["u1", "u2", "u3"] }] }).get();
    const r = demoReplies(s, msg("m", channelId, "u1", "2026-03-04T09:00:00", { text }), () => 1);
    expect(r.map((x) => x.authorId)).toEqual(who);
    if (who.length) expect([r[0].text, r[0].delayMs, r[1]?.delayMs]).toEqual([reply, 5000, who.length > 1 ? 7500 : undefined]);
  });
});

describe("files from project storage", () => {
  const online = { id: "f1", rootId: "r1", kind: "file", name: "Plan.pdf", size: 10, mime: "application/pdf", modifiedAt: "2026-03-02T00:00:00Z", graph: { id: "item-1", webUrl: "https://firma.sharepoint.com/Plan.pdf", extra: { driveId: "drive-1" } } };
  it.each<[string, Rec, Record<string, unknown>]>([
    ["a file in a drive goes as a reference", online, { driveId: "drive-1", itemId: "item-1", url: "https://firma.sharepoint.com/Plan.pdf" }],
    ["a file only on this computer by name and size", { ...online, graph: undefined }, {}],
    ["an address that is not https is no reference", { ...online, graph: { ...online.graph, webUrl: "javascript:alert(1)" } }, {}],
  ])("%s", (_n, f, ref) => {
    expect(storedAttachment(f, "a1")).toEqual({ id: "a1", name: "Plan.pdf", size: 10, mime: "application/pdf", ...ref });
  });

  it("lists the project's files newest first, without folders, trashed or other projects' files", () => {
    const s = workspace({
      fileRoots: [{ id: "r1", kind: "project", projectId: "p1" }, { id: "r2", kind: "project", projectId: "p2" }],
      files: [online, { ...online, id: "f2", name: "Neu.pdf", modifiedAt: "2026-03-03T00:00:00Z" }, { ...online, id: "f3", kind: "folder" }, { ...online, id: "f4", trashedAt: 1 }, { ...online, id: "f5", rootId: "r2" }],
    }).get();
    expect(projectFiles(s, "p1").map((f) => f.id)).toEqual(["f2", "f1"]);
  });
});
