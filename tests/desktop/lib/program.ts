// Runs the desktop program for a test: the real executable or the test executable under a
// WebDriver session (WebKitWebDriver, plain W3C HTTP calls), each with its own website data.
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { listeningPortOf } from './listening.mjs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

export const BUILD_DIR = process.env.QEBO_BUILD_DIR ?? path.resolve('build');
export const PROGRAM = path.join(BUILD_DIR, 'src', 'qebo-client');
export const TEST_PROGRAM = path.join(BUILD_DIR, 'src', 'qebo-client-test');
export { descriptorsOf, listeningPortOf, listeningSockets, socketsOf } from './listening.mjs';
export const TITLE = '栖木计费系统';

/** The port of the back-end address the embedded page was built for (`vite build` settings). */
export const BUILT_BACKEND_PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);

/**
 * The test executable's arguments that have its page talk to the stand-in back end at
 * `backendUrl` (which listens on a port the kernel gave it) where it was built for
 * BUILT_BACKEND_PORT: two runs on one machine then never meet on the back end's port.
 */
export function pageBackendArgs(backendUrl: string): string[] {
  return ['--page-backend', `127.0.0.1:${BUILT_BACKEND_PORT}=${new URL(backendUrl).host}`];
}

const run = promisify(execFile);

/**
 * A home of its own for the website data (local storage, IndexedDB, caches) and the support log
 * (`logFile`). Its session bus is none: the program runs once per session bus, and with none each
 * start runs as its own, so the programs of parallel tests (and of other runs on the machine)
 * never hand over to one another. A test of that hand-over starts a bus of its own (`SessionBus`).
 */
export function makeHome(): { env: NodeJS.ProcessEnv; dir: string; logFile: string; dispose(): void } {
  const dir = mkdtempSync(path.join(tmpdir(), 'qebo-desktop-'));
  return {
    dir,
    logFile: path.join(dir, 'state', 'qebo-client', 'qebo-client.log'),
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      XDG_STATE_HOME: path.join(dir, 'state'),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dir, 'no-session-bus')}`,
    },
    // WebKit's network process may still be finishing its writes for a moment after the program ends.
    dispose: () => {
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        /* left in the temp folder */
      }
    },
  };
}

/** The lines of a support log file, or none while it does not exist. */
export function logLines(file: string): string[] {
  try {
    return readFileSync(file, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/**
 * A session bus of its own (dbus-daemon on a socket in `dir`), for tests of what the program does
 * once per session. `stop` ends that daemon by its id.
 */
export class SessionBus {
  private constructor(
    private readonly proc: ChildProcess,
    readonly address: string,
  ) {}

  static async start(dir: string): Promise<SessionBus> {
    const address = `unix:path=${path.join(dir, 'session-bus')}`;
    const proc = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${address}`, '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    proc.stdout!.on('data', (d) => (out += d));
    proc.stderr!.on('data', (d) => (out += d));
    try {
      await until('the session bus', async () => {
        if (proc.exitCode !== null) throw new Error(`dbus-daemon ended: ${out.trim()}`);
        return out.includes('unix:path=');
      }, 10_000);
    } catch (e) {
      proc.kill('SIGKILL');
      throw e;
    }
    return new SessionBus(proc, address);
  }

  stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
  }
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function until<T>(what: string, probe: () => Promise<T | undefined | null | false>, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

/** The X tools' view of a window. */
export async function x(cmd: string, ...args: string[]): Promise<string> {
  return (await run(cmd, args, { encoding: 'utf8' })).stdout;
}

export async function windowsOf(pid: number): Promise<string[]> {
  try {
    return (await x('xdotool', 'search', '--onlyvisible', '--pid', String(pid))).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

export async function geometry(wid: string): Promise<Geometry> {
  const out = await x('xwininfo', '-id', wid);
  const num = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)![1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

export async function netState(wid: string): Promise<string> {
  return x('xprop', '-id', wid, '_NET_WM_STATE');
}

export async function title(wid: string): Promise<string> {
  const out = await x('xprop', '-id', wid, '_NET_WM_NAME');
  return /= "(.*)"/.exec(out)?.[1] ?? '';
}

/** Processes by id: their parent and name (cut at 15 bytes), from /proc. */
export function processTable(): Map<number, { ppid: number; comm: string }> {
  const table = new Map<number, { ppid: number; comm: string }>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(entry), { ppid: Number(rest[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      /* ended meanwhile */
    }
  }
  return table;
}

/** Every process below `pid` (not `pid` itself). */
export function descendants(pid: number, table = processTable()): number[] {
  const out: number[] = [];
  for (const [child, info] of table) if (info.ppid === pid) out.push(child, ...descendants(child, table));
  return out;
}

/** The real program as a user starts it. */
export class Program {
  readonly child: ChildProcess;
  readonly exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  stderr = '';

  /** `inherited`: descriptors of this process the program starts with (as 3, 4, ...). */
  constructor(binary: string, env: NodeJS.ProcessEnv, args: string[] = [], inherited: number[] = []) {
    this.child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe', ...inherited] });
    this.child.stderr!.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  async window(): Promise<string> {
    return until('the program window', async () => (await windowsOf(this.child.pid!))[0]);
  }

  kill() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

/** A WebKitWebDriver with one session at a time on the test executable. */
export class Driver {
  private proc: ChildProcess;
  private constructor(
    readonly port: number,
    proc: ChildProcess,
  ) {
    this.proc = proc;
  }

  /**
   * Starts the driver on a port the kernel gives it as it starts listening ("--port=0"), read
   * back from the driver's own listening socket: a port found free beforehand could be taken by
   * another run on the machine before the driver binds it.
   */
  static async start(env: NodeJS.ProcessEnv): Promise<Driver> {
    const proc = spawn('WebKitWebDriver', ['--port=0'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    proc.stderr!.on('data', (d) => (stderr += d));
    try {
      const port = await until('WebKitWebDriver to listen', async () => {
        if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`WebKitWebDriver ended: ${stderr.trim()}`);
        return listeningPortOf(proc.pid!);
      }, 10_000);
      const d = new Driver(port, proc);
      await until('WebKitWebDriver', async () => (await d.call('GET', '/status')).ready === true, 10_000);
      return d;
    } catch (e) {
      proc.kill('SIGKILL');
      throw e;
    }
  }

  async call(method: string, route: string, body?: unknown): Promise<any> {
    const res = await fetch(`http://127.0.0.1:${this.port}${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: any };
    if (!res.ok) throw new Error(`${method} ${route}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  async session(args: string[] = []): Promise<Session> {
    const value = await this.call('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: TEST_PROGRAM, args: ['--automation', ...args] } },
      },
    });
    return new Session(this, value.sessionId as string);
  }

  stop() {
    this.proc.kill('SIGTERM');
  }
}

export class Session {
  constructor(
    private driver: Driver,
    readonly id: string,
  ) {}

  /** One W3C WebDriver command of this session (route below /session/<id>). */
  call(method: string, route: string, body?: unknown) {
    return this.driver.call(method, `/session/${this.id}${route}`, body);
  }

  url(): Promise<string> {
    return this.call('GET', '/url');
  }

  /** Runs `body` as an async function of the page; its resolved value comes back. */
  run<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e && e.stack || e) }));`;
    return this.call('POST', '/execute/async', { script, args }).then((r: { ok?: T; error?: string }) => {
      if (r.error !== undefined) throw new Error(`page script failed: ${r.error}`);
      return r.ok as T;
    });
  }

  timeouts(t: { pageLoad?: number; script?: number }): Promise<unknown> {
    return this.call('POST', '/timeouts', t);
  }

  navigate(url: string): Promise<void> {
    return this.call('POST', '/url', { url });
  }

  /** Closes the window "main" as a WebDriver client does; the program then ends. */
  closeWindow(): Promise<unknown> {
    return this.call('DELETE', '/window').catch(() => undefined);
  }

  end(): Promise<unknown> {
    return this.driver.call('DELETE', `/session/${this.id}`).catch(() => undefined);
  }
}

/**
 * A page of another origin on loopback that posts `messages` straight to the program's message
 * handler, then `texts` as they stand (message texts that no JSON value of the page's would
 * give), and reports the outcomes in that order (and whether it saw a bridge) to its parent frame.
 */
export function foreignServer(
  messages: { command: string; args: unknown }[],
  texts: string[] = [],
): Promise<{ origin: string; close(): void }> {
  const page = `<!doctype html><title>foreign</title><script>
    const handlers = window.webkit && window.webkit.messageHandlers;
    const post = (text) => handlers.qebo.postMessage(text).then(
      (v) => 'resolved ' + v, (e) => 'refused ' + (e && e.message || e));
    Promise.all([...${JSON.stringify(messages)}.map((m) => JSON.stringify(m)), ...${JSON.stringify(texts)}].map(post))
      .then((r) => parent.postMessage({ foreign: r, bridge: typeof window.__QEBO_SHELL__ }, '*'));
  </script>`;
  return new Promise((resolve) => {
    const server = http.createServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(page);
    });
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => server.close() });
    });
  });
}
