export function zonedInstant(dateTime: string, zone: string): number;
export function inUtc(v: { dateTime: string; timeZone?: string }): { dateTime: string; timeZone: string };
export function instantText(text: string): string;
export function wallIn(ms: number, zone: string): string;
