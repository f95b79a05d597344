// Registers the sign-in starter with the page's start-up; the client module loads on first use.
import { registerEntries } from "../../frame/entries";

registerEntries({
  bootGraph: async () => {
    const setup = await (await import("./boot")).bootGraph();
    // the sign-in layer's road takes the client: sign-in, and the cycle of a signed-in account
    if (setup) await (await import("../../signin/microsoft")).openRoad(setup);
  },
});
