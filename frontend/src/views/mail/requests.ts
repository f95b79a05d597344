// Requests from outside the mail view (a new mail from elsewhere, a search): the view takes them
// when it shows.
import { createStore } from "../../frame/primitives/store";
import type { ComposeStart } from "./Composer";

export interface MailRequest {
  compose?: ComposeStart | null;
  search?: string;
}
export const mailRequests = createStore<MailRequest | null>(null);
export const requestMail = (r: MailRequest) => mailRequests.set({ ...r });
