// Socket soak: the real socket client against the stand-in back end over loopback, the back end
// down for SOAK_DOWN_MIN (default 10) simulated minutes and back. Time is simulated (fake timers
// and clock) while the connections are real, so each attempt really is refused by the stand-in.
// While it is down the browser reports "online" now and then. Goals: at most one socket of the
// client alive at any moment and one reconnection timer at a time (never two loops), the
// reconnection within one retry interval (9.6 s) of the return, and every push after it
// delivered once, in order. Figures go to SOAK_FIGURES for tests/soak/run.sh to print last.
import { appendFileSync } from 'node:fs';
import WebSocketImpl from 'ws';
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
// @ts-expect-error plain ESM module without types
import { startBackend } from '../backend/server.mjs';
import { SocketClient } from '@/core/socketClient';
import type { SocketMessage } from '@/core/socketBus';

const DOWN_MS = Number(process.env.SOAK_DOWN_MIN || 10) * 60_000;
const PUSHES = 1000;
const STEP_MS = 100;
const RETRY_INTERVAL_MS = 1200 * 8;

let backend: Awaited<ReturnType<typeof startBackend>>;
const realTick = () => new Promise<void>((r) => setImmediate(r));

// Every socket the client makes, with the simulated moment it was made.
const made: Array<{ ws: WebSocketImpl; at: number }> = [];
const isAlive = (ws: WebSocketImpl) => ws.readyState === WebSocketImpl.CONNECTING || ws.readyState === WebSocketImpl.OPEN;
/** Most sockets of the client alive at once, counted whenever it makes one. */
let maxAlive = 0;
class CountedWebSocket extends WebSocketImpl {
  constructor(url: string) {
    super(url);
    made.push({ ws: this, at: Date.now() });
    maxAlive = Math.max(maxAlive, made.filter((m) => isAlive(m.ws)).length);
  }
}

beforeAll(async () => {
  backend = await startBackend({ port: 0 });
  (globalThis as any).WebSocket = CountedWebSocket;
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterAll(async () => {
  vi.useRealTimers();
  await backend.close();
});

/** Lets real I/O run until no socket of the client is still connecting (or 5 s real time). */
async function settle() {
  const end = performance.now() + 5000;
  do await realTick();
  while (made.some((m) => m.ws.readyState === WebSocketImpl.CONNECTING) && performance.now() < end);
}

it('reconnects within one retry interval after the back end is back, with one loop, and delivers every push', async () => {
  const realStart = performance.now();
  localStorage.setItem('access_token', 'tok-soak');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  const received: SocketMessage[] = [];
  let opens = 0;
  const client = new SocketClient(`ws://127.0.0.1:${backend.port}/socket`, { open: () => opens++, message: (m) => received.push(m) }, { token: 'tok-soak' });
  client.connect();
  await settle();
  expect(opens).toBe(1);

  // Down: new connections refused, the open one closed by the server.
  await fetch(`${backend.url}/__control/refuse-sockets`, { method: 'POST', body: JSON.stringify({ refuse: true }) });
  await fetch(`${backend.url}/__control/close-sockets`, { method: 'POST', body: JSON.stringify({ code: 1001 }) });
  const downAt = Date.now();
  const attemptsBefore = made.length;
  let maxTimers = 0;
  let onlineEvents = 0;
  for (let t = 0; t < DOWN_MS; t += STEP_MS) {
    vi.advanceTimersByTime(STEP_MS);
    if (Math.random() < 0.003) {
      onlineEvents++;
      window.dispatchEvent(new Event('online'));
    }
    await settle();
    // While it is down the client holds nothing but its one reconnection timer (counted from its
    // first attempt on: the closing of the old socket has timers of its own).
    if (made.length > attemptsBefore) maxTimers = Math.max(maxTimers, vi.getTimerCount());
  }
  const attempts = made.slice(attemptsBefore);
  const gaps = attempts.slice(1).map((a, i) => a.at - attempts[i].at);
  const longest = Math.max(...gaps);

  // Back: the next attempt gets through.
  await fetch(`${backend.url}/__control/refuse-sockets`, { method: 'POST', body: JSON.stringify({ refuse: false }) });
  const backAt = Date.now();
  while (opens < 2 && Date.now() - backAt < 2 * RETRY_INTERVAL_MS) {
    vi.advanceTimersByTime(STEP_MS);
    await settle();
  }
  const reconnectMs = Date.now() - backAt;

  for (let i = 0; i < PUSHES; i++) backend.api.push({ type: 'message', title: `push ${i}`, seq: i });
  const end = performance.now() + 20_000;
  while (received.length < PUSHES && performance.now() < end) await realTick();
  const seqs = received.map((m) => m.seq);
  const inOrder = seqs.every((s, i) => s === i);
  client.close();
  vi.useRealTimers();

  const figures = [
    `--- socket soak: back end down ${DOWN_MS / 60_000} simulated minutes ---`,
    `attempts while down      ${attempts.length} (${onlineEvents} "online" events), longest gap ${longest} ms, back end down since ${new Date(downAt).toISOString()}`,
    `sockets alive at once    max ${maxAlive}; timers pending while down: max ${maxTimers}`,
    `reconnected after return ${opens >= 2 ? `${reconnectMs} ms (simulated; one retry interval is ${RETRY_INTERVAL_MS} ms)` : 'NOT within two retry intervals'}`,
    `pushes after it          ${received.length} of ${PUSHES} delivered, ${inOrder ? 'in order, each once' : 'OUT OF ORDER or repeated'}`,
    `real time                ${((performance.now() - realStart) / 1000).toFixed(1)} s`,
  ];
  if (process.env.SOAK_FIGURES) appendFileSync(process.env.SOAK_FIGURES, figures.join('\n') + '\n');
  else console.log(figures.join('\n'));

  expect(maxAlive).toBeLessThanOrEqual(1);
  expect(maxTimers).toBeLessThanOrEqual(1);
  expect(longest).toBeLessThanOrEqual(RETRY_INTERVAL_MS);
  expect(opens).toBe(2);
  expect(reconnectMs).toBeLessThanOrEqual(RETRY_INTERVAL_MS + STEP_MS);
  expect(received).toHaveLength(PUSHES);
  expect(inOrder).toBe(true);
});
