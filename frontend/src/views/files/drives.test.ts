import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../../frame/texts/texte";
import { uiStore } from "../../frame/ui";
import { ejectDrive, removableDrives } from "./commands";
import type { DriveInfo } from "./places";

const stick: DriveInfo = { path: "/media/anna/STICK", label: "STICK", kind: "removable" };
const lastToast = () => uiStore.get().toasts.at(-1)?.text;

describe("ejecting a drive", () => {
  beforeEach(() => uiStore.set({ ...uiStore.get(), toasts: [] }));

  it.each([
    ["de", null, "„STICK“ kann jetzt entfernt werden"],
    ["de", "busy", "„STICK“ wird noch benutzt – Dateien darauf schließen und noch einmal auswerfen"],
    ["en", "busy", "“STICK” is still in use – close its files and eject again"],
    ["de", "Kein Laufwerk.", "„STICK“ nicht ausgeworfen: Kein Laufwerk."],
    ["en", "Not a drive.", "“STICK” wasn’t ejected: Not a drive."],
    ["de", "org.freedesktop.UDisks2.Error.Failed: Error powering off drive /dev/sdb", "„STICK“ nicht ausgeworfen: Hat nicht geklappt."],
    ["en", "Could not connect: No such file or directory", "“STICK” wasn’t ejected: Not found."],
  ])("%s, answered %s: %s", async (lang, error, text) => {
    await applyLanguage(lang as "de" | "en");
    const ok = await ejectDrive(stick, async () => {
      if (error) throw new Error(error);
      return null;
    });
    expect(ok).toBe(!error);
    // the drive's name stands isolated
    expect(lastToast()).toBe(text.replace("STICK", "\u2068STICK\u2069"));
  });

  it("only removable drives take a copy; a drive without label shows its path", () => {
    const list: DriveInfo[] = [{ path: "/", label: "", kind: "fixed" }, stick, { path: "/mnt/nas", label: "NAS", kind: "network" }, { path: "/media/cd", label: "", kind: "optical" }];
    expect(removableDrives(list)).toEqual([stick]);
  });
});
