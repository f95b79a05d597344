// An error with an HTTP meaning, and the JSON answer every handler sends.
export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly details?: string[],
  ) {
    super(message);
  }
}

export interface Reply {
  status: number;
  contentType?: string;
  body: string;
}

export const jsonReply = (status: number, value: unknown): Reply => ({ status, contentType: "application/json", body: JSON.stringify(value) });
export const emptyReply = (status: number): Reply => ({ status, body: "" });
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));
