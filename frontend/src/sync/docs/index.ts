// The JSON documents kept in Microsoft 365: their three-way merge and overlay, and the project,
// team, company, personal and time documents built from the state and read back into it.
export * from "./merge";
export * from "./project";
export * from "./company";
export * from "./proposals";
export * from "./team";
export * from "./personal";
export * from "./time";
export * from "./write";
export * from "./roster";
