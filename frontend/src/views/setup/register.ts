// The setup area: joining a company's setup and the steward's proposals (dialogs, texts, test screens).
import { registerScreens } from "../../frame/screens";
import { registerEntries } from "../../frame/entries";
import { registerDialog } from "../../frame/slots";
import { openDialog } from "../../frame/ui";
import { getState } from "../../state/store";
import { stateSetupView } from "../../sync/docs/company";
import { maySettle } from "./proposals/proposals";
import { registerTexts } from "../../frame/texts/texte";
import { de, en } from "./texts";

registerTexts(de, en);
registerDialog("setup-join", () => import("./join/JoinDialog"));
registerDialog("setup-proposals", () => import("./proposals/ProposalsDialog"));
registerScreens(() => import("./e2e_screens"));
registerEntries({
  setupProposals: () => {
    const s = getState();
    return maySettle(stateSetupView(s), s.people.find((p) => p.id === s.me)) ? () => openDialog({ type: "setup-proposals" }) : null;
  },
});
