// Time as a dependency. Whatever waits or reads the time takes a clock, so that a test moves time
// by hand instead of waiting on it, and every part of the page injects time the same way.

/** One-off timers: enough for what only waits. */
export interface Timeouts {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The time and the timers. */
export interface Clock extends Timeouts {
  /** Epoch milliseconds. */
  now(): number;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/**
 * The window's own clock. Each call goes to the global of that moment, so a test that replaces
 * the globals (fake timers) moves this clock too.
 */
export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/** Resolves once `ms` have passed on the given timers. */
export function sleep(ms: number, timers: Timeouts = systemClock): Promise<void> {
  return new Promise((resolve) => void timers.setTimeout(resolve, ms));
}
