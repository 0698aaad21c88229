// The real program's origin under local clients that would take its descriptors: the program
// started with a session's soft limit of 1,024 open descriptors (as a default desktop gives it),
// and more than a thousand local connections that each send the start of a request head and
// then trickle one byte after another, never finishing it.
import { afterAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { descriptorsOf, listeningSockets, makeHome, Program, PROGRAM, sleep, socketsOf, until } from './lib/program';

/** The program under `prlimit` (which sets the limit and becomes the program, same process). */
function programUnderLimit(nofile: string): { start(): Program; stop(): void } {
  const home = makeHome();
  let program: Program | undefined;
  return {
    start: () => (program = new Program('prlimit', home.env, [`--nofile=${nofile}`, PROGRAM])),
    stop: () => {
      program?.kill();
      home.dispose();
    },
  };
}

async function originPort(pid: number): Promise<number> {
  return until('the origin’s port', async () => {
    const listening = listeningSockets();
    return [...socketsOf(pid)].map((inode) => listening.get(inode)).find((p) => p !== undefined && p >= 47321 && p <= 47330);
  });
}

/**
 * `count` connections to `port` that each send a request line and a Host line, then one byte
 * of a header name every `paceMs` (a hand-moved pace: far faster than a client that waits 10 s
 * between bytes, and, like it, never ending the head). A connection the program closes stays
 * closed.
 */
function trickle(port: number, count: number, paceMs: number) {
  const state = { connected: 0, closed: 0, bytes: 0 };
  const sockets: Socket[] = [];
  for (let i = 0; i < count; i++) {
    const socket = connect(port, '127.0.0.1');
    socket.on('connect', () => {
      state.connected++;
      socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    });
    socket.on('data', () => undefined);
    socket.on('error', () => undefined);
    socket.on('close', () => state.closed++);
    sockets.push(socket);
  }
  const timer = setInterval(() => {
    for (const s of sockets)
      if (s.readyState === 'open') {
        s.write('x');
        state.bytes++;
      }
  }, paceMs);
  return {
    state,
    stop() {
      clearInterval(timer);
      for (const s of sockets) s.destroy();
    },
  };
}

/** A fresh `GET /`: the status line and how long it took from the connect, or 0 when no answer came within `waitMs`. */
function freshGet(port: number, waitMs: number): Promise<{ status: number; ms: number; connection: string }> {
  return new Promise((resolve) => {
    const began = Date.now();
    let raw = '';
    const socket = connect(port, '127.0.0.1', () =>
      socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`),
    );
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      const head = raw.slice(0, raw.indexOf('\r\n\r\n'));
      const status = /^HTTP\/1\.1 (\d{3})/.exec(head);
      resolve({
        status: status ? Number(status[1]) : 0,
        ms: Date.now() - began,
        connection: /\r\nconnection: *([^\r]*)/i.exec(head)?.[1] ?? '',
      });
    };
    const timer = setTimeout(done, waitMs);
    socket.on('data', (d) => {
      raw += d.toString('latin1');
      if (raw.includes('\r\n\r\n')) done();
    });
    socket.on('error', done);
    socket.on('close', done);
  });
}

describe('the origin under local clients that hold connections open', () => {
  const run = programUnderLimit('1024');
  let clients: ReturnType<typeof trickle> | undefined;
  afterAll(() => {
    clients?.stop();
    run.stop();
  });

  it('answers a fresh GET / within a second while 1,040 clients trickle their heads, and keeps its descriptors', async () => {
    const program = run.start();
    await program.window();
    const pid = program.child.pid!;
    const port = await originPort(pid);
    expect((await freshGet(port, 5000)).status).toBe(200);

    clients = trickle(port, 1040, 500);
    const c = clients.state;
    // As soon as a thousand have been let in, well before any head's deadline, a fresh client
    // is answered at once: the program has made room for it.
    await until('a thousand clients let in', async () => c.connected >= 1000, 15_000).catch(() => undefined);
    const fresh = await freshGet(port, 10_000);
    expect({ status: fresh.status, withinASecond: fresh.ms < 1000 }).toEqual({ status: 200, withinASecond: true });
    expect(fresh.connection).toBe('close');
    // Every client is let in, and the connections the program keeps are well below its limit.
    await until('every client let in', async () => c.connected >= 1040, 15_000);
    expect(descriptorsOf(pid).length).toBeLessThan(700);

    // A few seconds on, while they still trickle, the same holds.
    await sleep(3000);
    const later = await freshGet(port, 10_000);
    expect({ status: later.status, withinASecond: later.ms < 1000 }).toEqual({ status: 200, withinASecond: true });
    expect(descriptorsOf(pid).length).toBeLessThan(700);
    expect(c.bytes).toBeGreaterThan(0);
    // No trickling head outlived its deadline: every connection has been closed by the program.
    await until('every trickling connection closed', async () => c.closed >= c.connected, 20_000);
  });
});

describe('the descriptor limit', () => {
  const run = programUnderLimit('1024:4096');
  afterAll(() => run.stop());

  it('is raised at start from the soft limit to the hard one', async () => {
    const program = run.start();
    await program.window();
    const pid = program.child.pid!;
    await originPort(pid);
    const line = readFileSync(`/proc/${pid}/limits`, 'utf8')
      .split('\n')
      .find((l) => l.startsWith('Max open files'))!;
    expect(line.split(/\s{2,}/).slice(1, 3)).toEqual(['4096', '4096']);
  });
});
