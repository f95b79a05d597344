// What the notices above the project list say of the main storage.
import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { mainPlace, wholeOneDrive } from "./Notices";

const withMain = (doraduzaStorage: unknown): AppState => ({ ...emptyState(), setup: { id: "setup", doraduzaStorage } }) as AppState;
const od = (path: string) => ({ kind: "onedrive", site: "", library: "Dokumente", path, url: "https://firma-my.sharepoint.com/personal/anna/Documents" });

describe("the main storage's notices", () => {
  it.each<[string, unknown, boolean]>([
    ["a OneDrive's root", od(""), true],
    ["a OneDrive's root written with a slash", od("/"), true],
    ["a folder in a OneDrive", od("Projekte"), false],
    ["a SharePoint library's root", { ...od(""), kind: "sharepoint" }, false],
    ["a folder on disk", { kind: "network", site: "", library: "", path: "", url: "/home/anna/Projekte" }, false],
    ["no main storage", undefined, false],
  ])("%s is a whole OneDrive: %s", (_n, storage, want) => expect(wholeOneDrive(withMain(storage))).toBe(want));

  it.each<[unknown, string]>([
    [{ kind: "network", site: "", library: "", path: "", url: "/home/anna/Projekte/" }, "/home/anna/Projekte"],
    [{ kind: "network", site: "", library: "", path: "Laufend/2026", url: "\\\\nas\\daten" }, "\\\\nas\\daten\\Laufend\\2026"],
    [od("Projekte/Laufend"), "OneDrive – Dokumente › Projekte › Laufend"],
  ])("the place of %j reads %j", (storage, want) => expect(mainPlace(withMain(storage))).toBe(want));
});
