// The common execution of a catalogue operation for a client: its scope, its input, the
// signed-in user, the company's modules, and the user's confirmation in the app.
import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import { store } from "../state/store";
import { moduleInUse, type ApiContext, type ApiOperation, type Client, type Input } from "./catalogue";
import { ApiError } from "./errors";
import { askApproval, askConfirmation } from "./prompts";
import { validateInput } from "./schema";

export async function runOperation(ctx: ApiContext, op: ApiOperation, input: Input): Promise<unknown> {
  if (op.scope === "write" && !ctx.client.scopes.includes("write")) throw new ApiError(403, t("api.e.readOnly", { name: ctx.client.name }));
  const problems = validateInput(op.input, input);
  if (problems.length) throw new ApiError(400, problems.join("; "), problems);
  const state = ctx.state();
  if (!state.signedIn) throw new ApiError(503, t("api.e.signedOut"));
  if (op.module && !moduleInUse(state, op.module)) throw new ApiError(404, t("api.e.module", { name: op.name }));
  const policy = ctx.client.confirm;
  if (op.scope === "write" && (policy === "all" || (policy === "delete" && op.destructive))) {
    const detail = op.describe?.(state, input) || op.title;
    const yes = await ctx.confirm({ client: ctx.client, title: op.title, detail, destructive: op.destructive });
    if (!yes) throw new ApiError(403, t("api.e.declined"));
  }
  return await op.run(ctx, input);
}

// The context of one request: the workspace's store, its undo and the prompt queue.
export function appContext(client: Client): ApiContext {
  return {
    client,
    state: store.getState,
    mutate: (label, recipe, options) => store.mutate(label, recipe as never, options),
    confirm: askConfirmation,
    approve: askApproval,
    // its Undo takes back this change, whatever was changed after it
    changed: (text) => void toast(`${client.name}: ${text}`, { label: t("api.undo"), run: store.undoThis() }),
    now: () => new Date(),
    mode: () => store.getMode(),
  };
}
