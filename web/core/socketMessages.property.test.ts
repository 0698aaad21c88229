// Socket message texts over generated input, through the real client and the "messages" store
// on a fake socket, with the floor's and the light's readers subscribed: any text is taken
// without a throw escaping, "message" notices are listed as texts, and only "PONG"/"welcome"
// with a moment move the server clock.
import fc from 'fast-check';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '@/core/testing/fakeWebSocket';
import { useMessagesStore } from './stores/messages';
import { onSocketMessage } from './socketBus';
import { parseServerTime, resetServerTimeOffset, serverTimeOffset } from './serverClock';
import { tablePushTarget } from '@/floor/tableView';
import { parseDimmerMessage } from '@/light/messages';

const key = fc.constantFrom('type', 'data', 'time', 'title', 'content', 'level', 'msg', 'table_id', 'toString', 'valueOf', '__proto__');
const loose: fc.Arbitrary<unknown> = fc.oneof(fc.jsonValue(), fc.dictionary(key, fc.jsonValue(), { maxKeys: 3 }));
const shaped = fc.record(
  {
    type: fc.oneof(fc.constantFrom('message', 'PONG', 'welcome', 'dimmer', 'table_update', 'error'), loose),
    time: loose,
    title: loose,
    content: loose,
    level: loose,
    msg: fc.oneof(fc.constant('请先登录'), loose),
    data: fc.oneof(fc.dictionary(key, loose, { maxKeys: 3 }), loose),
  },
  { requiredKeys: [] },
);
const text = fc.oneof(
  shaped.map((m) => JSON.stringify(m)),
  fc.dictionary(key, loose, { maxKeys: 5 }).map((m) => JSON.stringify(m)),
  fc.string(),
  fc.string({ unit: 'binary' }),
  fc.jsonValue().map((v) => JSON.stringify(v)),
);

let subscriberFailures = 0;
let unsubscribe: Array<() => void> = [];

beforeEach(() => {
  setActivePinia(createPinia());
  FakeWebSocket.install();
  localStorage.setItem('access_token', 'tok');
  resetServerTimeOffset();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  subscriberFailures = 0;
  vi.spyOn(console, 'error').mockImplementation(() => {
    subscriberFailures += 1;
  });
  unsubscribe = [onSocketMessage((m) => void tablePushTarget(m)), onSocketMessage((m) => void parseDimmerMessage(m))];
});

afterEach(() => {
  useMessagesStore().stopMessageCenter();
  unsubscribe.forEach((u) => u());
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('socket message texts', () => {
  it('any text is taken: notices listed as texts, the clock moved only by a moment', () => {
    const store = useMessagesStore();
    store.initMessageCenter();
    const ws = FakeWebSocket.last();
    ws.open();
    fc.assert(
      fc.property(text, (raw) => {
        const before = store.list.length;
        const offset = serverTimeOffset();
        expect(() => ws.receive(raw)).not.toThrow();
        let parsed: any = null;
        try {
          parsed = JSON.parse(raw);
        } catch {}
        const isObject = typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed);
        const type = isObject ? parsed.type : 'raw';
        expect(store.list.length).toBe(before + (type === 'message' ? 1 : 0));
        if (type === 'message') {
          const item = store.list[0];
          for (const field of [item.title, item.content, item.type]) {
            expect(typeof field).toBe('string');
            expect(field).not.toBe('');
          }
        }
        const clockMessage = type === 'PONG' || type === 'welcome';
        if (!clockMessage || parseServerTime(parsed.time) === null) expect(serverTimeOffset()).toBe(offset);
        expect(subscriberFailures).toBe(0);
      }),
      { numRuns: 200 },
    );
  }, 60_000);
});
