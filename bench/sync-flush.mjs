// Benchmark of the sync upload: queues 1,000 local changes in the built page in chromium, then
// lets the signed-in layout flush them to the stand-in back end on loopback, and reports
// operations per second (queueing and uploading) and peak memory (the page's JS heap and the
// renderer process's resident size). Every run checks that each operation arrived exactly once
// and in queue order.
//
// The stand-in closes the connection after every answer (tests/backend/server.mjs says why);
// a real back end keeps connections. Each run is done under both rules in turns, so the figures
// show what the rule costs: the flush, the same number of bare POSTs from the page, and the
// local marking alone (the flush's other half).
//
//   QEBO_OUT_DIR=/tmp/x-dist VITE_API_BASE_URL=http://127.0.0.1:8805/api \
//     VITE_SOCKET_URL=ws://127.0.0.1:8805/socket npx vite build
//   QEBO_DIST=/tmp/x-dist QEBO_BACKEND_PORT=8805 node bench/sync-flush.mjs [operations] [runs]
import { cpus, loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../tests/backend/server.mjs';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';
import { localDbProbeScript } from '../tests/e2e/sync-probe.mjs';
import { launchMarked, procInfo, rendererPids } from './lib/chromium.mjs';
import { installBarePost, openSignedInPage, queueOperations } from './lib/sync-page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const DIST = process.env.QEBO_DIST || path.resolve(here, '../dist');
const COUNT = Number(process.argv[2] || 1000);
const RUNS = Number(process.argv[3] || 3);

let backend = null;
async function backendWith(keepAlive) {
  await backend?.close();
  backend = await startBackend({ port: PORT, keepAlive });
}
const stat = await startStatic(DIST);
const { browser, mark: MARK } = await launchMarked();
const probe = await localDbProbeScript();

async function oneRun() {
  const { context, page, token: TOKEN } = await openSignedInPage(browser, stat.url, backend);
  await page.addScriptTag({ content: probe });

  // Queue while offline, so that nothing is sent before the flush that is measured.
  await context.setOffline(true);
  const queueMs = await queueOperations(page, COUNT);

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  let peakHeap = 0;
  let peakRss = 0;
  let sampling = true;
  const renderers = rendererPids(MARK);
  const sampler = (async () => {
    while (sampling) {
      const { metrics } = await cdp.send('Performance.getMetrics');
      peakHeap = Math.max(peakHeap, metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0);
      for (const pid of renderers) peakRss = Math.max(peakRss, procInfo(pid)?.rss ?? 0);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();

  const t0 = performance.now();
  await context.setOffline(false);
  while (backend.api.state.syncOperations.length < COUNT) await new Promise((r) => setTimeout(r, 10));
  const uploadedMs = performance.now() - t0;
  while ((await page.evaluate(() => window.qeboLocalDbProbe.createLocalDb().listSyncQueue('pending'))).length > 0) {
    await new Promise((r) => setTimeout(r, 20));
  }
  const flushMs = performance.now() - t0;
  sampling = false;
  await sampler;

  // The flush's local half alone: marking the same operations once more, one at a time.
  const markMs = await page.evaluate(async () => {
    const db = window.qeboLocalDbProbe.createLocalDb();
    const ops = await db.listSyncQueue('synced');
    const t0 = performance.now();
    for (const op of ops) await db.markSyncOperation(op.id, 'synced');
    return performance.now() - t0;
  });

  // Baseline: the same number of bare POSTs from the page to the same endpoint, one at a time.
  const bareMs = await page.evaluate(
    async ({ count, url, token }) => {
      const t0 = performance.now();
      for (let i = 0; i < count; i += 1) {
        await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', token }, body: JSON.stringify({ id: `bare-${i}`, tableName: 'bare', action: 'create' }) });
      }
      return performance.now() - t0;
    },
    { count: COUNT, url: `http://127.0.0.1:${PORT}/api/sync/local-operation`, token: TOKEN },
  );
  // The same with what the page's HTTP client sends: XMLHttpRequest, both login headers, a whole
  // queued operation as the body.
  await page.evaluate(installBarePost);
  const xhrMs = await page.evaluate(
    async ({ count, url, token }) => {
      const ops = await window.qeboLocalDbProbe.createLocalDb().listSyncQueue('synced');
      const post = (body) => window.benchPost(url, token, body);
      const t0 = performance.now();
      for (let i = 0; i < count; i += 1) await post(JSON.stringify({ ...ops[i % ops.length], id: `bare-xhr-${i}`, tableName: 'bare' }));
      return performance.now() - t0;
    },
    { count: COUNT, url: `http://127.0.0.1:${PORT}/api/sync/local-operation`, token: TOKEN },
  );
  const accepted = backend.api.state.syncOperations.filter((op) => op.tableName !== 'bare');
  const inOrder = accepted.every((op, i) => i === 0 || accepted[i - 1].id < op.id);
  const unique = new Set(accepted.map((op) => op.id)).size;
  await context.close();
  return { queueMs, uploadedMs, flushMs, bareMs, xhrMs, markMs, peakHeap, peakRss, inOrder, unique, accepted: accepted.length };
}

const mb = (bytes) => (bytes / 1024 / 1024).toFixed(1);
const rate = (ms) => ((COUNT / ms) * 1000).toFixed(0);
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const RULES = [
  ['connection closed after each answer', false],
  ['connections kept', true],
];
const results = new Map(RULES.map(([name]) => [name, []]));
console.log(`machine: ${cpus().length} cores, load ${load()} at start; ${COUNT} operations, ${RUNS} runs under each rule`);
try {
  for (let run = 1; run <= RUNS; run += 1) {
    for (const [name, keepAlive] of RULES) {
      await backendWith(keepAlive);
      const r = await oneRun();
      results.get(name).push(r);
      const good = r.accepted === COUNT && r.unique === COUNT && r.inOrder;
      console.log(
        `run ${run}, ${name}: queued in ${r.queueMs.toFixed(0)} ms (${rate(r.queueMs)} ops/s); ` +
          `flushed in ${r.flushMs.toFixed(0)} ms (${rate(r.flushMs)} ops/s); bare POSTs ${rate(r.bareMs)} ops/s (as the page sends them ${rate(r.xhrMs)}); ` +
          `marking alone ${rate(r.markMs)} ops/s; peak JS heap ${mb(r.peakHeap)} MB, peak renderer RSS ${mb(r.peakRss)} MB; ` +
          `accepted ${r.accepted}, distinct ${r.unique}, in order ${r.inOrder}${good ? '' : '  <-- NOT EXACTLY ONCE IN ORDER'}; load ${load()}`,
      );
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const summary = [];
  for (const [name, list] of results) {
    const flush = rate(median(list.map((r) => r.flushMs)));
    console.log(
      `median of ${RUNS}, ${name}: queue ${rate(median(list.map((r) => r.queueMs)))} ops/s, flush ${flush} ops/s ` +
        `(bare POSTs ${rate(median(list.map((r) => r.bareMs)))} ops/s, as the page sends them ${rate(median(list.map((r) => r.xhrMs)))}, marking alone ${rate(median(list.map((r) => r.markMs)))} ops/s), ` +
        `peak JS heap ${mb(Math.max(...list.map((r) => r.peakHeap)))} MB, peak renderer RSS ${mb(Math.max(...list.map((r) => r.peakRss)))} MB`,
    );
    const flushRatio = median(list.map((r) => r.bareMs)) / median(list.map((r) => r.flushMs));
    summary.push(`${name} ${(Number(flush) / 200).toFixed(2)}x (${flushRatio.toFixed(2)}x its bare POSTs)`);
  }
  const allGood = [...results.values()].flat().every((r) => r.accepted === COUNT && r.unique === COUNT && r.inOrder);
  console.log(`load at end ${load()}; every operation exactly once and in order: ${allGood}`);
  console.log(`ratio of the flush to 200 ops/s: ${summary.join('; ')}`);
} finally {
  await browser.close();
  await stat.close();
  await backend?.close();
}
