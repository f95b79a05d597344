// The JSON documents kept in Microsoft 365: their three-way merge and overlay, and the project
// document built from the state.
export * from "./merge";
export * from "./project";
