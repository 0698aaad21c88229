// One start-up of the desktop program and one of Chromium in app mode on the same page, with the
// same measurements: the page's own timings (bench/lib/page-timings.js: document and bundle
// received, the page's marks, first contentful paint) against the moment the process was
// started, the program's own start-up marks where it has them, and the proportional set size
// (PSS) of every process of the program's tree, per process kind.
//
// Our program runs as the test executable with "--startup-trace" (no WebDriver in between); its
// website data lives in the run's own XDG_DATA_HOME. Chromium gets --app=<url> and a profile copied
// from a template that has started once on about:blank, so neither side pays for anything but
// the page; it is read over its DevTools port.
import { spawn } from 'node:child_process';
import { closeSync, cpSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { sleep } from './desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_TIMINGS = path.join(here, 'page-timings.js');
const PAGE_TIMINGS_BODY = readFileSync(PAGE_TIMINGS, 'utf8');

export async function until(what, probe, ms = 60_000, every = 10) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
    } catch {
      /* not yet */
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// --- memory of a process tree ---------------------------------------------------------------
function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      let cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean);
      // Chromium's helpers rewrite their command line into one text.
      if (cmd.length === 1 && cmd[0].includes(' --')) cmd = cmd[0].split(' ');
      table.set(Number(name), { ppid, cmd });
    } catch {
      /* gone */
    }
  }
  return table;
}

function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
    return { pss: kb('Pss'), rss: kb('Rss'), uss: kb('Private_Clean') + kb('Private_Dirty') };
  } catch {
    return { pss: 0, rss: 0, uss: 0 };
  }
}

/** The kind of one process: what its program is, or Chromium's --type (and utility sub-type). */
function kindOf(cmd) {
  const exe = path.basename(cmd[0] || '?');
  const type = cmd.find((a) => a.startsWith('--type='))?.slice(7);
  if (!type) return exe.startsWith('WebKit') ? exe.replace(/^WebKit|Process$/g, '').toLowerCase() : exe === 'chromium' ? 'browser' : 'ui';
  if (type === 'utility') {
    const sub = cmd.find((a) => a.startsWith('--utility-sub-type='))?.slice(19) ?? 'utility';
    return `utility:${sub.replace(/\.mojom\..*$/, '').replace(/^.*\./, '')}`;
  }
  return type === 'gpu-process' ? 'gpu' : type;
}

/**
 * PSS, RSS and USS (kB) of `rootPid` and every process below it, summed, and PSS per kind. PSS
 * splits a shared page among every process on the machine that maps it, other programs' included
 * (other runs of WebKit or Chromium make both sides' figures smaller); USS, the pages only one
 * process maps, does not depend on them.
 */
export function treeMemory(rootPid) {
  const table = processTable();
  const byKind = {};
  let pss = 0;
  let rss = 0;
  let uss = 0;
  const stack = [rootPid];
  const seen = new Set();
  while (stack.length) {
    const pid = stack.pop();
    if (seen.has(pid) || !table.has(pid)) continue;
    seen.add(pid);
    const m = rollup(pid);
    const kind = kindOf(table.get(pid).cmd);
    byKind[kind] = (byKind[kind] ?? 0) + m.pss;
    pss += m.pss;
    rss += m.rss;
    uss += m.uss;
    for (const [child, p] of table) if (p.ppid === pid) stack.push(child);
  }
  return { pss, rss, uss, byKind, processes: seen.size };
}

/**
 * The memory the tree keeps resident, each physical page counted once however many of its
 * processes map it (kB): the page frames of every resident page of every process of the tree,
 * read from /proc/<pid>/pagemap (frame numbers need root; answers null without them). Unlike
 * PSS it does not change with what other programs on the machine map.
 */
export function treeResidentOnce(rootPid) {
  const frames = new Set();
  const buffer = Buffer.alloc(8 * 4096);
  for (const pid of treePids(rootPid)) {
    let fd;
    try {
      const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
      for (const line of maps.split('\n')) {
        const m = /^([0-9a-f]+)-([0-9a-f]+)/.exec(line);
        if (!m) continue;
        const first = Number(BigInt('0x' + m[1]) / 4096n);
        const end = Number(BigInt('0x' + m[2]) / 4096n);
        if (line.includes('[vsyscall]')) continue;
        for (let page = first; page < end; page += 4096) {
          const count = Math.min(4096, end - page);
          const got = readSync(fd, buffer, 0, count * 8, page * 8);
          for (let i = 0; i + 8 <= got; i += 8) {
            const entry = buffer.readBigUInt64LE(i);
            if (!(entry >> 63n)) continue; // not resident (a swapped page has no frame either)
            const frame = entry & ((1n << 55n) - 1n);
            if (frame === 0n) return null; // frame numbers are hidden from us
            frames.add(frame);
          }
        }
      }
    } catch {
      /* the process ended meanwhile */
    } finally {
      if (fd !== undefined) closeSync(fd);
    }
  }
  return frames.size * 4;
}

/** Samples the tree every 50 ms until stopped; answers the peak of the sums. */
export function memorySampler(rootPid) {
  const peak = { pss: 0, rss: 0 };
  let running = true;
  const loop = (async () => {
    while (running) {
      const m = treeMemory(rootPid);
      peak.pss = Math.max(peak.pss, m.pss);
      peak.rss = Math.max(peak.rss, m.rss);
      await sleep(50);
    }
  })();
  return { stop: async () => ((running = false), await loop, peak) };
}

function treePids(rootPid) {
  const table = processTable();
  const pids = [];
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    if (!table.has(pid) || pids.includes(pid)) continue;
    pids.push(pid);
    for (const [child, p] of table) if (p.ppid === pid) stack.push(child);
  }
  return pids;
}

const alive = (pid) => existsSync(`/proc/${pid}/stat`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));

/** Asks the program to end (SIGTERM), waits for its whole process tree, then kills what is left. */
async function endTree(child, ms) {
  const pids = treePids(child.pid);
  child.kill('SIGTERM');
  const end = Date.now() + ms;
  while (Date.now() < end && pids.some(alive)) await sleep(50);
  for (const pid of pids.filter(alive)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  }
}

// --- our program ------------------------------------------------------------------------------
/** BENCH_PROGRAM_ENV="NAME=value ...": extra environment for our program only, to try a setting. */
function programEnv() {
  const pairs = (process.env.BENCH_PROGRAM_ENV ?? '').split(/\s+/).filter(Boolean);
  return Object.fromEntries(pairs.map((p) => [p.slice(0, p.indexOf('=')), p.slice(p.indexOf('=') + 1)]));
}

/**
 * Starts the test executable with its start-up trace; `dataHome` (copied from a template by the
 * caller, or fresh) is its XDG_DATA_HOME. Resolves once the page has painted with
 * {t0, marks, page, child}.
 */
export async function startOurs(buildDir, home, options = {}) {
  // The origin's ports are shared with every other run of the program on the machine: when all
  // of them are taken, wait for one to come free.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOnce(buildDir, home, options);
    } catch (e) {
      if (!/cannot listen/.test(e.message) || attempt >= 60) throw e;
      if (attempt === 1) console.log('  (every port of the origin is taken: waiting)');
      await sleep(5000);
    }
  }
}

async function startOnce(buildDir, home, { script = PAGE_TIMINGS, onPid } = {}) {
  const env = { ...process.env, ...programEnv(), XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    // its support log in the home too; no session bus, so runs side by side never hand over to one another
    XDG_STATE_HOME: path.join(home, 'state'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-session-bus')}`,
  };
  const t0 = performance.timeOrigin + performance.now();
  const child = spawn(path.resolve(buildDir, 'src', 'qebo-client-test'), ['--startup-trace', script], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  onPid?.(child.pid);
  const marks = { spawn: t0 };
  let page = null;
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  let buffered = '';
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const m = /^qebo-trace (\S+) (.*)$/.exec(line);
      if (!m) continue;
      if (m[1] === 'page') page = JSON.parse(m[2]);
      else if (m[1] === 'page-error') page = { error: m[2] };
      else marks[m[1]] ??= Number(m[2]);
    }
  });
  try {
    await until('the page timings', () => page || child.exitCode !== null, 60_000, 20);
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  if (!page || page.error) {
    child.kill('SIGKILL');
    throw new Error(`program: ${page?.error ?? `exited ${child.exitCode}`}\n${stderr.slice(-2000)}`);
  }
  return {
    t0,
    marks,
    page,
    pid: child.pid,
    stop: () => endTree(child, 5000),
  };
}

// --- Chromium in app mode ---------------------------------------------------------------------
async function cdp(wsUrl, method, params) {
  const ws = new WebSocket(wsUrl);
  await new Promise((r, j) => (ws.once('open', r), ws.once('error', j)));
  const answer = new Promise((resolve) =>
    ws.on('message', (m) => {
      const msg = JSON.parse(String(m));
      if (msg.id === 1) resolve(msg);
    }),
  );
  ws.send(JSON.stringify({ id: 1, method, params }));
  const msg = await Promise.race([answer, sleep(60_000).then(() => ({ error: { message: 'no answer within 60 s' } }))]);
  ws.close();
  if (msg.error) throw new Error(`${method}: ${msg.error.message}`);
  return msg.result;
}

export async function evaluateIn(wsUrl, body) {
  const r = await cdp(wsUrl, 'Runtime.evaluate', { expression: `(async () => { ${body} })()`, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
  return r.result.value;
}

const CHROMIUM_ARGS = [
  '--no-first-run',
  '--no-default-browser-check',
  '--password-store=basic',
  '--no-sandbox', // the benchmarks run as root
  '--window-size=800,600',
  '--disable-background-networking',
  '--disable-component-update',
];

/** Starts Chromium with `profile` on `url`; resolves once its page is listed on the DevTools port. */
async function launchChromium(url, profile, onPid) {
  const t0 = performance.timeOrigin + performance.now();
  // Port 0: Chromium binds one the kernel gives it and writes it to DevToolsActivePort in the
  // profile (a stale file from an earlier run is removed first).
  rmSync(path.join(profile, 'DevToolsActivePort'), { force: true });
  const child = spawn('chromium', [`--app=${url}`, `--user-data-dir=${profile}`, '--remote-debugging-port=0', ...CHROMIUM_ARGS], {
    stdio: 'ignore',
  });
  onPid?.(child.pid);
  const port = await until('the DevTools port', async () => {
    try {
      return Number(readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0]) || undefined;
    } catch {
      return undefined;
    }
  });
  const target = await until('the app page', async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
    // about:blank opens an ordinary window on a new tab: any page will do.
    return list.find((t) => t.type === 'page' && (url === 'about:blank' || t.url.startsWith(new URL(url).origin)));
  });
  return {
    t0,
    pid: child.pid,
    target,
    stop: () => endTree(child, 8000),
    // Closing through DevTools lets it write what it keeps (local storage) before it ends.
    async close() {
      const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
      await cdp(version.webSocketDebuggerUrl, 'Browser.close', {}).catch(() => {});
      await endTree(child, 15000);
    },
  };
}

/** A profile that has started once (its first-run work done) and holds no website data. */
export async function chromiumTemplate(dir, { url = 'about:blank', seed } = {}) {
  const started = await launchChromium(url, dir);
  if (seed) {
    const origin = JSON.stringify(new URL(url).origin);
    await until('the seeded page', () =>
      evaluateIn(started.target.webSocketDebuggerUrl, `if (location.origin !== ${origin}) return null; ${seed}`),
    );
  }
  await sleep(8000); // local storage is written a few seconds after a change, not at the close
  await started.close();
  // Keep the profile's own state (and local storage when seeded); drop every cache and the
  // marks of a running instance.
  for (const sub of ['SingletonLock', 'SingletonSocket', 'SingletonCookie', 'Cache', 'Code Cache', 'GPUCache', 'DawnGraphiteCache', 'DawnWebGPUCache', 'GrShaderCache', 'ShaderCache', 'Service Worker']) {
    rmSync(path.join(dir, 'Default', sub), { recursive: true, force: true });
    rmSync(path.join(dir, sub), { recursive: true, force: true });
  }
}

export async function startChromium(url, profileTemplate, home, { onPid } = {}) {
  const profile = path.join(home, 'profile');
  if (profileTemplate) cpSync(profileTemplate, profile, { recursive: true });
  const started = await launchChromium(url, profile, onPid);
  // The target can still be on its first empty document, whose context goes away on the way.
  const page = await until('the page timings', async () => {
    const answer = await evaluateIn(started.target.webSocketDebuggerUrl, PAGE_TIMINGS_BODY);
    return answer && answer.url.startsWith(new URL(url).origin) ? answer : null;
  });
  return { ...started, marks: { spawn: started.t0 }, page };
}

// --- our program's website data ------------------------------------------------------------------
/** A data home for the program whose local storage holds what `seed` (page script body) stores. */
export async function ourTemplate(buildDir, home, seedScript) {
  const run = await startOurs(buildDir, home, { script: seedScript });
  await sleep(8000); // local storage reaches its database file
  await run.stop();
  const origin = new URL(run.page.url).origin;
  for (const sub of ['cache', 'serviceworkers', 'CacheStorage']) rmSync(path.join(home, 'data', 'qebo-client', sub), { recursive: true, force: true });
  rmSync(path.join(home, 'cache'), { recursive: true, force: true });
  return origin;
}

export function freshHome(prefix, template) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  if (template && existsSync(template)) cpSync(template, home, { recursive: true });
  return home;
}

export function removeHome(home) {
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  } catch (e) {
    console.log(`  (could not remove ${home}: ${e.code})`);
  }
}

export const median = (xs) => {
  const s = [...xs].filter((x) => typeof x === 'number' && Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
