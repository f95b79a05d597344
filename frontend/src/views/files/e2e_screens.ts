// The files screens of the test mode's screen tour.
import type { Screen } from "../../frame/screens";

export const SCREENS: Record<string, Screen> = {};
