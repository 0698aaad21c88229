import { describe, expect, it } from 'vitest';
import { createFlushScheduler, SYNC_RETRY } from './flushScheduler';
import type { FlushResult } from './syncQueue';
import { manualTimers } from './testTimers';

const through: FlushResult = { synced: 1, failed: 0, pending: 0 };
const stopped: FlushResult = { synced: 0, failed: 0, pending: 2 };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * A scheduler over a fake flush that answers from `answers` in turn (the last one repeats); a
 * flush can be held open to see what happens meanwhile.
 */
function rig(answers: (FlushResult | Error)[], options: { online?: boolean } = {}) {
  const clock = manualTimers();
  let online = options.online ?? true;
  let calls = 0;
  let active = 0;
  let mostAtOnce = 0;
  let hold: Promise<void> | null = null;
  const errors: unknown[] = [];
  const scheduler = createFlushScheduler({
    flush: async () => {
      const answer = answers[Math.min(calls, answers.length - 1)];
      calls += 1;
      active += 1;
      mostAtOnce = Math.max(mostAtOnce, active);
      try {
        if (hold) await hold;
        if (answer instanceof Error) throw answer;
        return answer;
      } finally {
        active -= 1;
      }
    },
    isOnline: () => online,
    timers: clock.timers,
    onError: (error) => errors.push(error),
  });
  return {
    scheduler,
    clock,
    errors,
    calls: () => calls,
    mostAtOnce: () => mostAtOnce,
    setOnline: (value: boolean) => (online = value),
    /** Holds every flush that starts from now until the returned release is called. */
    holdFlushes() {
      let release!: () => void;
      hold = new Promise<void>((r) => (release = r));
      return () => {
        hold = null;
        release();
      };
    },
  };
}

/** Lets the pending flush end, then moves the clock by `ms`. */
async function after(r: ReturnType<typeof rig>, ms: number) {
  await settle();
  r.clock.advance(ms);
  await settle();
}

describe('the retry schedule', () => {
  it('retries a flush that stopped after 5 s, doubling the wait up to 5 minutes', async () => {
    const r = rig([stopped]);
    r.scheduler.request();
    await settle();
    const waits: number[] = [];
    for (let i = 0; i < 9; i += 1) {
      const [wait] = r.clock.waits();
      waits.push(wait);
      await after(r, wait - 1);
      expect(r.calls()).toBe(i + 1); // not a millisecond early
      await after(r, 1);
      expect(r.calls()).toBe(i + 2);
    }
    expect(waits).toEqual([5_000, 10_000, 20_000, 40_000, 80_000, 160_000, 300_000, 300_000, 300_000]);
    expect(SYNC_RETRY).toEqual({ firstWaitMs: 5_000, maxWaitMs: 300_000 });
  });

  it('starts the wait over after a flush that gets through', async () => {
    const r = rig([stopped, stopped, stopped, through, stopped]);
    r.scheduler.request();
    await after(r, 5_000);
    await after(r, 10_000);
    await after(r, 20_000); // the fourth flush gets through
    expect(r.calls()).toBe(4);
    expect(r.clock.waits()).toEqual([]);
    r.scheduler.request(); // and the fifth stops again
    await settle();
    expect(r.clock.waits()).toEqual([5_000]);
  });

  it('retries a flush that failed outright, and reports its error', async () => {
    const failure = new Error('IndexedDB closed');
    const r = rig([failure, through]);
    r.scheduler.request();
    await after(r, 5_000);
    expect(r.calls()).toBe(2);
    expect(r.errors).toEqual([failure]);
    expect(r.clock.waits()).toEqual([]);
  });

  it('flushes at once when asked while a retry waits, and keeps one wait only', async () => {
    const r = rig([stopped]);
    r.scheduler.request();
    await settle();
    r.clock.advance(2_000);
    r.scheduler.request(); // an "online" event or a new change
    await settle();
    expect(r.calls()).toBe(2);
    expect(r.clock.waits()).toEqual([10_000]);
  });
});

describe('when it flushes', () => {
  it('does nothing while offline; a retry that falls due offline waits for the next request', async () => {
    const r = rig([stopped, through], { online: false });
    r.scheduler.request();
    await settle();
    expect(r.calls()).toBe(0);
    r.setOnline(true);
    r.scheduler.request();
    await settle();
    expect(r.clock.waits()).toEqual([5_000]);
    r.setOnline(false);
    await after(r, 5_000);
    expect(r.calls()).toBe(1);
    expect(r.clock.waits()).toEqual([]);
    r.setOnline(true);
    r.scheduler.request(); // the window's "online" event
    await settle();
    expect(r.calls()).toBe(2);
  });

  it('stops for good: no retry after stop, not even from a flush that ends later', async () => {
    const r = rig([stopped]);
    r.scheduler.request();
    await settle();
    r.scheduler.stop();
    expect(r.clock.waits()).toEqual([]);
    await after(r, 600_000);
    r.scheduler.request();
    await settle();
    expect(r.calls()).toBe(1);

    const held = rig([stopped]);
    const release = held.holdFlushes();
    held.scheduler.request();
    held.scheduler.stop();
    release();
    await after(held, 600_000);
    expect(held.calls()).toBe(1);
    expect(held.clock.waits()).toEqual([]);
  });

  it('never runs two flushes at once; requests made meanwhile get one more flush after it got through', async () => {
    const r = rig([through]);
    const release = r.holdFlushes();
    r.scheduler.request();
    r.scheduler.request();
    r.scheduler.request();
    await settle();
    expect(r.calls()).toBe(1);
    release();
    await settle();
    await settle();
    expect(r.calls()).toBe(2);
    expect(r.mostAtOnce()).toBe(1);
  });

  it('leaves requests made during a flush that stopped to the retry', async () => {
    const r = rig([stopped, through]);
    const release = r.holdFlushes();
    r.scheduler.request();
    r.scheduler.request();
    release();
    await settle();
    await settle();
    expect(r.calls()).toBe(1);
    expect(r.clock.waits()).toEqual([5_000]);
    await after(r, 5_000);
    expect(r.calls()).toBe(2);
    expect(r.mostAtOnce()).toBe(1);
  });
});
