// One file's preview: the kind from its name and first bytes, the kind's module (loaded on first
// use), and the way down when it cannot show the file: "too large" with the way out, else the
// shell's thumbnail, else the file's icon and properties.
import { ExternalLink, File as FileIcon } from "lucide-react";
import { Component, useEffect, useState, type ComponentType, type ReactNode } from "react";
import { platform } from "../frame/platform";
import { appLog, errorText } from "../frame/log";
import { translate as t, currentLocaleTag, useLanguage } from "../frame/texts/texte";
import { NothingToShow, OverBudget, warmDecoder } from "./budget";
import { CAPS, compoundDirectory, kindOf, kindOfName, type Kind } from "./kinds";
import { extOf, readHead, readRange, seenTime, TooLarge, type PreviewFile, type Seen, type Spot } from "./source";
import { formatBytes, type KindProps } from "./kind";
import "./texts";
import "./previews.css";

type Loader = () => Promise<{ default: ComponentType<KindProps> }>;
const MODULES: Partial<Record<Kind | "generated", Loader>> = {
  pdf: () => import("./PdfView"),
  docx: () => import("./DocxView"),
  embedded: () => import("./EmbeddedView"),
  sheet: () => import("./SheetView"),
  csv: () => import("./SheetView"),
  text: () => import("./TextView"),
  markdown: () => import("./TextView"),
  image: () => import("./ImageView"),
  tiff: () => import("./TiffView"),
  mail: () => import("./MailFileView"),
  msg: () => import("./MailFileView"),
  rtf: () => import("./RtfView"),
  drawing: () => import("./DrawingView"),
  track: () => import("./TrackView"),
  survey: () => import("./SurveyView"),
  archive: () => import("./ArchiveView"),
  font: () => import("./FontView"),
  media: () => import("./MediaView"),
  vcard: () => import("./CardView"),
  points: () => import("./PointCloudView"),
  generated: () => import("./GeneratedView"),
};
// A compound file's directory entries read when they lie beyond the head: enough for the streams
// that tell a mail from an office document.
const DIRECTORY = 16 * 1024;
// Kinds whose module reads the whole file: their head comes from that one read.
const READ_WHOLE = new Set<string>(["pdf", "docx", "embedded", "sheet", "mail", "msg", "rtf", "font", "image", "tiff", "drawing", "track", "survey", "vcard"]);
// Kinds whose module reads the whole file and decodes it in a worker.
const WARMED = new Set<string>(["docx", "sheet", "rtf", "track", "drawing", "tiff", "embedded"]);
// Loaded before the body shows it rather than through a suspending component: a suspended
// boundary holds its content back for a while after its fallback, which cost every preview ~300 ms.
const loaded = new Map<string, ComponentType<KindProps>>();
async function moduleOf(kind: Kind | "generated"): Promise<ComponentType<KindProps>> {
  let c = loaded.get(kind);
  if (!c) loaded.set(kind, (c = (await MODULES[kind]!()).default));
  return c;
}

const logged = new Set<string>();
function logOnce(file: PreviewFile, e: unknown) {
  if (logged.has(file.key)) return;
  logged.add(file.key);
  appLog("warn", "vorschau", `${extOf(file.name) || "?"}: ${errorText(e)}`);
}

type State =
  | { phase: "loading" }
  | { phase: "kind"; kind: string; head: Uint8Array; View: ComponentType<KindProps> }
  | { phase: "tooLarge"; reason: string | null }
  | { phase: "none"; failed: boolean };

// A plural's count stays a number: the texts write it themselves.
const localNumbers = (args: Record<string, unknown>) =>
  Object.fromEntries(Object.entries(args).map(([k, v]) => [k, typeof v === "number" && k !== "count" ? v.toLocaleString(currentLocaleTag()) : v]));

// Render faults of a kind module count as "no preview", not as a broken pane.
class Guard extends Component<{ onError: (e: unknown) => void; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(e: unknown) {
    this.props.onError(e);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

// `openWith`: false where the surrounding header has its own "open with" already (quick look).
export function PreviewBody({ file, spot, openInner, openWith = true }: { file: PreviewFile; spot?: Spot; openInner?: (f: PreviewFile) => void; openWith?: boolean }) {
  useLanguage();
  const [state, setState] = useState<State>({ phase: "loading" });
  // loaded again only when the file changed: a re-reported time keeps what is shown
  const [seen, setSeen] = useState<Seen>({ time: file.modifiedAt, n: 0 });
  const next = seenTime(seen, file.modifiedAt);
  if (next !== seen) setSeen(next);
  const ext = extOf(file.name);
  useEffect(() => {
    let live = true;
    setState({ phase: "loading" });
    (async () => {
      if (file.generated) {
        const View = await moduleOf("generated");
        if (live) setState({ phase: "kind", kind: "generated", head: new Uint8Array(), View });
        return;
      }
      const named = kindOfName(file.name, ext);
      // the kind's code and a decode worker load while the file is read
      if (named && MODULES[named]) moduleOf(named).catch(() => undefined);
      if (named && WARMED.has(named)) warmDecoder(named);
      const head = await readHead(file, READ_WHOLE.has(named ?? ""));
      const dir = compoundDirectory(head);
      const kind = kindOf(file.name, ext, head, dir === null ? undefined : await readRange(file, dir, DIRECTORY));
      if (!live) return;
      if (!kind || !MODULES[kind]) return setState({ phase: "none", failed: false });
      const size = file.size ?? file.bytes?.length ?? 0;
      if (size > CAPS[kind]) return setState({ phase: "tooLarge", reason: null });
      const View = await moduleOf(kind);
      if (live) setState({ phase: "kind", kind, head, View });
    })().catch((e) => {
      if (!live) return;
      logOnce(file, e);
      setState({ phase: "none", failed: true });
    });
    return () => {
      live = false;
    };
  }, [file.key, next.n]); // eslint-disable-line react-hooks/exhaustive-deps

  const fail = (e: unknown) => {
    if (e instanceof OverBudget) return setState({ phase: "tooLarge", reason: e.reason ? t(e.reason.key, localNumbers(e.reason.args)) : null });
    if (e instanceof TooLarge) return setState({ phase: "tooLarge", reason: null });
    if (e instanceof NothingToShow) return setState({ phase: "none", failed: false });
    logOnce(file, e);
    setState({ phase: "none", failed: true });
  };

  if (state.phase === "loading") return <div className="pv-status" data-testid="pv-loading">{t("pv.loading")}</div>;
  if (state.phase === "tooLarge")
    return (
      <Fallback file={file} openWith={openWith} data-state="tooLarge">
        <p className="pv-message" data-testid="pv-message">{t("pv.tooLarge")}</p>
        {state.reason && <p className="pv-reason">{state.reason}</p>}
      </Fallback>
    );
  if (state.phase === "none")
    return (
      <Fallback file={file} openWith={openWith} thumbnail>
        {state.failed && <p className="pv-message" data-testid="pv-message">{t("pv.none")}</p>}
      </Fallback>
    );
  const View = state.View;
  return (
    <div className="pv-body" data-kind={state.kind} data-testid="pv-body">
      <Guard key={file.key} onError={fail}>
        <View file={file} head={state.head} ext={ext} kind={state.kind} spot={spot} fail={fail} openInner={openInner} />
      </Guard>
    </div>
  );
}

export function OpenWith({ file }: { file: PreviewFile }) {
  const open = platform.files?.open;
  if (!file.path || !open) return null;
  return (
    <button className="pv-open" onClick={() => void open(file.path!).catch((e: unknown) => appLog("warn", "vorschau", errorText(e)))}>
      <ExternalLink size={16} aria-hidden /> {t("pv.openWith")}
    </button>
  );
}

// The shell's thumbnail when it has one, else the icon; the properties below.
function Fallback({ file, thumbnail = false, openWith, children }: { file: PreviewFile; thumbnail?: boolean; openWith: boolean; children?: ReactNode; "data-state"?: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    const shell = platform.files?.preview?.shellImage;
    if (!thumbnail || !file.path || !shell) return;
    let live = true;
    let made: string | null = null;
    void shell(file.path, 512).then(
      (b: Uint8Array | null) => {
        if (!live || !b) return;
        made = URL.createObjectURL(new Blob([b as BlobPart], { type: "image/png" }));
        setUrl(made);
      },
      () => undefined,
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [file.key, thumbnail]); // eslint-disable-line react-hooks/exhaustive-deps
  const locale = currentLocaleTag();
  return (
    <div className="pv-fallback" data-testid="pv-fallback">
      {url ? <img className="pv-thumb" src={url} alt={file.name} /> : <FileIcon className="pv-icon" size={64} aria-hidden />}
      {children}
      {openWith && <OpenWith file={file} />}
      <dl className="pv-props">
        <dt>{t("pv.kind")}</dt>
        <dd>{extOf(file.name).toUpperCase() || "—"}</dd>
        {file.size !== undefined && (
          <>
            <dt>{t("pv.size")}</dt>
            <dd>{formatBytes(file.size, locale)}</dd>
          </>
        )}
        {file.modifiedAt && (
          <>
            <dt>{t("pv.modified")}</dt>
            <dd>{new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(file.modifiedAt)}</dd>
          </>
        )}
      </dl>
    </div>
  );
}
