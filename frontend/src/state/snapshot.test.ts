import { describe, expect, it } from "vitest";

import { knownChange, PIECE_BYTES, readJournal, readSnapshot, slicer, snapshotBytes, snapshotChunks, snapshotPieces } from "./snapshot";

const meta = { mode: "real" as const, known: ["k1"], seq: 12, digest: { v: 1, "um|mb": 3 } };

describe("snapshot text", () => {
  it("a long section starts a new line after 1,000,000 characters and reads back whole", async () => {
    const mails = Array.from({ length: 3000 }, (_, i) => ({ id: `m${i}`, body: "ü".repeat(500) }));
    const text = (await snapshotChunks({ version: 3, tasks: [{ id: "t" }], mails }, meta)).join("");
    const lines = text.split("\n");
    expect(lines).toHaveLength(3);
    expect(lines.slice(1).every((l) => l.startsWith('{"k":"mails","v":['))).toBe(true);
    expect(lines[1].length).toBeLessThan(1_000_000 + 200 * 520);
    const back = readSnapshot([new TextEncoder().encode(text)])!;
    expect(back.envelope).toMatchObject({ format: 1, mode: "real", seq: 12, known: ["k1"], digest: meta.digest });
    expect(back.envelope.state.mails).toEqual(mails);
  });

  it("a short list of big records goes a record per turn and reads back whole", async () => {
    const mails = Array.from({ length: 12 }, (_, i) => ({ id: `m${i}`, body: `Zeile ${i}\n`.repeat(40_000), gone: undefined, at: new Date(i * 1000) }));
    const state = { version: 3, mails, bodies: mails.map((m) => m.body), none: [], holes: [1, undefined, () => 2] };
    let turns = 0;
    const text = (await snapshotChunks(state, meta, () => void turns++)).join("");
    expect(turns).toBeGreaterThanOrEqual(24);
    expect(readSnapshot([new TextEncoder().encode(text)])!.envelope.state).toEqual(JSON.parse(JSON.stringify(state)));
  });

  it("the text made with the page's turn after every step equals the text made at once, unread sections included", async () => {
    const state = {
      version: 3,
      tasks: Array.from({ length: 150 }, (_, i) => ({ id: `t${i}`, title: `Aufgabe ${i}` })),
      mails: Array.from({ length: 900 }, (_, i) => ({ id: `m${i}`, body: "ü".repeat(1500) })),
      work: Array.from({ length: 600 }, (_, i) => ({ id: `w${i}`, from: i })),
    };
    const stored = (await snapshotChunks(state, meta)).join("");
    // read back from bytes: the sections stay unread and go out as their lines
    const loaded = readSnapshot([new TextEncoder().encode(stored)])!.envelope.state;
    const turns: number[] = [];
    const yielding = slicer(0);
    const counted = () => (turns.push(1), yielding());
    for (const s of [state, loaded]) {
      const whole = (await snapshotChunks(s, { ...meta, savedAt: "t" })).join("");
      turns.length = 0;
      expect((await snapshotChunks(s, { ...meta, savedAt: "t" }, counted)).join("")).toBe(whole);
      // one turn at least for every line of a section, read or not
      expect(turns.length).toBeGreaterThanOrEqual(whole.split("\n").length - 1 + 2);
    }
    expect(stored.split("\n")).toHaveLength(4);
  });

  // the window's engine takes a line with a character past Latin-1 at two bytes a character: where
  // they are rare, a line is read with them as escapes (an unread one is also written so)
  it.each([
    ["Gebäude – Nord", true],
    ["🎉 fertig", true],
    ["Ā\u2028", true],
    ["Grüße", false],
    ["測量".repeat(400), false],
  ])("a section with %j reads back as it was, escaped: %s", async (text, escaped) => {
    const mails = Array.from({ length: 600 }, (_, i) => ({ id: `m${i}`, subject: i === 7 ? text : `Betreff ${i}` }));
    const state = { version: 3, tasks: [{ id: "t", title: text }], mails };
    const stored = (await snapshotChunks(state, meta)).join("");
    const again = (await snapshotChunks(readSnapshot([new TextEncoder().encode(stored)])!.envelope.state, meta)).join("");
    const line = again.split("\n")[1];
    expect([...line].some((c) => c.charCodeAt(0) > 0xff)).toBe(!escaped && text !== "Grüße");
    expect(line === stored.split("\n")[1]).toBe(!escaped);
    const back = readSnapshot([new TextEncoder().encode(again)])!.envelope.state;
    expect({ ...back, mails: back.mails }).toEqual(state);
  });

  // the desktop's save: the text encoded as it is made; the lines of a section not read since the
  // load go out as the bytes they were loaded as
  // the browser's: the same bytes handed out a piece at a time as they are made
  it.each([
    ["read", 0],
    ["not read", 0],
    ["read", 10_000_000],
    ["not read", 10_000_000],
    ["read", "pieces"],
    ["not read", "pieces"],
  ] as const)("the snapshot as bytes, its sections %s, %s bytes foreseen, is the text's own", async (sections, hint) => {
    const mails = Array.from({ length: 900 }, (_, i) => ({ id: `m${i}`, subject: i === 7 ? "Gebäude – Nord 🎉" : `Betreff ${i}`, body: "ü".repeat(1500) }));
    const state = { version: 3, tasks: [{ id: "t", title: "Grüße" }], mails };
    const at = { ...meta, savedAt: "t" };
    const stored = new TextEncoder().encode((await snapshotChunks(state, at)).join(""));
    const from = sections === "read" ? state : readSnapshot([stored])!.envelope.state;
    let bytes: Uint8Array;
    if (hint === "pieces") {
      const got: Uint8Array[] = [];
      await snapshotPieces(from, at, () => undefined, (p) => got.push(p));
      expect(got.length).toBeGreaterThan(2);
      expect(got.every((p) => p.length <= PIECE_BYTES && p.byteLength === p.buffer.byteLength)).toBe(true);
      bytes = new Uint8Array(await new Blob(got).arrayBuffer());
    } else bytes = await snapshotBytes(from, at, () => undefined, hint);
    const text = new TextDecoder().decode(bytes);
    expect(text.split("\n")).toHaveLength(3);
    expect(text === new TextDecoder().decode(stored)).toBe(true);
  });

  it("a line that is not UTF-8 reads with replacement characters as before", () => {
    const head = new TextEncoder().encode('{"format":1,"mode":"demo","state":{"version":3,"notes":"');
    const bytes = Uint8Array.from([...head, 0x61, 0xe2, 0x80, 0x22, 0x7d, 0x7d]);
    expect(readSnapshot([bytes])!.envelope.state.notes).toBe("a\ufffd");
  });

  it("section lines without an envelope are unreadable", async () => {
    expect(readSnapshot('{"k":"mails","v":[]}')).toBeNull();
    expect(readSnapshot('{"v":3}')).toBeNull();
  });
});

describe("journal", () => {
  it("numbers go on above every readable line, those after the damage included", () => {
    const r = readJournal(['{"seq":3}', "", '{"seq":4,"patches":[]}', "{kaputt", '{"seq":40}', '{"seq":"x"}'], 3);
    expect(r.entries.map((e) => e.seq)).toEqual([4]);
    expect(r).toMatchObject({ maxSeq: 40, damaged: true });
    expect(readJournal(['{"seq":4}', '{"seq":5}'], 3)).toMatchObject({ maxSeq: 5, damaged: false });
  });

  it("the native side's note on a journal it set aside ends the replay and names the file", () => {
    const r = readJournal(['{"seq":1}', '{"journalBeschaedigt":"state.journal.unlesbar-7"}'], 0);
    expect(r).toMatchObject({ maxSeq: 1, damaged: true, setAside: "state.journal.unlesbar-7" });
    expect(r.entries.map((e) => e.seq)).toEqual([1]);
    expect(readJournal(["{kaputt"], 0).setAside).toBeUndefined();
  });

  it.each([
    [["a", "b", "c", "d"], ["a", "b", "c", "d", "e"], { knownAdd: ["e"] }],
    [["a", "b", "c", "d"], ["a", "b", "c"], { knownDel: ["d"] }],
    [["a"], ["b", "c"], { known: ["b", "c"] }],
    [["a"], ["a"], null],
  ])("known %j → %j", (before, after, want) => {
    expect(knownChange(before, after)).toEqual(want);
  });
});
