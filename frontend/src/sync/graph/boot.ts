// Starts the Graph client once per page: on the desktop with the native sign-in's base address
// and tokens; in a test run, with the page parameter "graphMock", against the test server.
import { invoke } from "../../frame/bridge";
import { appLog } from "../../frame/log";
import { platform, type AppInfo } from "../../frame/platform";
import { createGraphHttp, type GraphHttp, type TokenSource } from "./http";

export interface MockAccount {
  name: string;
  email: string;
  tenantId: string;
  userId: string;
  scopes: string[];
  directoryRoles?: string[];
}

export interface GraphSetup {
  http: GraphHttp;
  // the client's tokens: a forced one is a fresh sign-in at the test server
  token: TokenSource;
  mode: "native" | "mock";
  mock?: { address: string; user: string | null };
  // the test server's account, once signed in there
  account?: MockAccount | null;
  // a test run's sign-in failure (the page parameter "signInError")
  signInError?: string | null;
}

// "http://127.0.0.1:", "http://localhost:" or "http://[::1]:", a port, then nothing or a path.
export function isLoopbackHttpUrl(url: string): boolean {
  for (const prefix of ["http://127.0.0.1:", "http://localhost:", "http://[::1]:"]) {
    if (!url.startsWith(prefix)) continue;
    return /^\d{1,5}(\/.*)?$/.test(url.slice(prefix.length));
  }
  return false;
}

export interface TestServer {
  mock: string | null;
  user: string | null;
  signInError: string | null;
}

// The test parameters count only in a test run, and the server only at a loopback http address:
// elsewhere links could point the page, and with it the queue's writes, at any server.
export function testServerOf(params: URLSearchParams, info: Pick<AppInfo, "e2e">, log = appLog): TestServer | null {
  const mock = params.get("graphMock");
  const user = params.get("graphUser");
  const signInError = params.get("signInError");
  if (mock === null && user === null && signInError === null) return null;
  const address = mock?.replace(/\/+$/, "") ?? null;
  if (!info.e2e || (address !== null && !isLoopbackHttpUrl(address))) {
    log("warn", "graph", "Testserver-Parameter ignoriert: kein Testlauf oder keine Loopback-Adresse");
    return null;
  }
  return { mock: address, user, signInError };
}

// Tokens from the test server's token endpoint, kept until a forced refresh.
export function mockTokenSource(address: string, user: string | null, doFetch: typeof fetch = fetch): TokenSource & { account(): MockAccount | null } {
  let token: string | null = null;
  let account: MockAccount | null = null;
  const source = async (force: boolean) => {
    if (token && !force) return token;
    const res = await doFetch(`${address}/token`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(user ? { user } : {}),
    });
    const body: any = await res.json().catch(() => ({}));
    if (!res.ok || typeof body.access_token !== "string") throw new Error(`${body.error ?? `HTTP ${res.status}`}: ${body.error_description ?? ""}`.trim());
    token = body.access_token;
    account = body.account ?? null;
    return token!;
  };
  return Object.assign(source, { account: () => account });
}

let current: GraphSetup | null = null;

export const graphSetup = (): GraphSetup | null => current;
export const graphTransport = (): GraphHttp | null => current?.http ?? null;

// The client while it is being made: a sign-in asked meanwhile waits for it.
let booting: Promise<GraphSetup | null> | null = null;
export const graphBooting = (): Promise<GraphSetup | null> | null => booting;

export function bootGraph(params = new URLSearchParams(globalThis.location?.search ?? "")): Promise<GraphSetup | null> {
  if (current) return Promise.resolve(current);
  booting ??= makeGraph(params).finally(() => void (booting = null));
  return booting;
}

async function makeGraph(params: URLSearchParams): Promise<GraphSetup | null> {
  const test = testServerOf(params, platform.info);
  const failing: TokenSource | null = test?.signInError ? async () => Promise.reject(new Error(test.signInError!)) : null;
  if (test?.mock) {
    const source = mockTokenSource(test.mock, test.user);
    const token = failing ?? source;
    current = { http: createGraphHttp({ baseUrl: `${test.mock}/v1.0`, token }), token, mode: "mock", mock: { address: test.mock, user: test.user }, account: null };
    if (!failing) {
      // signing in at the test server stands in for the native sign-in
      try {
        await source(false);
        current.account = source.account();
      } catch (e) {
        appLog("warn", "graph", `Anmeldung am Testserver fehlgeschlagen: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  } else if (platform.kind === "desktop") {
    const config = await invoke<{ graphBaseUrl: string }>("graph_auth_get_config");
    const native: TokenSource = (forceRefresh) => invoke<string>("graph_auth_token", { forceRefresh });
    const token = failing ?? native;
    current = { http: createGraphHttp({ baseUrl: config.graphBaseUrl, token }), token, mode: "native" };
  }
  if (current) current.signInError = test?.signInError ?? null;
  if (current) appLog("info", "graph", `Graph-Client bereit (${current.mode === "mock" ? "Testserver" : "Anmeldung der App"})`);
  return current;
}

// Test seam.
export function resetGraphBoot(): void {
  current = null;
  booting = null;
}
