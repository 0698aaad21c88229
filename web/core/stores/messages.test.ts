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
  it('every open is told, the first one and each after an outage, also of a new sign-in\'s socket', async () => {
    let opens = 0;
    const off = onSocketOpen(() => opens++);
    const store = useMessagesStore();
    store.initMessageCenter();
    FakeWebSocket.last().open();
    expect(opens).toBe(1);
    for (const round of [1, 2]) {
      const before = FakeWebSocket.instances.length;
      FakeWebSocket.last().finishClose(1006);
      expect(store.connected).toBe(false);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(FakeWebSocket.instances.length, `reconnection ${round}`).toBeGreaterThan(before);
      FakeWebSocket.last().open();
    }
    expect(opens).toBe(3);
    expect(store.connected).toBe(true);
    store.stopMessageCenter();
    store.initMessageCenter();
    FakeWebSocket.last().open();
    expect(opens).toBe(4);
    off();
    FakeWebSocket.last().finishClose(1006);
    await vi.advanceTimersByTimeAsync(60_000);
    FakeWebSocket.last().open();
    expect(opens).toBe(4);
  });
});
