// The floor's life: started with its screen, stopped with it. A start loads the floor, ticks
// once, runs the one-second interval and subscribes to the socket's pushes and opens; a stop
// ends all three. A floor started twice keeps one interval and one of each subscription.
import { systemClock, type Clock } from '@/core/clock';
import type { SocketMessage } from '@/core/socketBus';

export const TICK_MS = 1000;

export interface FloorLifeDeps extends Partial<Pick<Clock, 'setInterval' | 'clearInterval'>> {
  subscribe: (handler: (message: SocketMessage) => void) => () => void;
  subscribeOpen?: (handler: () => void) => () => void;
  /** At each start: the first load and the first tick. */
  started: () => void;
  /** Every second while the floor runs. */
  interval: () => void;
  onPush: (message: SocketMessage) => void;
  onOpen: () => void;
}

export function createFloorLife(deps: FloorLifeDeps) {
  const { setInterval = systemClock.setInterval, clearInterval = systemClock.clearInterval } = deps;
  let running = false;
  let intervalHandle: unknown = null;
  /** The subscriptions of a running floor, ended by `stop`. */
  const subscriptions: Array<() => void> = [];

  return {
    running: () => running,
    start(): void {
      running = true;
      deps.started();
      if (intervalHandle === null) intervalHandle = setInterval(deps.interval, TICK_MS);
      if (subscriptions.length > 0) return;
      subscriptions.push(deps.subscribe(deps.onPush));
      if (deps.subscribeOpen) subscriptions.push(deps.subscribeOpen(deps.onOpen));
    },
    stop(): void {
      running = false;
      if (intervalHandle !== null) clearInterval(intervalHandle);
      intervalHandle = null;
      for (const end of subscriptions.splice(0)) end();
    },
  };
}
