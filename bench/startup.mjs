// Start-up of the desktop program beside Chromium in app mode, same page, same run:
//  - time from starting the program to the page's first paint (median of N runs, cold: each
//    run gets fresh website data), read from the page's own paint timing;
//  - peak memory of each program's processes (the program and every process it spawns: WebKit's
//    web and network processes, Chromium's renderers and helpers), summed over the tree and
//    sampled every 20 ms: RSS (shared pages counted in every process) and PSS (shared pages
//    split between the processes that map them).
// Our program runs as the test executable under WebKitWebDriver (the driver only starts it and
// reads the page); Chromium gets --app=<url> from a static server of the same folder and is read
// over its DevTools port.
//   node bench/startup.mjs <build dir> <page folder> [runs]
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir, cpus, loadavg } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';

const [buildDir, distDir, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg ?? 7);
const TEST_PROGRAM = path.resolve(buildDir, 'src', 'qebo-client-test');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function until(what, probe, ms = 30_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
    } catch {
      /* not yet */
    }
    await sleep(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// --- process tree memory ------------------------------------------------------------------
function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      table.set(Number(name), { ppid, rss });
    } catch {
      /* gone */
    }
  }
  return table;
}

function pssOf(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function treeMem(rootPid, table = processTable()) {
  let rss = 0;
  let pss = 0;
  const stack = [rootPid];
  const seen = new Set();
  while (stack.length) {
    const pid = stack.pop();
    if (seen.has(pid)) continue;
    seen.add(pid);
    if (!table.has(pid)) continue;
    rss += table.get(pid).rss;
    pss += pssOf(pid);
    for (const [child, p] of table) if (p.ppid === pid) stack.push(child);
  }
  return { rss, pss }; // kB
}

function sampler(rootPidOf) {
  const peak = { rss: 0, pss: 0 };
  let running = true;
  const loop = (async () => {
    while (running) {
      const pid = rootPidOf();
      if (pid) {
        const m = treeMem(pid);
        peak.rss = Math.max(peak.rss, m.rss);
        peak.pss = Math.max(peak.pss, m.pss);
      }
      await sleep(20);
    }
  })();
  return { stop: async () => ((running = false), await loop, peak) };
}

// --- our program through WebKitWebDriver --------------------------------------------------
async function wd(port, method, route, body) {
  const res = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${route}: ${json.value?.message}`);
  return json.value;
}

const PAINT = `const e = performance.getEntriesByType('paint');
  const p = e.find((x) => x.name === 'first-contentful-paint') || e.find((x) => x.name === 'first-paint');
  return p ? performance.timeOrigin + p.startTime : null;`;

async function runOurs() {
  const home = mkdtempSync(path.join(tmpdir(), 'qebo-bench-'));
  const env = { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  try {
    await until('WebKitWebDriver', async () => (await wd(port, 'GET', '/status')).ready);
    const findProgram = () => {
      for (const [pid, p] of processTable()) if (p.ppid === driver.pid) return pid;
      return 0;
    };
    let programPid = 0;
    const mem = sampler(() => programPid || (programPid = findProgram()));
    const t0 = performance.timeOrigin + performance.now();
    const session = await wd(port, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: TEST_PROGRAM, args: ['--automation'] } } },
    });
    const sid = session.sessionId;
    const painted = await until('first paint', () => wd(port, 'POST', `/session/${sid}/execute/sync`, { script: PAINT, args: [] }));
    await sleep(3000); // let the page settle; memory keeps being sampled
    const peak = await mem.stop();
    await wd(port, 'DELETE', `/session/${sid}/window`).catch(() => {});
    await wd(port, 'DELETE', `/session/${sid}`).catch(() => {});
    return { paint: painted - t0, peakKb: peak };
  } finally {
    driver.kill('SIGTERM');
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  }
}

// --- Chromium in app mode -----------------------------------------------------------------
async function cdpEvaluate(wsUrl, expression) {
  const ws = new WebSocket(wsUrl);
  await new Promise((r, j) => (ws.once('open', r), ws.once('error', j)));
  const answer = new Promise((resolve) =>
    ws.on('message', (m) => {
      const msg = JSON.parse(String(m));
      if (msg.id === 1) resolve(msg.result?.result?.value ?? null);
    }),
  );
  ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
  const v = await answer;
  ws.close();
  return v;
}

async function runChromium(url) {
  const profile = mkdtempSync(path.join(tmpdir(), 'qebo-bench-chromium-'));
  const port = await freePort();
  const t0 = performance.timeOrigin + performance.now();
  const child = spawn(
    'chromium',
    [
      `--app=${url}`,
      `--user-data-dir=${profile}`,
      `--remote-debugging-port=${port}`,
      '--no-first-run',
      '--no-default-browser-check',
      '--password-store=basic',
      '--no-sandbox', // the bench runs as root
      '--window-size=800,600',
    ],
    { stdio: 'ignore' },
  );
  const mem = sampler(() => child.pid);
  try {
    const target = await until('the app page', async () => {
      const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      return list.find((t) => t.type === 'page' && t.url.startsWith(url));
    });
    const painted = await until('first paint', () =>
      cdpEvaluate(target.webSocketDebuggerUrl, `(() => { ${PAINT} })()`),
    );
    await sleep(3000);
    const peak = await mem.stop();
    return { paint: painted - t0, peakKb: peak };
  } finally {
    child.kill('SIGTERM');
    await sleep(500);
    rmSync(profile, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const server = await startStatic(distDir);
const ours = [];
const chromium = [];
for (let i = 0; i < RUNS; i++) {
  ours.push(await runOurs());
  chromium.push(await runChromium(`${server.url}/`));
}
await server.close();

const line = (name, runs) => {
  const paints = runs.map((r) => r.paint);
  const rss = runs.map((r) => r.peakKb.rss / 1024);
  const pss = runs.map((r) => r.peakKb.pss / 1024);
  return `${name.padEnd(26)} first paint median ${median(paints).toFixed(0)} ms (min ${Math.min(...paints).toFixed(0)}, max ${Math.max(...paints).toFixed(0)}); peak memory median RSS ${median(rss).toFixed(0)} MiB, PSS ${median(pss).toFixed(0)} MiB`;
};
console.log(`machine: ${cpus().length} cores, ${cpus()[0]?.model}, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${RUNS} cold runs each`);
console.log(line('qebo-client (WebKitGTK)', ours));
console.log(line('chromium --app, static', chromium));
