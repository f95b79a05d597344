// Registers the sign-in starter with the page's start-up; the client module loads on first use.
import { registerEntries } from "../../frame/entries";

registerEntries({
  bootGraph: async () => {
    await (await import("./boot")).bootGraph();
  },
});
