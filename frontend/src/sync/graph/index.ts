// The Graph client and the pull: the HTTP client with tokens, retries and time-outs; request
// functions for reads, lists, deltas and batches; ids derived from Graph ids; path encoding;
// capabilities; and the pull that reads Microsoft 365 into one snapshot. Uses the frame only.
export * from "./http";
export * from "./requests";
export * from "./ids";
export * from "./capabilities";
export * from "./docs";
export * from "./mailbox";
export * from "./storage";
export * from "./pull";
export { bootGraph, graphSetup, graphTransport, isLoopbackHttpUrl, mockTokenSource, testServerOf } from "./boot";
export * from "./mailview";
export * from "./driveitems";
