// The real program as a user meets it: the window "main" under a window manager, restored to
// its own size, closed with the window manager's close, and the process's exit code.
import { afterAll, describe, expect, it } from 'vitest';
import { readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { connect, createServer, type Server } from 'node:net';
import path from 'node:path';
import {
  BUILD_DIR,
  descendants,
  descriptorsOf,
  geometry,
  listeningSockets,
  makeHome,
  netState,
  processTable,
  Program,
  PROGRAM,
  sleep,
  socketsOf,
  TEST_PROGRAM,
  title,
  until,
  windowsOf,
  x,
} from './lib/program';
// @ts-expect-error plain ESM module without types
import { SerialDevice } from './lib/serial-device.mjs';

/** The real program in a home of its own for one block of tests, killed and cleaned up after it. */
function programOfItsOwn(): (args?: string[], inherited?: number[]) => Program {
  const home = makeHome();
  let program: Program | undefined;
  afterAll(() => {
    program?.kill();
    home.dispose();
  });
  return (args = [], inherited: number[] = []) => (program = new Program(PROGRAM, home.env, args, inherited));
}

/**
 * Local clients that send chunked request bodies to `port` on and on, a connection after
 * another, until stopped; what the program's sockets took is counted.
 */
function streamBodies(port: number, count: number) {
  const head = `POST / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nTransfer-Encoding: chunked\r\n\r\n`;
  const chunk = Buffer.concat([Buffer.from('10000\r\n'), Buffer.alloc(0x10000, 'x'), Buffer.from('\r\n')]);
  // A connection ends after this much, so a program that keeps bodies cannot take the machine's memory.
  const perConnection = 32 << 20;
  let stopped = false;
  const state = { sent: 0, connections: 0 };
  const open = () => {
    if (stopped) return;
    const socket = connect(port, '127.0.0.1');
    let mine = 0;
    const pump = () => {
      while (!stopped && mine < perConnection) {
        mine += chunk.length;
        state.sent += chunk.length;
        if (!socket.write(chunk)) return; // on again at 'drain'
      }
      socket.destroy();
    };
    socket.on('connect', () => {
      state.connections++;
      socket.write(head);
      pump();
    });
    socket.on('drain', pump);
    socket.on('error', () => undefined);
    socket.on('close', () => setImmediate(open));
  };
  for (let i = 0; i < count; i++) open();
  return { state, stop: () => (stopped = true) };
}

describe('the program window', () => {
  const start = programOfItsOwn();

  it('opens "main" maximized with its title, measures 800 × 600 restored, and exits 0 when closed', async () => {
    const program = start(['--ignored-argument', 'x']);
    const wid = await program.window();
    expect(await title(wid)).toBe('栖木计费系统');

    await until('the maximized state', async () => /MAXIMIZED_VERT.*MAXIMIZED_HORZ|MAXIMIZED_HORZ.*MAXIMIZED_VERT/.test(await netState(wid)));
    const screen = /dimensions:\s+(\d+)x(\d+)/.exec(await x('xdpyinfo'))!;
    const maximized = await geometry(wid);
    expect(maximized.width).toBe(Number(screen[1]));
    expect(maximized.height).toBeGreaterThan(600);

    // Restore it as a user does: double-click the title bar above the client area.
    await x('xdotool', 'mousemove', String(Math.floor(maximized.width / 2)), String(Math.max(1, Math.floor(maximized.y / 2))));
    await x('xdotool', 'click', '--repeat', '2', '--delay', '80', '1');
    await until('the restored window', async () => {
      const g = await geometry(wid);
      return !/MAXIMIZED/.test(await netState(wid)) && g.width === 800 && g.height === 600;
    });

    // Close it with the window manager's close (Alt+F4 in openbox).
    await x('xdotool', 'windowactivate', '--sync', wid);
    await x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
    const exit = await Promise.race([program.exited, until('the exit', async () => false, 15_000)]);
    expect(exit).toEqual({ code: 0, signal: null });
  });
});

describe('the window icon', () => {
  const start = programOfItsOwn();

  it('is the 32 × 32 default window icon of the program', async () => {
    const program = start();
    const wid = await program.window();
    // _NET_WM_ICON: width, height, then one ARGB value per pixel, rows from the top.
    const values = (await x('xprop', '-id', wid, '-notype', '32c', '_NET_WM_ICON'))
      .replace(/^[^=]*=/, '')
      .split(',')
      .map((v) => Number(v.trim()));
    expect(values.slice(0, 2)).toEqual([32, 32]);
    // The pixels the build took from its 32-pixel icon image (red, green, blue, alpha).
    const rgba = readFileSync(path.join(BUILD_DIR, 'src', 'context', 'window_icon.rgba'));
    const expected = Array.from({ length: 32 * 32 }, (_, i) => {
      const [r, g, b, a] = rgba.subarray(i * 4, i * 4 + 4);
      return ((a << 24) | (r << 16) | (g << 8) | b) >>> 0;
    });
    expect(values.slice(2, 2 + 32 * 32)).toEqual(expected);
    // A picture, not a blank square.
    expect(new Set(expected).size).toBeGreaterThan(10);
  });
});

describe('a second instance', () => {
  const home = makeHome();
  const programs: Program[] = [];
  afterAll(() => {
    for (const p of programs) p.kill();
    home.dispose();
  });

  it('opens a window of its own beside the first, and each closes on its own with exit 0', async () => {
    programs.push(new Program(PROGRAM, home.env));
    const first = await programs[0].window();
    programs.push(new Program(PROGRAM, home.env));
    const second = await programs[1].window();
    expect(second).not.toBe(first);
    expect([await title(first), await title(second)]).toEqual(['栖木计费系统', '栖木计费系统']);

    for (const [i, wid] of [second, first].entries()) {
      const program = programs[1 - i];
      await x('xdotool', 'windowactivate', '--sync', wid);
      await x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
      const exit = await Promise.race([program.exited, until('the exit', async () => false, 15_000)]);
      expect(exit).toEqual({ code: 0, signal: null });
      // Closing the second left the first running.
      if (i === 0) expect(programs[0].child.exitCode).toBeNull();
    }
  });
});

describe('a request to stop', () => {
  const start = programOfItsOwn();
  const home = makeHome();
  let device: SerialDevice | undefined;
  let withLink: Program | undefined;
  afterAll(async () => {
    withLink?.kill();
    await device?.stop();
    home.dispose();
  });

  it('closes the window and ends the process with exit 0 on SIGTERM', async () => {
    const program = start();
    await program.window();
    program.child.kill('SIGTERM');
    const exit = await Promise.race([program.exited, until('the exit', async () => false, 15_000)]);
    expect(exit).toEqual({ code: 0, signal: null });
  });

  it('ends within its bound after SIGTERM while local clients stream request bodies to its origin', async () => {
    const program = start();
    await program.window();
    const pid = program.child.pid!;
    const port = await until('the origin’s port', async () => {
      const listening = listeningSockets();
      return [...socketsOf(pid)].map((inode) => listening.get(inode)).find((p) => p !== undefined && p >= 47321 && p <= 47330);
    });
    const clients = streamBodies(port, 4);
    try {
      await until('the clients at it', async () => clients.state.connections >= 8 && clients.state.sent >= 8 << 20);
      const signalled = Date.now();
      program.child.kill('SIGTERM');
      const exit = await Promise.race([program.exited, until('the exit', async () => false, 15_000)]);
      expect(exit).toEqual({ code: 0, signal: null });
      expect(Date.now() - signalled).toBeLessThan(5000);
    } finally {
      clients.stop();
    }
  });

  it('ends with the exit event, serial link closed, while a context menu holds the pointer', async () => {
    device = new SerialDevice(BUILD_DIR);
    await device.ready();
    const pty = realpathSync(path.join(device.devDir, 'ttyQEBO0'));
    const program = (withLink = new Program(TEST_PROGRAM, home.env, device.args));
    const wid = await program.window();
    const pid = program.child.pid!;
    await until('the serial link', async () => descriptorsOf(pid).includes(pty));
    // GTK drops the window manager's close while another window holds a grab: WebKit's
    // context menu does. The window shows one only in a text field: the login form's first field
    // takes the focus (Tab), and the keyboard's menu key opens the field's menu. Until the page
    // has loaded, or while the focus is on one of its buttons, the keys open nothing: once more.
    await x('xdotool', 'windowactivate', '--sync', wid);
    await until('the context menu', async () => {
      await x('xdotool', 'key', 'Tab', 'shift+F10');
      for (const end = Date.now() + 1000; Date.now() < end; await sleep(100))
        if ((await windowsOf(pid)).length > 1) return true;
      return false;
    }, 30_000);

    const signalled = Date.now();
    program.child.kill('SIGTERM');
    const exit = await Promise.race([program.exited, until('the exit', async () => false, 15_000)]);
    expect(exit).toEqual({ code: 0, signal: null });
    expect(Date.now() - signalled).toBeLessThan(5000);
    expect(program.stderr).toContain('qebo-client-test: exit event handled; serial link open before: yes, after: no');
  });
});

describe('listening sockets and the processes the program starts', () => {
  const start = programOfItsOwn();
  let held: Server | undefined;
  afterAll(() => held?.close());

  it("hands neither its origin's socket nor one it was started with to WebKit's processes", async () => {
    // A listening socket left open across exec, as a launcher or a test holding a port may do.
    held = createServer();
    await new Promise<void>((r) => held!.listen(0, '127.0.0.1', r));
    const fd = (held as unknown as { _handle: { fd: number } })._handle.fd;
    const heldInode = /socket:\[(\d+)\]/.exec(readlinkSync(`/proc/self/fd/${fd}`))![1];

    const program = start([], [fd]);
    await program.window();
    const pid = program.child.pid!;
    const children = await until("WebKit's web and network processes", async () => {
      const table = processTable();
      const below = descendants(pid, table);
      const names = below.map((p) => table.get(p)?.comm ?? '');
      // A child still named like the program is a fork that has not yet run its program: until
      // then it holds every descriptor of ours, close-on-exec ones included.
      const started = below.filter((p) => table.get(p)?.comm !== 'qebo-client');
      return names.some((n) => n.startsWith('WebKitWebProces')) && names.some((n) => n.startsWith('WebKitNetworkPr')) && started;
    });

    const listening = listeningSockets();
    const programListens = [...socketsOf(pid)].filter((inode) => listening.has(inode));
    // The program holds the socket it was handed and listens on its origin.
    expect(programListens).toContain(heldInode);
    expect(programListens.some((inode) => listening.get(inode)! >= 47321 && listening.get(inode)! <= 47330)).toBe(true);
    for (const child of children) {
      const held = socketsOf(child);
      const kept = programListens.filter((inode) => held.has(inode)).map((inode) => listening.get(inode));
      expect({ child, kept }).toEqual({ child, kept: [] });
    }
  });
});
