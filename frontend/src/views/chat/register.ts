// What the chat area puts into the frame at start: its screens for the test mode, and the road of
// a project window's read marks to the main window, whose synchronisation writes them to Teams.
import { appLog } from "../../frame/log";
import { registerScreens } from "../../frame/screens";
import { windowBinding } from "../../frame/route";
import { forwardReadMarks, readMarkFromWindow } from "../../model/chat/readmarks";
import { askMainWindow, remoteCalls } from "../../windows";

registerScreens(() => import("./e2e_screens"));
remoteCalls["chat.readMark"] = readMarkFromWindow;
forwardReadMarks((args) => (windowBinding() ? askMainWindow("chat.readMark", args) : null), (text) => appLog("warn", "chat", text));
