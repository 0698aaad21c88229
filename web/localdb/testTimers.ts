// A hand-moved clock for the sync schedule's tests: timers fire only when the test moves time.
import type { Timers } from './timers';

interface Pending {
  id: number;
  at: number;
  run: () => void;
}

export function manualTimers() {
  let now = 0;
  let nextId = 1;
  let pending: Pending[] = [];
  const timers: Timers = {
    setTimeout(run, ms) {
      const timer = { id: nextId++, at: now + ms, run };
      pending.push(timer);
      return timer.id;
    },
    clearTimeout(handle) {
      pending = pending.filter((timer) => timer.id !== handle);
    },
  };
  return {
    timers,
    get now() {
      return now;
    },
    /** Waits still set, each as its delay from now. */
    waits: () => pending.map((timer) => timer.at - now).sort((a, b) => a - b),
    /** Moves time forward, firing every timer that falls due, in order. */
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = pending.filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
        if (!due) break;
        pending = pending.filter((timer) => timer !== due);
        now = due.at;
        due.run();
      }
      now = end;
    },
  };
}
