// The start-up's entry into the local interface, loaded when the start reaches it.
import { registerEntries } from "../frame/entries";
import { registerScreens } from "../frame/screens";

registerEntries({
  startLocalApi: async () => {
    const { platform } = await import("../frame/platform");
    if (platform.caps.mobile) return;
    const [{ startApiBridge }, { mountPromptArea }] = await Promise.all([import("./bridge"), import("./Prompts")]);
    await startApiBridge(mountPromptArea);
  },
});

registerScreens(() => import("./e2e_screens"));
