// Table floor under load, in chromium against the stand-in back end: a venue of 300 tables in
// 6 types, 200 of them running, on a controlled page clock.
//
// Reports
//   - scripting time per one-second tick (median and 99th percentile over 120 ticks), from the
//     start of the interval's callback to the end of the render it queued (Vue flushes in a
//     microtask queued before the closing mark): as main-thread CPU time (thread clock of a
//     DevTools trace, so a busy machine inflates it less) and as wall time on the page's real
//     clock; the wall time of the clock loop alone; the same for a floor without running tables
//     (the harness's share); and the page's whole ScriptDuration over those two minutes;
//   - back-end requests per minute: the first minute after loading, and steady state;
//   - the largest number of requests in any one second;
//   - JS heap in use after garbage collection at minute 1 and after 30 simulated minutes.
//
//   node bench/floor.mjs
// Environment: BENCH_MINUTES (default 30), QEBO_DIST (a page built for BENCH_PORT; built into /tmp/floor-bench-dist when
// absent), BENCH_PORT (default 8803), CHROMIUM (default /usr/bin/chromium).
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { chromium } from 'playwright-core';
import { startBackend } from '../tests/backend/server.mjs';
import { PER_TYPE, RUNNING, TYPES, venue } from './lib/venue.mjs';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';

const PORT = Number(process.env.BENCH_PORT || 8803);
const TOKEN = 'tok-bench';
const MINUTES = Number(process.env.BENCH_MINUTES || 30);

let dist = process.env.QEBO_DIST;
if (!dist) {
  dist = '/tmp/floor-bench-dist';
  console.log(`building the page into ${dist} for port ${PORT}...`);
  execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], {
    stdio: 'inherit',
    env: {
      ...process.env,
      QEBO_OUT_DIR: dist,
      VITE_API_BASE_URL: `http://127.0.0.1:${PORT}/api`,
      VITE_SOCKET_URL: `ws://127.0.0.1:${PORT}/socket`,
    },
  });
}

const backend = await startBackend({ port: PORT });
const stat = await startStatic(dist);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});

const control = (path, body) =>
  fetch(`http://127.0.0.1:${PORT}/__control${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => r.json());

const quantile = (values, q) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

async function openFloor(running) {
  const t0 = Math.floor(Date.now() / 1000) * 1000;
  await control('/reset', {});
  await control('/refuse-sockets', { refuse: true }); // no PONG moving the server clock
  await control('/state', { sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } }, ...venue(t0, running) });
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 }, locale: 'zh-CN' });
  const page = await context.newPage();
  // The real clock, kept before the page clock replaces it.
  await page.addInitScript(() => {
    window.__realNow = performance.now.bind(performance);
  });
  await page.addInitScript((token) => {
    localStorage.setItem('access_token', token);
    localStorage.setItem('auth_user', JSON.stringify({ id: '1', username: 'demo', nickname: '演示', role: 'admin', permissions: ['overview:read'] }));
    localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 1, account: 'demo', name: '演示', root: 1 }, permissions: [{ url: 'overview:read' }] }));
    localStorage.setItem('stadium_id', '101');
  }, TOKEN);
  await page.clock.install({ time: t0 - 1000 });
  await page.clock.pauseAt(t0);
  // Times each run of the floor's one-second interval, from its start to the end of the render
  // it queued (Vue flushes in a microtask queued before ours).
  await page.addInitScript(() => {
    window.__tickCosts = [];
    const fakeSetInterval = window.setInterval;
    window.setInterval = function (fn, ms, ...rest) {
      if (ms !== 1000 || typeof fn !== 'function') return fakeSetInterval.call(window, fn, ms, ...rest);
      return fakeSetInterval.call(window, () => {
        const start = window.__realNow();
        console.timeStamp('floor-tick-start');
        fn();
        const sync = window.__realNow() - start;
        Promise.resolve().then(() => {
          console.timeStamp('floor-tick-end');
          window.__tickCosts.push(window.__realNow() - start);
          (window.__tickSync ||= []).push(sync);
        });
      }, ms);
    };
  });
  await page.goto(`${stat.url}/overview`);
  await page.waitForFunction((n) => document.querySelectorAll('.table-tile').length === n, TYPES * PER_TYPE, { timeout: 60_000 });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  return { page, context, cdp };
}

const metric = async (cdp, name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
const settle = () => new Promise((r) => setTimeout(r, 15));

/** Page-measured ms of each tick over `n` one-second steps of the page clock. */
async function tickCosts(page, n) {
  await page.evaluate(() => (window.__tickCosts.length = 0));
  for (let i = 0; i < n; i++) {
    await page.clock.runFor(1000);
    await settle(); // lets re-read answers land between ticks, as they would in a real second
  }
  return page.evaluate(() => window.__tickCosts.slice());
}

/** Thread CPU ms between each tick's start and end marks in a trace. */
function threadTimes(trace) {
  const events = (trace.traceEvents || trace).filter((e) => e.name === 'TimeStamp' && typeof e.tts === 'number');
  const out = [];
  let start;
  for (const e of events.sort((a, b) => a.ts - b.ts)) {
    const message = e.args?.data?.message;
    if (message === 'floor-tick-start') start = e.tts;
    else if (message === 'floor-tick-end' && start !== undefined) {
      out.push((e.tts - start) / 1000);
      start = undefined;
    }
  }
  return out;
}

async function heapAfterGc(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  return metric(cdp, 'JSHeapUsedSize');
}

console.log(`machine: ${os.cpus().length} cores, ${os.cpus()[0].model}`);

// Harness share: the same steps on a floor without running tables.
{
  const { page, context, cdp } = await openFloor(0);
  const idle = await tickCosts(page, 120);
  console.log(`floor without running tables: per tick median ${quantile(idle, 0.5).toFixed(2)} ms, p99 ${quantile(idle, 0.99).toFixed(2)} ms`);
  await context.close();
}

{
  const { page, context, cdp } = await openFloor(RUNNING);
  const loadedRequests = (await control('/requests')).length;
  const perSecond = [];
  let seen = loadedRequests;
  const costs = [];
  await browser.startTracing(page, { categories: ['devtools.timeline'] });
  const scriptBefore = await metric(cdp, 'ScriptDuration');
  for (let s = 0; s < 120; s++) {
    costs.push(...(await tickCosts(page, 1)));
    const now = (await control('/requests')).length;
    perSecond.push(now - seen);
    seen = now;
  }
  const cpu = threadTimes(JSON.parse((await browser.stopTracing()).toString('utf8')));
  const firstMinute = perSecond.slice(0, 60).reduce((a, b) => a + b, 0);
  const secondMinute = perSecond.slice(60, 120).reduce((a, b) => a + b, 0);
  console.log(`${TYPES * PER_TYPE} tables in ${TYPES} types, ${RUNNING} running`);
  const syncPart = await page.evaluate(() => window.__tickSync.slice(-120));
  console.log(`  of which the clock loop itself: median ${quantile(syncPart, 0.5).toFixed(2)} ms, p99 ${quantile(syncPart, 0.99).toFixed(2)} ms`);
  if (cpu.length) {
    console.log(`main-thread CPU time per tick over ${cpu.length} ticks: median ${quantile(cpu, 0.5).toFixed(2)} ms, p99 ${quantile(cpu, 0.99).toFixed(2)} ms, max ${Math.max(...cpu).toFixed(2)} ms`);
  }
  console.log(`wall time per tick over 120 ticks: median ${quantile(costs, 0.5).toFixed(2)} ms, p99 ${quantile(costs, 0.99).toFixed(2)} ms, max ${Math.max(...costs).toFixed(2)} ms`);
  const scriptAll = ((await metric(cdp, 'ScriptDuration')) - scriptBefore) * 1000;
  console.log(`all page scripting over those 120 s (ticks, re-read answers, harness): ${scriptAll.toFixed(1)} ms, ${(scriptAll / 120).toFixed(2)} ms per second`);
  console.log(`requests while loading: ${loadedRequests}`);
  console.log(`requests in the first minute after loading: ${firstMinute} (${(firstMinute / 60).toFixed(2)}/s); most in one second: ${Math.max(...perSecond.slice(0, 60))}`);

  const heapMinute1 = await heapAfterGc(cdp);
  let steady = 0;
  let steadyMax = 0;
  let heapMid = 0;
  for (let minute = 2; minute < MINUTES; minute++) {
    const before = (await control('/requests')).length;
    let last = before;
    for (let s = 0; s < 60; s++) {
      await page.clock.runFor(1000);
      await settle();
      if (s % 10 === 9) {
        const now = (await control('/requests')).length;
        steadyMax = Math.max(steadyMax, (now - last) / 10);
        last = now;
      }
    }
    steady += (await control('/requests')).length - before;
    if (minute === Math.floor(MINUTES / 2)) heapMid = await heapAfterGc(cdp);
  }
  const heapMinute30 = await heapAfterGc(cdp);
  const steadyPerMinute = (steady + secondMinute) / (MINUTES - 1);
  console.log(`requests per minute in steady state (minutes 2-${MINUTES}): ${steadyPerMinute.toFixed(1)} (${(steadyPerMinute / 60).toFixed(2)}/s; running ÷ 60 = ${(RUNNING / 60).toFixed(2)}/s); highest 10 s average: ${steadyMax.toFixed(1)}/s`);
  console.log(`JS heap after GC: minute 1 ${(heapMinute1 / 1048576).toFixed(2)} MiB, minute ${Math.floor(MINUTES / 2)} ${(heapMid / 1048576).toFixed(2)} MiB, minute ${MINUTES} ${(heapMinute30 / 1048576).toFixed(2)} MiB`);
  const tiles = await page.locator('.table-tile.is-active .fotercar').count();
  console.log(`running tiles showing a clock at the end: ${tiles}`);
  await context.close();
}

await browser.close();
await stat.close();
await backend.close();
