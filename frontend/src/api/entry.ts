// The start-up's entry into the local interface, loaded when the start reaches it.
import { registerEntries } from "../frame/entries";

registerEntries({
  startLocalApi: async () => {
    const { platform } = await import("../frame/platform");
    if (platform.caps.mobile) return;
    const [{ startApiBridge }, { mountPromptArea }] = await Promise.all([import("./bridge"), import("./Prompts")]);
    await startApiBridge(mountPromptArea);
  },
});
