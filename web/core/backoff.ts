// Growing waits between the tries of something that keeps failing. Each user keeps its own
// numbers: the first wait, how it grows after each further failure (times a factor, plus a
// step), and the cap it never passes.

export interface Backoff {
  /** The wait after the first failure. */
  firstMs: number;
  /** Each further failure multiplies the wait by this (default 1: no doubling). */
  factor?: number;
  /** Each further failure adds this to the wait (default 0). */
  stepMs?: number;
  /** The longest wait. */
  maxMs: number;
}

/** The wait after `failures` failures in a row (1 for the first): first, grown per further failure, capped. */
export function backoffWait(policy: Backoff, failures: number): number {
  const further = Math.max(0, Math.floor(failures) - 1);
  // (a first wait of 0 stays 0 however long it grows: never 0 × Infinity)
  const multiplied = policy.firstMs === 0 ? 0 : policy.firstMs * (policy.factor ?? 1) ** further;
  return Math.min(policy.maxMs, multiplied + (policy.stepMs ?? 0) * further);
}
