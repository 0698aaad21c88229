// Ids of queued operations: their text order is the order the operations were made in.

const COUNTER_WIDTH = 4;
const COUNTER_LIMIT = 16 ** COUNTER_WIDTH;

/**
 * Digits of the millisecond in an id: every time a clock can read (up to the year 275760, 16
 * digits) in one width, so that ids sort by time as text whatever the year, also one of a
 * machine whose clock reads 2000 before it is set.
 */
export const MS_WIDTH = 16;
const LATEST_MS = 8.64e15;

/** The millisecond as an id writes it: in its fixed width, never below 0. */
function msText(ms: number): string {
  return String(Math.min(Math.max(0, ms), LATEST_MS)).padStart(MS_WIDTH, '0');
}

/**
 * An id of the older form (the millisecond in as many digits as it had) in the fixed width, the
 * rest of it unchanged; an id of the fixed form, or of no known form, as it is. Ids converted so
 * sort by their millisecond, then as before.
 */
export function fixedWidthId(id: string): string {
  const match = /^(\d+)-/.exec(id);
  if (!match || match[1].length === MS_WIDTH || match[1].length > MS_WIDTH) return id;
  return `${msText(Number(match[1]))}${id.slice(match[1].length)}`;
}

/** Millisecond and counter an id of this form starts with; null for a text of any other form. */
function partsOf(id: string): { ms: number; counter: number } | null {
  const match = /^(\d+)-([0-9a-f]{4})?/.exec(id);
  if (!match) return null;
  // An id with the millisecond but not the counter counts as the millisecond's last, so that the
  // next id moves on to the next millisecond and still sorts after it.
  return { ms: Number(match[1]), counter: match[2] === undefined ? COUNTER_LIMIT - 1 : parseInt(match[2], 16) };
}

/**
 * Maker of operation ids: decimal milliseconds in a fixed width, a hyphen, then hexadecimal digits. The digits
 * start with a fixed-width counter of the ids made in that millisecond, so ids sort as text in
 * the order they were made, also within one millisecond; random digits follow so that two pages
 * writing in the same millisecond do not collide. The millisecond never goes back within a page,
 * and `startAfter` carries that across pages and page loads: given the queue's last id, read in
 * the transaction that queues the next operation, the next id sorts after it even when the clock
 * has been set back since it was made.
 */
export function createIdMaker(now: () => number = Date.now, random: () => number = Math.random) {
  let lastMs = 0;
  let counter = 0;
  function newId(): string {
    const read = Math.floor(now());
    // A clock before 1970 (or one that reads nothing) counts as 1970: ids still sort after the last.
    let ms = Math.min(Math.max(Number.isFinite(read) ? read : 0, lastMs, 0), LATEST_MS);
    if (ms === lastMs) {
      counter += 1;
      if (counter >= COUNTER_LIMIT) {
        ms += 1;
        counter = 0;
      }
    } else {
      counter = 0;
    }
    lastMs = ms;
    const randomDigits = random().toString(16).split('.')[1] ?? '';
    const tail = (randomDigits + '00000000').slice(0, 8);
    return `${msText(ms)}-${counter.toString(16).padStart(COUNTER_WIDTH, '0')}${tail}`;
  }
  /** Makes every later id sort after `id` (an id made earlier, here or by an earlier page). */
  function startAfter(id: string | null): void {
    const parts = id === null ? null : partsOf(id);
    if (!parts || parts.ms < lastMs || (parts.ms === lastMs && parts.counter <= counter)) return;
    lastMs = parts.ms;
    counter = parts.counter;
  }
  return Object.assign(newId, { startAfter });
}

export type IdMaker = ReturnType<typeof createIdMaker>;
