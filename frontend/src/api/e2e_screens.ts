// The prompts of the test mode's screen tour: a pairing request, and two confirmations waiting;
// each again with a client's longest texts (a 4 MiB title, an 81-letter name, an automation's
// long code), and the toasts of a run's 2,000-character error and a client's long name.
import type { Screen } from "../frame/screens";
import { dismissToast, holdToasts, toast, uiStore } from "../frame/ui";
import { translate as t } from "../frame/texts/texte";
import { askApproval, askConfirmation, closePairPrompt, promptQueue, showPairPrompt } from "./prompts";
import "../automations/texts";

const writer = { id: "c-screen", name: "Claude Desktop", scopes: ["read", "write"], confirm: "all" as const };
const PAIR_ID = 9001;

// the prompts go before the next screen: they stand over every view, not in a dialog
const close = () => {
  closePairPrompt(PAIR_ID);
  for (const p of promptQueue.get()) if (p.kind !== "pair") p.answer(false, false);
};
const LONG_NAME = "Automatisierungswerkzeug-für-die-Baustellendokumentation-Version-2026-mit-Zusatz";
const LONG_CODE = `export const manifest = { name: "Aufräumen", trigger: { manual: "project" }, permissions: ["tasks.read", "tasks.write"] };
// ${"Diese Zeile ist sehr lang und läuft weit über den Rand des Kastens hinaus. ".repeat(40)}
export default async function (event, tn) {
${Array.from({ length: 80 }, (_, i) => `  await tn.task_update({ taskId: "t${i}", title: "Geprüft ${i}" });`).join("\n")}
}`;

export const SCREENS: Record<string, Screen> = {
  "api-pair": {
    open: () => (promptQueue.set([]), showPairPrompt({ id: PAIR_ID, name: "Claude Desktop", scopes: ["read", "write"] })),
    wait: ".api-prompts .dialog",
    close,
  },
  "api-confirm": {
    open: () => {
      promptQueue.set([]);
      void askConfirmation({ client: writer, title: "", detail: "Dach prüfen", destructive: true });
      void askConfirmation({ client: writer, title: "", detail: "Gerüst", destructive: false });
    },
    wait: ".api-prompts .api-more",
    close,
  },
  "api-confirm-long": {
    open: () => {
      promptQueue.set([]);
      void askConfirmation({ client: { ...writer, name: LONG_NAME }, title: "", detail: "A".repeat(4_194_000), destructive: false, via: LONG_NAME });
    },
    wait: ".api-prompts .api-detail",
    close,
  },
  "api-pair-long": {
    open: () => (promptQueue.set([]), showPairPrompt({ id: PAIR_ID, name: `${LONG_NAME}X`, scopes: ["read", "write"] })),
    wait: ".api-prompts .dialog",
    close,
  },
  "api-approve": {
    open: () => {
      promptQueue.set([]);
      void askApproval({ client: writer, name: "Aufräumen", code: LONG_CODE, body: t("automations.permissions", { rights: "tasks.read, tasks.write" }) });
    },
    wait: ".api-prompts .confirm-code",
    close,
  },
  "toasts-long": {
    open: () => {
      holdToasts(true);
      toast(t("automations.failedToast", { name: "Aufräumen", error: `Error: ${"E".repeat(2000)}` }), { label: t("automations.show"), run: () => undefined }, null, "error");
      toast(`${LONG_NAME}: ${"Aufgabe umbenannt ".repeat(30)}`, { label: t("api.undo"), run: () => undefined });
      toast("W".repeat(2000));
    },
    wait: ".toasts .toast-error",
    apart: ".toast, .titlebar",
    close: () => {
      for (const x of uiStore.get().toasts) dismissToast(x.id);
      holdToasts(false);
    },
  },
};
