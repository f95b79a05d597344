// The tour's part of the frame: its texts, the dialog, the offer card, the clip for the welcome
// page and the test mode's screens.
import { registerScreens } from "../frame/screens";
import { registerDialog, registerSlots } from "../frame/slots";
import { registerTexts } from "../frame/texts/texte";
import { de, en } from "./texts";

registerTexts(de, en);
registerDialog("tour", () => import("./TourDialog"));
registerSlots({ tourOffer: () => import("./OfferCard"), tourMedia: () => import("./TourMedia") });
registerScreens(() => import("./e2e_screens"));
