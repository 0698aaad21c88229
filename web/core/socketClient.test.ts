import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SocketClient } from './socketClient';
import { resetServerTimeOffset, serverTimeOffset } from './serverClock';
import { FakeWebSocket } from '@/core/testing/fakeWebSocket';

const URL = 'ws://127.0.0.1:9/socket';
const made: SocketClient[] = [];

function makeClient(options: ConstructorParameters<typeof SocketClient>[2] = {}) {
  const calls: string[] = [];
  const messages: unknown[] = [];
  const client = new SocketClient(
    URL,
    {
      open: () => calls.push('open'),
      close: () => calls.push('close'),
      error: () => calls.push('error'),
      message: (m) => {
        calls.push('message');
        messages.push(m);
      },
    },
    { token: 'tok-1', ...options },
  );
  made.push(client);
  return { client, calls, messages };
}

/** Lets every pending connection fail at once and returns the wait before the next socket. */
function waitBeforeNextSocket(): number | null {
  const before = FakeWebSocket.instances.length;
  let waited = 0;
  while (waited <= 60_000) {
    vi.advanceTimersByTime(100);
    waited += 100;
    if (FakeWebSocket.instances.length > before) return waited;
  }
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 5, 9, 0, 0));
  FakeWebSocket.install();
  localStorage.clear();
  resetServerTimeOffset();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  for (const c of made.splice(0)) c.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('connection address', () => {
  it.each([
    ['ws://h/socket', 'abc', 'ws://h/socket?token=abc'],
    ['ws://h/socket?token=old&x=1', 'n w', 'ws://h/socket?token=n+w&x=1'],
    ['wss://h/socket', '', 'wss://h/socket'],
  ])('%s with token %j opens %s', (url, token, expected) => {
    const client = new SocketClient(url, {}, { token });
    made.push(client);
    expect(client.getConnectionUrl()).toBe(expected);
    client.connect();
    expect(FakeWebSocket.last().url).toBe(expected);
  });

  it('building connects nothing; connect while connecting or open does nothing', () => {
    const { client } = makeClient();
    expect(FakeWebSocket.instances).toHaveLength(0);
    client.connect();
    client.connect();
    expect(FakeWebSocket.instances).toHaveLength(1);
    FakeWebSocket.last().open();
    client.connect();
    expect(FakeWebSocket.instances).toHaveLength(1);
  });
});

describe('reconnection', () => {
  it('waits 1.2 s × attempt for eight attempts, then keeps trying every 9.6 s while a token is stored', () => {
    localStorage.setItem('access_token', 'tok-1');
    const { client } = makeClient();
    client.connect();
    const waits: (number | null)[] = [];
    for (let i = 0; i < 11; i++) {
      FakeWebSocket.last().finishClose();
      waits.push(waitBeforeNextSocket());
    }
    expect(waits).toEqual([1200, 2400, 3600, 4800, 6000, 7200, 8400, 9600, 9600, 9600, 9600]);
    expect(client.reconnectAttempts).toBe(8);
  });

  it('stops after the eight attempts when no token is stored, and says so', () => {
    const { client, calls } = makeClient();
    client.connect();
    for (let i = 0; i < 8; i++) {
      FakeWebSocket.last().finishClose();
      expect(waitBeforeNextSocket()).not.toBeNull();
    }
    FakeWebSocket.last().finishClose();
    expect(waitBeforeNextSocket()).toBeNull();
    expect(FakeWebSocket.instances).toHaveLength(9);
    expect(calls.filter((c) => c === 'close')).toHaveLength(9);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('given up'));
  });

  it('an open resets the count: after five failures and an open a later loss again waits 1.2 s', () => {
    const { client } = makeClient();
    client.connect();
    for (let i = 0; i < 5; i++) {
      FakeWebSocket.last().finishClose();
      waitBeforeNextSocket();
    }
    expect(client.reconnectAttempts).toBe(5);
    FakeWebSocket.last().open();
    expect(client.reconnectAttempts).toBe(0);
    FakeWebSocket.last().finishClose();
    expect(waitBeforeNextSocket()).toBe(1200);
  });

  it('an error alone schedules nothing; the close after it does', () => {
    const { client, calls } = makeClient();
    client.connect();
    FakeWebSocket.last().fail();
    vi.advanceTimersByTime(30_000);
    expect(FakeWebSocket.instances).toHaveLength(1);
    FakeWebSocket.last().finishClose();
    expect(waitBeforeNextSocket()).toBe(1200);
    expect(calls).toEqual(['error', 'close']);
    client.close();
  });

  it('the "online" event reconnects at once while a token is stored, not without one', () => {
    localStorage.setItem('access_token', 'tok-1');
    const { client } = makeClient();
    client.connect();
    for (let i = 0; i < 9; i++) {
      FakeWebSocket.last().finishClose();
      waitBeforeNextSocket();
    }
    FakeWebSocket.last().finishClose();
    const before = FakeWebSocket.instances.length;
    window.dispatchEvent(new Event('online'));
    expect(FakeWebSocket.instances).toHaveLength(before + 1);
    // The pending 9.6 s timer was replaced, not doubled.
    FakeWebSocket.last().open();
    vi.advanceTimersByTime(20_000);
    expect(FakeWebSocket.instances).toHaveLength(before + 1);

    localStorage.removeItem('access_token');
    FakeWebSocket.last().finishClose();
    const count = FakeWebSocket.instances.length;
    window.dispatchEvent(new Event('online'));
    expect(FakeWebSocket.instances).toHaveLength(count);
    client.close();
  });

  it('after close() the late close event reaches the callback but nothing reconnects, online included', () => {
    localStorage.setItem('access_token', 'tok-1');
    const { client, calls } = makeClient();
    client.connect();
    const ws = FakeWebSocket.last();
    ws.open();
    client.close();
    expect(client.socket).toBeNull();
    expect(ws.readyState).toBe(FakeWebSocket.CLOSING);
    ws.finishClose(1000);
    window.dispatchEvent(new Event('online'));
    vi.advanceTimersByTime(120_000);
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(calls).toEqual(['open', 'close']);
  });

  it('a socket replaced while closing says nothing more', () => {
    const { client, calls } = makeClient();
    client.connect();
    const first = FakeWebSocket.last();
    first.open();
    first.readyState = FakeWebSocket.CLOSING;
    client.connect();
    const second = FakeWebSocket.last();
    expect(second).not.toBe(first);
    second.open();
    first.receive({ type: 'table_update' });
    first.finishClose();
    vi.advanceTimersByTime(50_000);
    expect(calls).toEqual(['open', 'open']);
    expect(second.sent).toEqual(['PING']);
    client.close();
  });

  it('a socket the engine refuses to build throws nothing and is retried after the usual wait', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const Real = globalThis.WebSocket;
    let refuse = true;
    (globalThis as any).WebSocket = class extends FakeWebSocket {
      constructor(url: string) {
        if (refuse) throw new DOMException(`refused ${url}`, 'SecurityError');
        super(url);
      }
    };
    const { client } = makeClient();
    expect(() => client.connect()).not.toThrow();
    expect(console.error).toHaveBeenCalledWith('[Socket] could not open the connection:', 'SecurityError');
    // the address, with its token, stays out of the console
    expect(JSON.stringify(vi.mocked(console.error).mock.calls)).not.toContain('token=');
    refuse = false;
    vi.advanceTimersByTime(1199);
    expect(FakeWebSocket.instances).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(FakeWebSocket.instances).toHaveLength(1);
    globalThis.WebSocket = Real;
  });
});

describe('heartbeat', () => {
  it('sends "PING" every 50 s only while open', () => {
    const { client } = makeClient();
    client.connect();
    const ws = FakeWebSocket.last();
    vi.advanceTimersByTime(120_000);
    expect(ws.sent).toEqual([]);
    ws.open();
    vi.advanceTimersByTime(49_999);
    expect(ws.sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ws.sent).toEqual(['PING']);
    vi.advanceTimersByTime(100_000);
    expect(ws.sent).toEqual(['PING', 'PING', 'PING']);
    ws.readyState = FakeWebSocket.CLOSING; // still closing: a tick sends nothing
    vi.advanceTimersByTime(50_000);
    expect(ws.sent).toHaveLength(3);
    ws.finishClose();
    expect(client.heartbeatTimer).toBeNull();
    client.close();
  });

  it('close() stops the heartbeat at once', () => {
    const { client } = makeClient();
    client.connect();
    const ws = FakeWebSocket.last();
    ws.open();
    client.close();
    ws.readyState = FakeWebSocket.OPEN; // even a socket that lingers open gets no more PINGs
    vi.advanceTimersByTime(200_000);
    expect(ws.sent).toEqual([]);
  });
});

describe('send', () => {
  it.each([
    ['before connect', () => {}, false],
    ['while connecting', (c: SocketClient) => c.connect(), false],
    ['while open', (c: SocketClient) => (c.connect(), FakeWebSocket.last().open()), true],
    [
      'after a loss',
      (c: SocketClient) => (c.connect(), FakeWebSocket.last().open(), FakeWebSocket.last().finishClose()),
      false,
    ],
    ['after close()', (c: SocketClient) => (c.connect(), FakeWebSocket.last().open(), c.close()), false],
  ])('%s', (_name, setup, expected) => {
    const { client } = makeClient();
    setup(client);
    const message = { type: 'dimmer_status', data: { ok: true, b: 2 }, time: 'x' };
    expect(client.send(message)).toBe(expected);
    const sent = FakeWebSocket.instances.flatMap((ws) => ws.sent);
    expect(sent).toEqual(expected ? ['{"type":"dimmer_status","data":{"ok":true,"b":2},"time":"x"}'] : []);
    client.close();
  });
});

describe('received messages', () => {
  it.each([
    ['PONG with seconds', '{"type":"PONG","time":1767574800}', null, 1767574800_000],
    ['welcome with milliseconds', '{"type":"welcome","time":1767574805123}', null, 1767574805123],
    ['plain text PONG is raw', 'PONG', { type: 'raw', data: 'PONG' }, 0],
    ['broken JSON is raw', '{"type":', { type: 'raw', data: '{"type":' }, 0],
    ['a bare number is raw', '42', { type: 'raw', data: '42' }, 0],
    ['null is raw', 'null', { type: 'raw', data: 'null' }, 0],
    ['a table push', '{"type":"table_update","data":{"id":3}}', { type: 'table_update', data: { id: 3 } }, 0],
  ])('%s', (_name, text, delivered, serverTime) => {
    const { client, messages } = makeClient();
    client.connect();
    FakeWebSocket.last().open();
    FakeWebSocket.last().receive(text);
    expect(messages).toEqual(delivered === null ? [] : [delivered]);
    expect(serverTimeOffset()).toBe(serverTime === 0 ? 0 : serverTime - Date.now());
    expect(console.info).toHaveBeenCalledWith('[Socket] received message', expect.objectContaining({ raw: text }));
    client.close();
  });

  it('logs "请先登录" at most every 15 s but always passes it on', () => {
    const { client, messages } = makeClient();
    client.connect();
    FakeWebSocket.last().open();
    const info = vi.mocked(console.info);
    const unauthorizedLines = () =>
      info.mock.calls.filter((c) => c[0] === '[Socket] received message' && (c[1] as any).payload.type === 'error')
        .length;
    const refuse = () => FakeWebSocket.last().receive({ type: 'error', msg: '请先登录' });
    refuse();
    vi.advanceTimersByTime(10_000);
    refuse();
    expect(unauthorizedLines()).toBe(1);
    vi.advanceTimersByTime(6_000);
    refuse();
    expect(unauthorizedLines()).toBe(2);
    FakeWebSocket.last().receive({ type: 'error', msg: '别的错误' });
    expect(unauthorizedLines()).toBe(3);
    expect(messages).toHaveLength(4);
    expect(client.socket?.readyState).toBe(FakeWebSocket.OPEN);
    client.close();
  });
});
