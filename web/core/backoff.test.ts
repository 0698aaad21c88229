import { describe, expect, it } from 'vitest';
import { backoffWait, type Backoff } from './backoff';

const doubling: Backoff = { firstMs: 5_000, factor: 2, maxMs: 300_000 };
const linear: Backoff = { firstMs: 1_200, stepMs: 1_200, maxMs: 9_600 };

describe('backoffWait', () => {
  it.each([
    ['doubling, first failure', doubling, 1, 5_000],
    ['doubling, third failure', doubling, 3, 20_000],
    ['doubling, reaches the cap', doubling, 7, 300_000],
    ['doubling, far past the cap (no overflow)', doubling, 5_000, 300_000],
    ['doubling, no failure yet counts as the first', doubling, 0, 5_000],
    ['linear, first attempt', linear, 1, 1_200],
    ['linear, fifth attempt', linear, 5, 6_000],
    ['linear, past the counted attempts: the last interval', linear, 12, 9_600],
    ['a first wait of 0 stays 0 however often it doubles', { firstMs: 0, factor: 2, maxMs: Infinity }, 2_000, 0],
    ['no cap: 700 ms doubling', { firstMs: 700, factor: 2, maxMs: Infinity }, 4, 5_600],
  ])('%s', (_name, policy, failures, wait) => {
    expect(backoffWait(policy, failures)).toBe(wait);
  });
});
