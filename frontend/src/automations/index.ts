// Automations: stored definitions with their manifests, permissions, approvals and triggers,
// and the engine that runs them in the sandboxed interpreter against the operation catalogue.
export { LIMITS, readManifest, runModule, SandboxError } from "./sandbox";
export { describeCron, nextRun, nextRuns, parseCron } from "./cron";
export { BLANK, codeHash, fingerprint, listDefinitions, manifestProblems, saveFromCode, setEnabledOp, type Definition, type Listed } from "./definitions";
export { automationOps, runAutomation, runsOf, undoRun, type Run } from "./engine";
export { granted, netAllowed } from "./permissions";
