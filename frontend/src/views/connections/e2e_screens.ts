// The connections screen of the test mode's screen tour: a connection just made, its token shown.
import { invoke } from "../../frame/bridge";
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";

export const SCREENS: Record<string, Screen> = {
  connections: {
    open: () =>
      void invoke("api_client_create", { name: "Claude Desktop", scopes: ["read", "write"], confirm: "delete" }).then((created) => openDialog({ type: "connections", created })),
    wait: "[data-testid=conn-token]",
  },
};
