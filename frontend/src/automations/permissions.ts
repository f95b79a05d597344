// What an automation may do: granted permissions with their scopes, and network grants by host.
export interface Need {
  permission: string;
  // places a file operation touches: "personal/…", "company/…", "project/…"
  places?: string[];
}

const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+/g, "/").replace(/\/$/, "").toLowerCase();
const PERMISSION = /^(\*|[a-z]+(\.[a-z*]+)*)$/;

export function validGrant(entry: string): boolean {
  if (entry.startsWith("net:")) return entry.slice(4).split(",").every((h) => h.trim() !== "");
  const [perm, scopes, ...rest] = entry.split(":");
  return rest.length === 0 && PERMISSION.test(perm) && (scopes === undefined || scopes.split(",").every((s) => s.trim() !== ""));
}

// Whether one granted entry covers a call's need.
export function covers(entry: string, need: Need): boolean {
  if (entry.startsWith("net:")) return false;
  const [perm, scopeText] = entry.split(":");
  const named = perm === "*" || perm === need.permission || (perm.endsWith(".*") && need.permission.startsWith(perm.slice(0, -1)));
  if (!named) return false;
  if (scopeText === undefined) return true;
  const scopes = scopeText.split(",").map((s) => norm(s.trim()));
  const places = (need.places ?? []).map(norm);
  return places.length > 0 && places.some((p) => scopes.some((s) => p === s || p.startsWith(`${s}/`)));
}

// No list: everything; else one entry must cover the need.
export const granted = (permissions: string[] | undefined, need: Need): boolean => !permissions || permissions.some((e) => covers(e, need));

// Network access: http or https without credentials, to a granted host (and port).
export function netAllowed(permissions: string[] | undefined, address: string): boolean {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    return false;
  }
  if ((u.protocol !== "https:" && u.protocol !== "http:") || u.username || u.password) return false;
  const scheme = u.protocol.slice(0, -1);
  const port = u.port || (scheme === "https" ? "443" : "80");
  const host = u.hostname.toLowerCase();
  for (const entry of permissions ?? []) {
    if (!entry.startsWith("net:")) continue;
    for (const raw of entry.slice(4).split(",")) {
      const m = /^(?:(https?):\/\/)?([^/:]+)(?::(\d+))?\/?$/.exec(raw.trim().toLowerCase());
      if (!m) continue;
      const s = m[1] ?? "https";
      const p = m[3] ?? (s === "https" ? "443" : "80");
      const h = m[2];
      const hostOk = h.startsWith("*.") ? host.endsWith(h.slice(1)) && host !== h.slice(2) : host === h;
      if (hostOk && s === scheme && p === port) return true;
    }
  }
  return false;
}
