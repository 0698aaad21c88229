// Ids of queued operations: their text order is the order the operations were made in.

const COUNTER_WIDTH = 4;
const COUNTER_LIMIT = 16 ** COUNTER_WIDTH;

/**
 * Maker of operation ids: decimal milliseconds, a hyphen, then hexadecimal digits. The digits
 * start with a fixed-width counter of the ids made in that millisecond, so ids sort as text in
 * the order they were made, also within one millisecond; random digits follow so that two pages
 * writing in the same millisecond do not collide. The millisecond never goes back within a page.
 */
export function createIdMaker(now: () => number = Date.now, random: () => number = Math.random) {
  let lastMs = 0;
  let counter = 0;
  return function newId(): string {
    let ms = Math.max(Math.floor(now()), lastMs);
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
    return `${ms}-${counter.toString(16).padStart(COUNTER_WIDTH, '0')}${tail}`;
  };
}
