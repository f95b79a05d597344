// In the test mode: which screen of this layer is on show (for the real window's screenshots),
// and the screen a seeded state asks for.
import { platform } from "../frame/platform";
import { currentLanguage } from "../frame/texts/texte";
import { getState } from "../state/store";

export function reportShown(what: string): void {
  if (!platform.info.e2e) return;
  void import("../frame/e2e").then((m) => m.reportScreen(`${what} ${currentLanguage()}`));
}

export const askedScreen = (): string | null => (platform.info.e2e && typeof getState().e2eScreen === "string" ? (getState().e2eScreen as string) : null);
