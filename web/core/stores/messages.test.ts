import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { FakeWebSocket } from '../testing/fakeWebSocket';
import { onSocketOpen } from '../socketBus';
import { useMessagesStore } from './messages';

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  FakeWebSocket.install();
  localStorage.setItem('access_token', 'tok');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  useMessagesStore().stopMessageCenter();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the socket opens the "messages" store reports', () => {
  it('the first open of a socket is the start; each open after an outage is told as one again', async () => {
    const opens: boolean[] = [];
    const off = onSocketOpen((again) => opens.push(again));
    const store = useMessagesStore();
    store.initMessageCenter();
    FakeWebSocket.last().open();
    expect(opens).toEqual([false]);
    for (const round of [1, 2]) {
      const before = FakeWebSocket.instances.length;
      FakeWebSocket.last().finishClose(1006);
      expect(store.connected).toBe(false);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(FakeWebSocket.instances.length, `reconnection ${round}`).toBeGreaterThan(before);
      FakeWebSocket.last().open();
    }
    expect(opens).toEqual([false, true, true]);
    expect(store.connected).toBe(true);
    // a new sign-in starts a new socket: its first open is a start again
    store.stopMessageCenter();
    store.initMessageCenter();
    FakeWebSocket.last().open();
    expect(opens).toEqual([false, true, true, false]);
    off();
    FakeWebSocket.last().finishClose(1006);
    await vi.advanceTimersByTimeAsync(60_000);
    FakeWebSocket.last().open();
    expect(opens).toHaveLength(4);
  });
});
