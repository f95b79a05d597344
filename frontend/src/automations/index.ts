// Automations: stored definitions with their manifests, permissions, approvals and triggers,
// and the engine that runs them in the sandboxed interpreter against the operation catalogue.
export { LIMITS, readManifest, runModule, SandboxError } from "./sandbox";
