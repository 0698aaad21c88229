// Reads of the floor that failed, by key, and when each may be tried again. The floor's own
// reads (a billing re-read, a catch-up) are tried again from its one-second interval: the first
// failure on the next tick, then after 2, 4, 8... s, at most a minute, while they keep failing,
// so that a floor of hundreds of tables does not ask a back end that is down every second.
import { backoffWait, type Backoff } from '@/core/backoff';

export const RETRY_WAIT_MAX_MS = 60_000;

/** From the second failure in a row on: 2 s, doubling, at most a minute. */
const FLOOR_RETRY: Backoff = { firstMs: 2000, factor: 2, maxMs: RETRY_WAIT_MAX_MS };

/** Wait before the next try after `failures` failures in a row: the next tick, then 2, 4, 8... s. */
export function retryWait(failures: number): number {
  return failures <= 1 ? 0 : backoffWait(FLOOR_RETRY, failures - 1);
}

/**
 * Failures in a row and when the last one was, by key. A read tried again on the interval asks
 * `waiting` first. A failure in the future of `now` means the clock has gone back since: its
 * wait counts from now.
 */
export function retryBook<K>() {
  const entries = new Map<K, { failures: number; at: number }>();
  return {
    failed(key: K, now: number): void {
      entries.set(key, { failures: (entries.get(key)?.failures ?? 0) + 1, at: now });
    },
    /**
     * A failure in the future of `now`: the clock has gone back since, and its wait counts from
     * now. Asked at every tick, so the wait counts from the move, not from whenever the read
     * next falls due.
     */
    notAfter(key: K, now: number): void {
      const entry = entries.get(key);
      if (entry && entry.at > now) entry.at = now;
    },
    waiting(key: K, now: number): boolean {
      const entry = entries.get(key);
      if (!entry) return false;
      if (entry.at > now) entry.at = now;
      return now < entry.at + retryWait(entry.failures);
    },
    has: (key: K) => entries.has(key),
    forget(key: K): void {
      entries.delete(key);
    },
    keys: () => [...entries.keys()],
    get size() {
      return entries.size;
    },
  };
}

export type RetryBook<K> = ReturnType<typeof retryBook<K>>;
