import { describe, expect, it } from "vitest";

import { isLoopbackHttpUrl, testServerOf } from "./boot";

describe("the test server counts only in a test run", () => {
  it.each([
    ["http://127.0.0.1:4000", true],
    ["http://localhost:4000/", true],
    ["http://[::1]:80/x", true],
    ["http://127.0.0.1", false],
    ["http://127.0.0.1:4000@evil.test", false],
    ["http://127.0.0.1:123456", false],
    ["https://127.0.0.1:4000", false],
    ["http://127.0.0.2:4000", false],
    ["//127.0.0.1:4000", false],
    ["127.0.0.1:4000", false],
  ])("%s loopback http: %s", (url, ok) => expect(isLoopbackHttpUrl(url)).toBe(ok));

  it.each<[string, string, boolean, unknown, number]>([
    ["no parameters, nothing", "", true, null, 0],
    ["a test run at a loopback address", "graphMock=http://127.0.0.1:4000/&graphUser=anna@firma.test", true, { mock: "http://127.0.0.1:4000", user: "anna@firma.test", signInError: null }, 0],
    ["outside a test run, one log line", "graphMock=http://127.0.0.1:4000", false, null, 1],
    ["another server, one log line", "graphMock=https://graph.evil.test", true, null, 1],
    ["a scheme-less address stays in the page: refused", "graphMock=//evil.test", true, null, 1],
    ["a sign-in error outside a test run", "signInError=AADSTS65001", false, null, 1],
    ["a sign-in error in a test run", "signInError=AADSTS65001", true, { mock: null, user: null, signInError: "AADSTS65001" }, 0],
  ])("%s", (_n, query, e2e, want, lines) => {
    const logged: string[] = [];
    expect(testServerOf(new URLSearchParams(query), { e2e }, (_l, _a, t) => void logged.push(t))).toEqual(want);
    expect(logged.length).toBe(lines);
  });
});
