// The setup area: joining a company's setup and the steward's proposals (dialogs, texts, test screens).
import { registerScreens } from "../../frame/screens";
import { registerDialog } from "../../frame/slots";
import { registerTexts } from "../../frame/texts/texte";
import { de, en } from "./texts";

registerTexts(de, en);
registerDialog("setup-join", () => import("./join/JoinDialog"));
registerDialog("setup-proposals", () => import("./proposals/ProposalsDialog"));
registerScreens(() => import("./e2e_screens"));
