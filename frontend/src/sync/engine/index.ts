// The outbound synchronisation: the persistent queue of write operations with its merging and
// order, the run of each operation through the executor table and the queue's reaction to the
// result, and the queue's traces in the state. Executors live with their domains.
export * from "./capture";
export * from "./capture-loop";
export * from "./queue";
export * from "./run";
export * from "./state";
export * from "./sync";
