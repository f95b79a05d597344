// The licence list: a JSON asset beside the page, written when the application is built, fetched once.
export interface LicencePackage {
  n: string;
  v: string;
  l: string;
  s: string;
  t: number[];
  r?: string;
  src?: string;
}
export interface LicenceList {
  fingerprint: string;
  packages: LicencePackage[];
  texts: string[];
}

export const LICENCE_ASSET = "/licenses.json";

let loading: Promise<LicenceList> | null = null;
export function loadLicences(fetcher: typeof fetch = fetch): Promise<LicenceList> {
  loading ??= fetcher(LICENCE_ASSET)
    .then((r) => {
      if (!r.ok) throw new Error(`HTTP ${r.status}`);
      return r.json() as Promise<LicenceList>;
    })
    .then((l) => {
      if (!Array.isArray(l?.packages) || !Array.isArray(l?.texts)) throw new Error("Lizenzliste unlesbar");
      return l;
    });
  // a failed fetch may be tried again
  loading.catch(() => (loading = null));
  return loading;
}

export function filterLicences(list: LicencePackage[], query: string): LicencePackage[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  return list.filter((p) => p.n.toLowerCase().includes(q) || p.l.toLowerCase().includes(q));
}

// Only web addresses open from the list.
export const webAddress = (u: string | undefined): string | null => (u && /^https?:\/\/[^\s]+$/i.test(u) ? u : null);
