// A meeting asked for from outside the calendar (the contact page): the calendar takes it when it
// shows and opens the new entry at the first free slot of everyone.
import { createStore } from "../../frame/primitives/store";
import { navigate } from "../../frame/route";

export interface MeetingRequest {
  attendeeIds?: string[];
  external?: { name: string; email: string }[];
  projectId?: string | null;
}
export const meetingRequests = createStore<MeetingRequest | null>(null);

export function requestMeeting(r: MeetingRequest): void {
  meetingRequests.set({ ...r });
  navigate({ scope: "personal", projectId: null, tab: "calendar", item: null });
}
