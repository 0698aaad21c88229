import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { onSocketMessage, sendSocketMessage, type SocketMessage } from './socketBus';
import { useMessagesStore, formatZhDateTime } from './stores/messages';
import { FakeWebSocket } from '@/core/testing/fakeWebSocket';

const unsubscribers: (() => void)[] = [];
function subscribe(handler: (m: SocketMessage) => void) {
  const off = onSocketMessage(handler);
  unsubscribers.push(off);
  return off;
}

function startSignedIn() {
  localStorage.setItem('access_token', 'tok-9');
  const store = useMessagesStore();
  store.initMessageCenter();
  const ws = FakeWebSocket.last();
  ws.open();
  return { store, ws };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 5, 9, 3, 4));
  setActivePinia(createPinia());
  FakeWebSocket.install();
  localStorage.clear();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useMessagesStore().stopMessageCenter();
  for (const off of unsubscribers.splice(0)) off();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('delivery', () => {
  it('reaches every subscriber in order, then the list; a throwing subscriber keeps no one from it', () => {
    const order: string[] = [];
    const { store, ws } = startSignedIn();
    subscribe(() => order.push('first'));
    subscribe(() => {
      order.push('second');
      throw new Error('broken subscriber');
    });
    subscribe((m) => order.push(`third:${m.type}:${store.list.length}`));
    ws.receive({ type: 'message', title: 't' });
    expect(order).toEqual(['first', 'second', 'third:message:0']);
    expect(store.list).toHaveLength(1);
    expect(console.error).toHaveBeenCalledTimes(1);
  });

  it('keeps one entry per function and removes it with the returned remover', () => {
    const seen: string[] = [];
    const handler = (m: SocketMessage) => seen.push(m.type);
    subscribe(handler);
    const off = subscribe(handler);
    const { ws } = startSignedIn();
    ws.receive({ type: 'a' });
    off();
    ws.receive({ type: 'b' });
    expect(seen).toEqual(['a']);
  });

  it('subscribers made before the socket opens hear every later socket; PONG and welcome never reach them', () => {
    const seen: string[] = [];
    subscribe((m) => seen.push(m.type));
    const { store, ws } = startSignedIn();
    ws.receive({ type: 'PONG', time: 1767574800 });
    ws.receive({ type: 'welcome', time: 1767574800 });
    ws.receive('PONG');
    store.stopMessageCenter();
    store.initMessageCenter();
    FakeWebSocket.last().open();
    FakeWebSocket.last().receive({ type: 'dimmer', data: {} });
    expect(seen).toEqual(['raw', 'dimmer']);
  });
});

describe('the message list', () => {
  it.each([
    [
      'defaults',
      { type: 'message' },
      { title: '实时消息', content: '收到一条新的实时推送。', type: 'system', read: false },
    ],
    [
      'empty texts take the defaults',
      { type: 'message', title: '', content: '', level: '' },
      { title: '实时消息', content: '收到一条新的实时推送。', type: 'system', read: false },
    ],
    [
      'given fields, markup kept as text',
      { type: 'message', title: '<b>停电</b>', content: '<img src=x onerror=alert(1)>', level: 'warning' },
      { title: '<b>停电</b>', content: '<img src=x onerror=alert(1)>', type: 'warning', read: false },
    ],
    [
      'fields with no text take the defaults',
      { type: 'message', title: { toString: 1 }, content: { toString: [] }, level: { valueOf: 0, toString: null } },
      { title: '实时消息', content: '收到一条新的实时推送。', type: 'system', read: false },
    ],
  ])('%s', (_name, push, expected) => {
    const { store, ws } = startSignedIn();
    ws.receive(push);
    expect(store.list[0]).toEqual({ ...expected, id: expect.any(Number), createdAt: '2026/1/5 09:03:04' });
    expect(store.list[0].id).toBeGreaterThanOrEqual(Date.now());
  });

  it.each([['table_update'], ['dimmer'], ['error'], ['raw']])('a push of type %s adds nothing', (type) => {
    const { store, ws } = startSignedIn();
    ws.receive(type === 'raw' ? 'plain words' : { type, title: 'x' });
    expect(store.list).toEqual([]);
  });

  it('lists newest first with unique ids; markRead and markAllRead drive unreadCount', () => {
    const { store, ws } = startSignedIn();
    ws.receive({ type: 'message', title: 'one' });
    ws.receive({ type: 'message', title: 'two' });
    vi.advanceTimersByTime(1000);
    ws.receive({ type: 'message', title: 'three' });
    expect(store.list.map((m) => m.title)).toEqual(['three', 'two', 'one']);
    expect(new Set(store.list.map((m) => m.id)).size).toBe(3);
    expect(store.unreadCount).toBe(3);
    store.markRead(store.list[1].id);
    store.markRead(store.list[1].id);
    store.markRead(-1);
    expect(store.unreadCount).toBe(2);
    expect(store.list[1].read).toBe(true);
    store.markAllRead();
    expect(store.unreadCount).toBe(0);
  });

  it('outlives a stop and a new start', () => {
    const { store, ws } = startSignedIn();
    ws.receive({ type: 'message' });
    store.stopMessageCenter();
    store.initMessageCenter();
    expect(store.list).toHaveLength(1);
  });

  it('formats zh-CN 24-hour time', () => {
    expect(formatZhDateTime(new Date(2026, 10, 25, 0, 5, 9))).toBe('2026/11/25 00:05:09');
    expect(formatZhDateTime(new Date(2026, 0, 1, 23, 59, 59))).toBe('2026/1/1 23:59:59');
  });
});

describe('socket lifetime and the connection flag', () => {
  it('starts not connected; follows open and close; no token means no socket', () => {
    expect(useMessagesStore().connected).toBe(false);
    const store = useMessagesStore();
    store.initMessageCenter();
    expect(FakeWebSocket.instances).toHaveLength(0);
    expect(useMessagesStore().connected).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('[Socket] skipped connection because no login token is available');
    store.stopMessageCenter();

    localStorage.setItem('access_token', 'tok 9');
    store.initMessageCenter();
    store.initMessageCenter();
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(new URL(FakeWebSocket.last().url).searchParams.get('token')).toBe('tok 9');
    FakeWebSocket.last().open();
    expect(useMessagesStore().connected).toBe(true);
    FakeWebSocket.last().fail();
    expect(useMessagesStore().connected).toBe(false);
    FakeWebSocket.last().finishClose();
    vi.advanceTimersByTime(1200);
    FakeWebSocket.last().open();
    expect(useMessagesStore().connected).toBe(true);
    store.stopMessageCenter();
    expect(useMessagesStore().connected).toBe(false);
  });

  it('ignores a replaced client: its late close does not clear the new connection', () => {
    const { store, ws: old } = startSignedIn();
    store.stopMessageCenter();
    store.initMessageCenter();
    const fresh = FakeWebSocket.last();
    fresh.open();
    old.receive({ type: 'message', title: 'stale' });
    old.finishClose(1000);
    expect(useMessagesStore().connected).toBe(true);
    expect(store.list).toEqual([]);
    fresh.finishClose();
    expect(useMessagesStore().connected).toBe(false);
  });

  it.each([
    ['no client', () => useMessagesStore(), false],
    ['connecting', () => (localStorage.setItem('access_token', 't'), useMessagesStore().initMessageCenter()), false],
    ['open', () => startSignedIn(), true],
    ['stopped', () => startSignedIn().store.stopMessageCenter(), false],
  ])('sendSocketMessage with %s', (_name, setup, expected) => {
    setup();
    expect(sendSocketMessage({ type: 'dimmer_status', data: { ok: true } })).toBe(expected);
    const sent = FakeWebSocket.instances.flatMap((w) => w.sent);
    expect(sent).toEqual(expected ? ['{"type":"dimmer_status","data":{"ok":true}}'] : []);
  });
});
