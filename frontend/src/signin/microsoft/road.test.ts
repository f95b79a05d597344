import { beforeEach, describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../../test/memoryStorage";

installMemoryStorage();
const { applyLanguage, registerTexts } = await import("../../frame/texts/texte");
const texts = await import("./texts");
registerTexts(texts.de, texts.en);
const { classifySignInError, consentTenant, enterAccount, openRoad, remembered, firstPage, CONSENT_KEY, IT_KEY } = await import("./road");
const { mailToIt, guideText, guideDocument, registrationScript, mailboxCommands, psQuote, MAILTO_MAX } = await import("./guide");
const { splitPaste, isGuid, isTenant } = await import("./ConnectPage");
const { emptyState, store } = await import("../../state/store");
const { firstSync, roadStatus } = await import("./road");
const { firstRunOf } = await import("../firstrun");
const { localKv } = await import("../../sync/graph/mailbox");
const { parkQueue, unparkQueue } = await import("../../sync/engine/parked");

describe("sign-in errors", () => {
  it.each([
    ["admin_consent_required: the tenant wants approval", "consent"],
    ["AADSTS65001: The user or administrator has not consented", "consent"],
    ["invalid_grant AADSTS90094 admin approval", "consent"],
    ["AADSTS90095", "consent"],
    ["consent_declined: no", "declined"],
    ["access_denied AADSTS65004", "declined"],
    ["cancelled: closed the browser", "cancelled"],
    // only the prefix counts
    ["the sign-in was cancelled: maybe", "other"],
    ["network down", "other"],
  ])("%s → %s", (message, kind) => expect(classifySignInError(message)).toBe(kind));
});

describe("the approval link's tenant", () => {
  it.each([
    [{ pending: "t-pending", looked: "t-looked", email: "a@firma.de" }, "t-pending"],
    [{ looked: "t-looked", email: "a@firma.de" }, "t-looked"],
    [{ email: "Anna@Firma.de " }, "firma.de"],
    [{ email: "anna@gmail.com" }, "organizations"],
    [{ email: "anna@t-online.de" }, "organizations"],
    [{ email: "anna@outlook.co.uk" }, "organizations"],
    [{ email: "" }, "organizations"],
    [{ email: "not an address" }, "organizations"],
  ])("%j → %s", (o, want) => expect(consentTenant(o)).toBe(want));
});

describe("remembered requests", () => {
  beforeEach(() => localStorage.clear());
  it("the consent request leads to the consent page, an IT request to the connection page", () => {
    expect(firstPage()).toBeNull();
    remembered.setIt({ to: "it@firma.de", at: "x" });
    expect(firstPage()).toBe("connect");
    remembered.setConsent({ email: "a@firma.de", at: "x" });
    expect(firstPage()).toBe("consent");
    remembered.clear();
    expect([localStorage.getItem(CONSENT_KEY), localStorage.getItem(IT_KEY)]).toEqual([null, null]);
  });
  it("a damaged entry counts as none", () => {
    localStorage.setItem(CONSENT_KEY, "{nope");
    expect(firstPage()).toBeNull();
  });
});

describe("entering an account", () => {
  const account = { name: "Anna", email: "Anna@Firma.test", tenantId: "t1", userId: "u-anna", scopes: [] };
  function deps(o: { switchOver?: boolean; keptAt?: number | null; restore?: boolean; back?: unknown } = {}) {
    return {
      parking: {
        keepBeforeReset: vi.fn(async () => "vorher-1"),
        keptFor: vi.fn(async () => o.keptAt ?? null),
        restoreKept: vi.fn(async () => true),
        forget: vi.fn(async () => 0),
      },
      decideSwitch: vi.fn(async () => o.switchOver ?? false),
      decideRestore: vi.fn(async () => o.restore ?? false),
      settleSwitch: vi.fn(async (): Promise<any> => o.back ?? null),
      reload: vi.fn(),
      start: vi.fn(async () => undefined),
      kv: localKv(),
    };
  }
  const signedInAs = (email: string) => {
    const s = emptyState();
    s.me = "p1";
    s.signedIn = true;
    s.people.push({ id: "p1", name: "X", email });
    store.startReal(s);
  };

  it("the same account starts on its own state", async () => {
    signedInAs("anna@firma.test");
    const d = deps();
    expect(await enterAccount(account, d)).toBe("started");
    expect([d.decideSwitch.mock.calls.length, d.parking.keepBeforeReset.mock.calls.length]).toEqual([0, 0]);
    expect(store.getState().me).toBe("p1");
  });

  it("another account asks first; staying keeps everything and tells the sign-in", async () => {
    signedInAs("ben@firma.test");
    // Ben's unsent change counts although no engine runs yet (a start that asks first)
    localStorage.setItem("tolvenar-graph:queue", JSON.stringify([{ id: "op-1", key: "task.patch:t1" }]));
    const d = deps({ switchOver: false });
    expect(await enterAccount(account, d)).toBe("stayed");
    expect(d.decideSwitch).toHaveBeenCalledWith({ from: "ben@firma.test", to: "anna@firma.test", pending: 1 });
    localStorage.removeItem("tolvenar-graph:queue");
    expect(d.settleSwitch).toHaveBeenCalledWith(false);
    expect(d.parking.keepBeforeReset).not.toHaveBeenCalled();
    expect(store.getState().me).toBe("p1");
    // the sign-in had no previous account to give back: nothing runs under Anna's sign-in
    expect(d.start).not.toHaveBeenCalled();
    const ben = { ...account, email: "ben@firma.test", userId: "u-ben" };
    const back = deps({ switchOver: false, back: ben });
    expect(await enterAccount(account, back)).toBe("stayed");
    expect(back.start).toHaveBeenCalledWith(ben);
  });

  it("switching parks the previous account's data and queue and starts fresh", async () => {
    signedInAs("ben@firma.test");
    localStorage.setItem("tolvenar-graph:queue", JSON.stringify([{ id: "op-1" }]));
    const d = deps({ switchOver: true });
    expect(await enterAccount(account, d)).toBe("started");
    expect(d.parking.keepBeforeReset).toHaveBeenCalledWith("Kontowechsel", "ben@firma.test");
    // Ben's unsent changes wait for Ben, never going out under Anna's sign-in
    expect(localStorage.getItem("tolvenar-graph:queue")).toBeNull();
    const index = JSON.parse(localStorage.getItem("tolvenar-graph:queue:parked")!);
    expect(index).toMatchObject([{ account: "ben@firma.test", email: "ben@firma.test", count: 1 }]);
    expect(index[0].key.startsWith("queue:parked:ben@firma.test:")).toBe(true);
    expect(JSON.parse(localStorage.getItem(`tolvenar-graph:${index[0].key}`)!)).toEqual([{ id: "op-1" }]);
    expect([store.getMode(), store.getState().me, store.getState().signedIn]).toEqual(["real", "", false]);
    expect(d.start).toHaveBeenCalledWith(account);
  });

  it("parks of one account, in the old form and the new, all come back oldest first; another account's stay", async () => {
    localStorage.clear();
    const kv = localKv();
    const op = (id: string) => ({ id, key: `task.patch:${id}` });
    // parked before the index: one list under the account
    localStorage.setItem("tolvenar-graph:parked:ben@firma.test", JSON.stringify([op("op-0")]));
    for (const [who, id, at] of [["ben@firma.test", "op-1", 1000], ["cleo@firma.test", "op-c", 1500], ["ben@firma.test", "op-2", 1000]] as const) {
      localStorage.setItem("tolvenar-graph:queue", JSON.stringify([op(id)]));
      await parkQueue(kv, who, false, null, at);
    }
    // two parks in the same millisecond keep two entries
    const index = JSON.parse(localStorage.getItem("tolvenar-graph:queue:parked")!) as any[];
    expect(new Set(index.map((e) => e.key)).size).toBe(3);
    localStorage.setItem("tolvenar-graph:queue", JSON.stringify([op("op-now")]));
    await unparkQueue(kv, "Ben@Firma.test");
    expect((JSON.parse(localStorage.getItem("tolvenar-graph:queue")!) as any[]).map((o) => o.id)).toEqual(["op-0", "op-1", "op-2", "op-now"]);
    expect(localStorage.getItem("tolvenar-graph:parked:ben@firma.test")).toBeNull();
    const left = JSON.parse(localStorage.getItem("tolvenar-graph:queue:parked")!) as any[];
    expect(left.map((e) => e.email)).toEqual(["cleo@firma.test"]);
    expect(Object.keys(localStorage).filter((k) => k.startsWith("tolvenar-graph:queue:parked:ben"))).toEqual([]);
    // signing out with wipe removes the account's parked queues, the old form too
    localStorage.setItem("tolvenar-graph:parked:cleo@firma.test", JSON.stringify([op("op-d")]));
    await parkQueue(kv, "cleo@firma.test", true);
    expect(Object.keys(localStorage).filter((k) => k.includes("parked:cleo"))).toEqual([]);
  });

  it("parked data of this account comes back when asked for, else a fresh start", async () => {
    store.startDemo();
    const restore = deps({ keptAt: 1_767_225_600, restore: true });
    expect(await enterAccount(account, restore)).toBe("restored");
    expect(restore.decideRestore).toHaveBeenCalledWith({ email: "anna@firma.test", at: "2026-01-01T00:00:00.000Z", pending: 0 });
    expect(restore.parking.restoreKept).toHaveBeenCalledWith("anna@firma.test");
    expect(restore.reload).toHaveBeenCalled();
    expect(restore.start).not.toHaveBeenCalled();
    const fresh = deps({ keptAt: 1_767_225_600, restore: false });
    expect(await enterAccount(account, fresh)).toBe("started");
    expect(fresh.parking.restoreKept).not.toHaveBeenCalled();
  });

  it("a page opening on another account's state asks without holding up the start, and runs nothing before the answer", async () => {
    signedInAs("ben@firma.test");
    const d = deps({ switchOver: false });
    // the start goes on while the question waits for its answer
    let answer: (v: boolean) => void = () => undefined;
    d.decideSwitch.mockImplementation(() => new Promise<boolean>((r) => (answer = r)));
    await openRoad({ account } as never, d);
    await vi.waitFor(() => expect(d.decideSwitch).toHaveBeenCalledWith({ from: "ben@firma.test", to: "anna@firma.test", pending: 0 }));
    expect(d.start).not.toHaveBeenCalled();
    answer(false);
    await vi.waitFor(() => expect(d.settleSwitch).toHaveBeenCalledWith(false));
    expect(d.start).not.toHaveBeenCalled();
    signedInAs("anna@firma.test");
    const same = deps();
    await openRoad({ account } as never, same);
    expect([same.decideSwitch.mock.calls.length, same.start.mock.calls.length]).toEqual([0, 1]);
  });

  // the state keeps the person's mail address, the account its sign-in name: the id they share decides
  it.each<[string, string, string, boolean]>([
    ["the same person under another address", "ada.lovelace@firma.test", "u-ada", false],
    ["another person under the same address", "ada@firma.test", "u-other", true],
  ])("%s", async (_what, stateMail, stateId, asks) => {
    const ada = { name: "Ada", email: "ada@firma.test", tenantId: "t1", userId: "u-ada", scopes: [] };
    for (const enter of [(d: ReturnType<typeof deps>) => enterAccount(ada, d), (d: ReturnType<typeof deps>) => openRoad({ account: ada } as never, d)]) {
      const s = emptyState();
      s.me = "p1";
      s.signedIn = true;
      s.people.push({ id: "p1", name: "Ada", email: stateMail, graph: { id: stateId } });
      store.startReal(s);
      const d = deps({ switchOver: false });
      await enter(d);
      await vi.waitFor(() => expect(d.decideSwitch.mock.calls.length + d.start.mock.calls.length).toBeGreaterThan(0));
      expect([d.decideSwitch.mock.calls.length, d.start.mock.calls.length]).toEqual(asks ? [1, 0] : [0, 1]);
      expect(store.getState().me).toBe("p1");
    }
  });

  it("a local workspace is parked before the first sign-in", async () => {
    const s = emptyState();
    s.me = "u-local";
    s.signedIn = true;
    store.startLocal(s);
    const d = deps();
    await enterAccount(account, d);
    expect(d.parking.keepBeforeReset).toHaveBeenCalledWith("vor Anmeldung", null);
    expect(d.decideSwitch).not.toHaveBeenCalled();
  });
});

describe("the guide for IT", () => {
  const g = { company: "Firma", name: "Anna Berg", email: "anna@firma.test", tenant: "firma.test", link: "https://login.example/adminconsent?client_id=1", registered: true, lang: "de" as const, date: "1.1.2026" };

  it("the mail holds the whole guide while it fits, with CR LF line breaks", () => {
    const m = mailToIt("it@firma.test", g);
    expect(m.full).toBe(true);
    expect(m.url.length).toBeLessThanOrEqual(MAILTO_MAX);
    expect(decodeURIComponent(m.url.split("body=")[1])).toBe(guideText(g).replace(/\n/g, "\r\n"));
  });

  it("a guide longer than a mail link allows becomes a short text with the link", () => {
    const m = mailToIt("it@firma.test", { ...g, registered: false });
    expect(m.full).toBe(false);
    expect(m.url.length).toBeLessThanOrEqual(MAILTO_MAX);
    expect(decodeURIComponent(m.url)).toContain(g.link);
  });

  it.each<[string, string, string | null]>([
    ["plain addresses", "info@firma.test", "Add-MailboxPermission -Identity 'info@firma.test' -User 'anna@firma.test' -AccessRights FullAccess -InheritanceType All"],
    ["a quote in the mailbox address", "info'; Remove-Mailbox x; '@firma.test", null],
    ["no mailbox", "", null],
  ])("the company mailbox's commands: %s", (_n, box, line) => {
    const cmds = mailboxCommands({ ...g, sharedMailbox: box });
    expect(cmds?.[1] ?? null).toBe(line);
    if (line) {
      expect(cmds![2]).toBe("Add-RecipientPermission -Identity 'info@firma.test' -Trustee 'anna@firma.test' -AccessRights SendAs -Confirm:$false");
      // shown broken between parameters with a backtick, each line within 88 characters: the
      // lines joined as PowerShell reads them give the command again
      const shown = guideText({ ...g, sharedMailbox: box }).split("\n");
      expect(shown.some((l) => l.startsWith("Add-MailboxPermission") && l.endsWith(" `"))).toBe(true);
      expect(Math.max(...shown.filter((l) => l.includes("-") && !l.startsWith("- ")).map((l) => l.length))).toBeLessThanOrEqual(88);
      expect(shown.join("\n").replace(/ `\n\s*/g, " ")).toContain(line);
      expect(guideDocument({ ...g, sharedMailbox: box }).sections.at(-1)!.code!.join("\n").replace(/ `\n\s*/g, " ")).toBe(cmds!.join("\n"));
    } else expect(guideText({ ...g, sharedMailbox: box })).not.toContain("Add-MailboxPermission");
  });

  it.each([
    ["de", "a named tenant", "firma.test", "Anna Berg möchte Tolvenar Doraduza mit Microsoft 365 nutzen (Mandant: firma.test)."],
    ["de", "any work account", "organizations", "Anna Berg möchte Tolvenar Doraduza mit Microsoft 365 nutzen. Die App"],
    ["en", "common", "common", "Anna Berg would like to use Tolvenar Doraduza with Microsoft 365. The app"],
  ] as const)("the intro (%s) with %s", async (lang, _n, tenant, starts) => {
    await applyLanguage(lang);
    const intro = guideDocument({ ...g, tenant }).intro;
    expect(intro.slice(0, starts.length)).toBe(starts);
    expect(guideText({ ...g, tenant, company: "" }).split("\n")[0]).not.toMatch(/organizations|common/);
  });

  it("a PowerShell literal doubles its quotes", () => expect(psQuote("O'Brien")).toBe("'O''Brien'"));

  it("fields of the mail link are encoded", () => {
    const m = mailToIt("it@firma.test?cc=x@evil.test", g);
    expect(m.url.startsWith("mailto:it%40firma.test%3Fcc%3Dx%40evil.test?subject=")).toBe(true);
  });

  it("the script's lines stay within 88 characters and name the Graph service", () => {
    const script = registrationScript();
    expect(Math.max(...script.split("\n").map((l) => l.length))).toBeLessThanOrEqual(88);
    expect(script).toContain("00000003-0000-0000-c000-000000000000");
    expect(script).toContain("'Tolvenar Doraduza'");
  });
});

describe("the registration form", () => {
  it("pasted text with two GUIDs fills client id and tenant", () => {
    expect(splitPaste("Client-ID: 11111111-2222-3333-4444-555555555555\nMandant: aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee")).toEqual({ clientId: "11111111-2222-3333-4444-555555555555", tenantId: "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee" });
    expect(splitPaste("11111111-2222-3333-4444-555555555555")).toBeNull();
  });
  it.each([
    ["11111111-2222-3333-4444-555555555555", true, true],
    ["firma.de", false, true],
    ["firma", false, false],
    ["1111-2222", false, false],
  ])("%s: client id %s, tenant %s", (v, guid, tenant) => {
    expect(isGuid(v)).toBe(guid);
    expect(isTenant(v)).toBe(tenant);
  });
});

describe("the first pull", () => {
  const account = { name: "Anna Berg", email: "anna@firma.test", tenantId: "t-firma", userId: "u-anna", scopes: [] };
  const wait = { maxMs: 40, pollMs: 5 };
  beforeEach(() => {
    store.startReal(emptyState());
    roadStatus.set((s) => ({ ...s, page: "connecting", error: null }));
  });

  it("a pull still running after the wait goes on to the first run instead of failing the sign-in", async () => {
    await firstSync(account, { syncNow: () => new Promise<never>(() => undefined), status: () => ({ error: null }) as never }, wait);
    expect(roadStatus.get()).toMatchObject({ page: null, error: null });
    const s = store.getState();
    expect([s.signedIn, s.people.find((p) => p.id === s.me)?.graph?.id]).toEqual([true, "u-anna"]);
    expect(firstRunOf(s)).toBeTruthy();
  });

  it("a pull that ended without knowing me is an error", async () => {
    await firstSync(account, { syncNow: async () => ({ ok: false, stopped: "offline" as const }), status: () => ({ error: "Abgleich mit Microsoft 365 abgebrochen" }) as never }, wait);
    expect(roadStatus.get().error).toBe("Abgleich mit Microsoft 365 abgebrochen");
    expect(store.getState().signedIn).toBeFalsy();
  });
});
