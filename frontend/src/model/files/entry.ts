// The start-up's entry points into the file layer, loaded when the start reaches them.
import { registerEntries } from "../../frame/entries";

registerEntries({
  startFileSync: () => import("./index").then((m) => m.startFileSync()),
  flushFileSync: () => import("./index").then(async (m) => void (await m.fileLayer()?.settled())),
});
