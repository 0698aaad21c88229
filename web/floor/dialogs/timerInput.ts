// The minutes entry of the timer dialog: typed text, quick choices and keypad presses all pass
// through the same cleaning, and a confirmation needs a positive number.

/** Digits and the first "." only, no leading zeros before a digit, at most 6 characters. */
export function sanitizeMinutes(text: string): string {
  let out = text.replace(/[^\d.]/g, '');
  out = out.replace(/^0+(?=\d)/, '');
  const dot = out.indexOf('.');
  if (dot >= 0) out = out.slice(0, dot + 1) + out.slice(dot + 1).replace(/\./g, '');
  return out.slice(0, 6);
}

/** The text read as a number; 0 when it is not one. */
export function minutesOf(text: string): number {
  if (text.trim() === '') return 0;
  const n = Number(text);
  return Number.isNaN(n) ? 0 : n;
}

export type TimerKey = '1' | '2' | '3' | '4' | '5' | '6' | '7' | '8' | '9' | '00' | '0' | '.';
export const KEYPAD_KEYS: readonly TimerKey[] = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '00', '0', '.'];

export interface MinutesEntry {
  text: string;
  /** Marks the quick choice equal to it. */
  chosen: number;
}

export const entryOpened = (defaultMinutes: number): MinutesEntry => ({ text: String(defaultMinutes), chosen: defaultMinutes });
export function entryTyped(raw: string): MinutesEntry {
  const text = sanitizeMinutes(raw);
  return { text, chosen: minutesOf(text) };
}
export const entryQuick = (minutes: number): MinutesEntry => ({ text: String(minutes), chosen: minutes });
export const entryKey = (entry: MinutesEntry, key: string): MinutesEntry => entryTyped(entry.text + key);
export const entryBackspace = (entry: MinutesEntry): MinutesEntry => entryTyped(entry.text.slice(0, -1));
export const entryCleared = (): MinutesEntry => ({ text: '', chosen: 0 });

export interface TimerPayload {
  mode: string;
  minutes: number;
  chargeMode: 'duration';
  method: 'from-open-time' | 'from-class-start';
}

/** The confirm payload, or null when the text is not a positive finite number. */
export function timerPayload(mode: string, text: string): TimerPayload | null {
  if (text.trim() === '') return null;
  const minutes = Number(text);
  if (!Number.isFinite(minutes) || minutes <= 0) return null;
  return { mode, minutes, chargeMode: 'duration', method: mode === 'table' ? 'from-open-time' : 'from-class-start' };
}
