// Shared ground of the desktop benchmarks: a WebKitWebDriver session on the test executable,
// plain W3C calls, and order statistics.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { listeningPortOf } from '../../tests/desktop/lib/listening.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const ms = (x) => `${x.toFixed(2)} ms`;

export function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.ceil(q * v.length) - 1)];
  return { median: at(0.5), p25: at(0.25), p75: at(0.75), p99: at(0.99), min: v[0], max: v[v.length - 1] };
}

export function printStats(label, s) {
  console.log(
    `${label.padEnd(40)} median ${ms(s.median).padStart(10)}   p99 ${ms(s.p99).padStart(10)}   (min ${ms(s.min)}, max ${ms(s.max)})`,
  );
}

/**
 * Starts WebKitWebDriver and one session on the test executable with `args`; a home of its own,
 * or `options.home` (kept when the session closes: a later session finds the website data).
 * `options.binary` starts another executable in its place (a wrapper that runs it).
 */
export async function startSession(buildDir, args, options = {}) {
  const home = options.home ?? mkdtempSync(path.join(tmpdir(), 'qebo-bench-'));
  const env = { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    // its support log in the home too; no session bus, so runs side by side never hand over to one another
    XDG_STATE_HOME: path.join(home, 'state'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-session-bus')}`,
  };
  // Port 0: the driver takes one the kernel gives it as it binds, read back from its own
  // listening socket; a port found free beforehand could be taken by another run first.
  const driver = spawn('WebKitWebDriver', ['--port=0'], { env, stdio: 'ignore' });
  let port;
  const call = async (method, route, body) => {
    const res = await fetch(`http://127.0.0.1:${port}${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${route}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  };
  for (let i = 0; ; i++) {
    if (driver.exitCode !== null || driver.signalCode !== null) throw new Error('WebKitWebDriver ended as it started');
    port ??= listeningPortOf(driver.pid);
    try {
      if (port !== undefined && (await call('GET', '/status')).ready) break;
    } catch {}
    if (i > 100) throw new Error('WebKitWebDriver did not start');
    await sleep(100);
  }
  const created = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': {
          binary: options.binary ?? path.join(buildDir, 'src', 'qebo-client-test'),
          args: ['--automation', ...args],
        },
      },
    },
  });
  const id = created.sessionId;
  await call('POST', `/session/${id}/timeouts`, { script: 600000 });
  const s = {
    /** The driver's process; the program runs below it. */
    driverPid: driver.pid,
    call: (method, route, body) => call(method, `/session/${id}${route}`, body),
    async run(body, ...a) {
      const script = `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
          .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e && e.stack || e) }));`;
      const r = await s.call('POST', '/execute/async', { script, args: a });
      if (r.error !== undefined) throw new Error(r.error);
      return r.ok;
    },
    url: () => s.call('GET', '/url'),
    /** The address of the first page the program shows, once it has one. */
    firstPage: () => s.until('the first page', async () => {
      const at = await s.url();
      return at.startsWith('http') ? at : undefined;
    }),
    async until(what, probe, limit = 30000) {
      const end = Date.now() + limit;
      while (Date.now() < end) {
        try {
          const v = await probe();
          if (v) return v;
        } catch {}
        await sleep(100);
      }
      throw new Error(`timed out waiting for ${what}`);
    },
    /** Types into and clicks elements found by CSS, as a user does. */
    async type(css, text) {
      const el = Object.values(await s.until(css, () => s.call('POST', '/element', { using: 'css selector', value: css })))[0];
      await s.call('POST', `/element/${el}/value`, { text });
    },
    async click(css) {
      const el = Object.values(await s.until(css, () => s.call('POST', '/element', { using: 'css selector', value: css })))[0];
      await s.call('POST', `/element/${el}/click`, {});
    },
    async close() {
      await call('DELETE', `/session/${id}`).catch(() => {});
      driver.kill('SIGTERM');
      await sleep(500);
      if (options.home) return;
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {}
    },
  };
  return s;
}
