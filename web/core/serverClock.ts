// Server clock: the local clock plus an offset learnt from the socket's "PONG" and "welcome"
// messages. One offset per page load; it outlives every socket client.

let offset = 0;

const NUMBER_TEXT = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

/** The furthest moment from 1970 that a Date holds (±100,000,000 days), in milliseconds. */
const DATE_LIMIT_MS = 8.64e15;

function fromCount(count: number): number | null {
  // Below 10^11 the count is seconds (a ten-digit Unix time); from there on milliseconds.
  const ms = count < 1e11 ? count * 1000 : count;
  // Beyond what a Date holds the clock would read "Invalid Date" from then on: no moment.
  return Math.abs(ms) <= DATE_LIMIT_MS ? ms : null;
}

/** "YYYY-MM-DD HH:MM:SS" read as local time; null when the text is not such a moment. */
export function parseLocalDateTime(text: string): number | null {
  const m = LOCAL_DATE_TIME.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number);
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return null;
  const date = new Date(year, month - 1, day, hour, minute, second, 0);
  // new Date() rolls 31 April over to 1 May; such a text names no moment.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  // Years 0-99 are mapped to 1900-1999 by the constructor.
  if (year < 100) date.setFullYear(year);
  return date.getTime();
}

/** Milliseconds since the epoch named by a server time, or null when it names none. */
export function parseServerTime(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? fromCount(value) : null;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '') return null;
  if (NUMBER_TEXT.test(text)) {
    const count = Number(text);
    return Number.isFinite(count) ? fromCount(count) : null;
  }
  if (LOCAL_DATE_TIME.test(text)) return parseLocalDateTime(text);
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? null : parsed;
}

/** Sets the offset from a server time; a value that names no time changes nothing. */
export function updateServerTimeOffset(time: unknown): void {
  const serverTimestamp = parseServerTime(time);
  if (serverTimestamp === null) return;
  offset = serverTimestamp - Date.now();
  console.info('[Socket] updated server time offset', { serverTimestamp, serverTimeOffset: offset });
}

/** The current offset in milliseconds (server minus local). */
export function serverTimeOffset(): number {
  return offset;
}

/** Local clock plus the offset learnt from the socket's "PONG" and "welcome". */
export function serverNow(): number {
  return Date.now() + offset;
}

/** Back to a fresh page load's offset; for tests. */
export function resetServerTimeOffset(): void {
  offset = 0;
}
