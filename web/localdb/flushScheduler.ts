// When a binding of the sync queue flushes: at once when asked (the binding itself, the window's
// "online" event, a change just queued), and again by itself after a flush that stopped on a
// transient failure (no usable answer), after a wait that doubles from a few seconds up to a few
// minutes and starts over after a flush that gets through. It flushes only while it is running
// and the browser is online, and never starts a flush while its own one runs: a request made
// meanwhile is kept and served when that flush has got through.
import { backoffWait } from '@/core/backoff';
import { windowTimers, type Timers } from './timers';

export interface RetryPolicy {
  firstWaitMs: number;
  maxWaitMs: number;
}

export const SYNC_RETRY: RetryPolicy = { firstWaitMs: 5_000, maxWaitMs: 5 * 60_000 };

/** What the schedule needs to know of a flush: how many operations it left pending. */
export interface FlushOutcome {
  pending: number;
}

export interface FlushSchedulerDeps {
  /** One flush; resolves with what it did (asked for while one runs, the one after it). */
  flush: () => Promise<FlushOutcome>;
  isOnline: () => boolean;
  timers?: Timers;
  policy?: RetryPolicy;
  /** A flush that failed outright (it is retried like one that stopped). */
  onError?: (error: unknown) => void;
}

export type FlushScheduler = ReturnType<typeof createFlushScheduler>;

export function createFlushScheduler(deps: FlushSchedulerDeps) {
  const timers = deps.timers ?? windowTimers;
  const policy = deps.policy ?? SYNC_RETRY;
  let running = true;
  let flushing = false;
  let askedMeanwhile = false;
  let retry: unknown = null;
  /** Flushes in a row that did not get through. */
  let failures = 0;

  function cancelRetry() {
    if (retry !== null) timers.clearTimeout(retry);
    retry = null;
  }

  function scheduleRetry() {
    cancelRetry();
    failures += 1;
    const wait = backoffWait({ firstMs: policy.firstWaitMs, factor: 2, maxMs: policy.maxWaitMs }, failures);
    retry = timers.setTimeout(() => {
      retry = null;
      request();
    }, wait);
  }

  async function flushOnce() {
    let gotThrough = false;
    try {
      gotThrough = (await deps.flush()).pending === 0;
    } catch (error) {
      deps.onError?.(error);
    }
    flushing = false;
    if (!running) return;
    if (!gotThrough) {
      // The retry covers what was asked for meanwhile: those changes queue behind the one held up.
      askedMeanwhile = false;
      scheduleRetry();
      return;
    }
    failures = 0;
    if (askedMeanwhile) {
      askedMeanwhile = false;
      request();
    }
  }

  /** Flushes now when running and online; while a flush runs, once more after it got through. */
  function request(): void {
    if (!running || !deps.isOnline()) return;
    if (flushing) {
      askedMeanwhile = true;
      return;
    }
    cancelRetry();
    flushing = true;
    void flushOnce();
  }

  /** Ends the schedule for good; a flush that runs is left to finish. */
  function stop(): void {
    running = false;
    cancelRetry();
  }

  return { request, stop };
}
