// Timers as a dependency, so that waits run on a hand-moved clock in tests (`testTimers.ts`).

import { systemClock, type Timeouts } from '@/core/clock';

export type Timers = Timeouts;

/** The window's own timers. */
export const windowTimers: Timers = systemClock;
