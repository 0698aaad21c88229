// Where one operation's time goes in the sync flush: queues operations in the built page in
// chromium as bench/sync-flush.mjs does, then lets the signed-in layout flush them to the
// stand-in and times, per operation, from the page's own events (the upload's XMLHttpRequest and
// the marking's IndexedDB transaction, stamped by their events' own time stamps):
//   before send   the previous marking's completion to the next upload's send (the loop, the
//                 HTTP client's request side, the body's JSON)
//   on the wire   send to the answer's loadend (connection, stand-in, answer)
//   after answer  loadend to the marking's transaction start (the HTTP client's answer side, the
//                 outcome)
//   marking       the transaction's start to its completion
// and, with PROFILE=1, a CPU profile of the page's main thread over the flush (self time by
// function; the profiler slows the flush, so the ratio line is fair only without it). Each
// connection rule of the stand-in is measured in turn. PROFILE_OUT=/tmp/p also keeps each profile
// as /tmp/p-<rule>-<run>.cpuprofile (a page built with --minify false names its functions).
//
//   QEBO_DIST=/tmp/x-dist QEBO_BACKEND_PORT=8805 node bench/sync-flush-breakdown.mjs [operations] [runs]
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { startBackend } from '../tests/backend/server.mjs';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';
import { localDbProbeScript } from '../tests/e2e/sync-probe.mjs';
import { launchMarked } from './lib/chromium.mjs';
import { installBarePost, openSignedInPage, queueOperations } from './lib/sync-page.mjs';

const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const COUNT = Number(process.argv[2] || 1000);
const RUNS = Number(process.argv[3] || 1);
const PROFILE_OUT = process.env.PROFILE_OUT;
const PROFILE = Boolean(PROFILE_OUT) || process.env.PROFILE === '1';

// Runs in the page before its own code: stamps the uploads and the markings.
function stampEvents() {
  const stamps = { sends: [], answers: [], starts: [], completes: [] };
  window.__syncStamps = stamps;
  const open = XMLHttpRequest.prototype.open;
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    this.__syncUpload = String(url).includes('/sync/local-operation');
    return open.call(this, method, url, ...rest);
  };
  XMLHttpRequest.prototype.send = function (...args) {
    if (this.__syncUpload) {
      stamps.sends.push(performance.now());
      this.addEventListener('loadend', (event) => stamps.answers.push(event.timeStamp));
    }
    return send.apply(this, args);
  };
  const transaction = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function (stores, mode, ...rest) {
    const tx = transaction.call(this, stores, mode, ...rest);
    const names = Array.isArray(stores) ? stores : [stores];
    if (mode === 'readwrite' && names.length === 1 && names[0] === 'sync_queue') {
      stamps.starts.push(performance.now());
      tx.addEventListener('complete', (event) => stamps.completes.push(event.timeStamp));
    }
    return tx;
  };
}

// The floor of this way of flushing in this browser: the same request as the page's client sends
// it, then one read-write transaction that reads the record and puts it back changed, one after
// the other, with no client code around them; and each of the two alone, back to back (their sum
// falls short of the pair: each waits for a browser that went idle during the other).
async function floorLoop({ count, url, token }) {
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('sync-flush-floor', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('queue', { keyPath: 'id' });
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const ops = (await window.qeboLocalDbProbe.createLocalDb().listSyncQueue('synced')).slice(0, count);
  await new Promise((resolve) => {
    const tx = db.transaction('queue', 'readwrite');
    for (const op of ops) tx.objectStore('queue').put(op);
    tx.oncomplete = resolve;
  });
  // with the JSON of the answer read, as the page's client reads it
  const post = (body) => window.benchPost(url, token, body).then(JSON.parse);
  const mark = (id) =>
    new Promise((resolve, reject) => {
      const tx = db.transaction('queue', 'readwrite');
      const store = tx.objectStore('queue');
      const read = store.get(id);
      read.onsuccess = () => {
        store.put({ ...read.result, status: 'failed' });
        tx.commit();
      };
      tx.oncomplete = resolve;
      tx.onabort = () => reject(tx.error);
    });
  const timed = async (step) => {
    const t0 = performance.now();
    for (const op of ops) await step(op);
    return performance.now() - t0;
  };
  const send = (op) => post(JSON.stringify({ ...op, id: `floor-${op.id}`, tableName: 'bare' }));
  return {
    pairMs: await timed(async (op) => {
      await send(op);
      await mark(op.id);
    }),
    requestMs: await timed(send),
    transactionMs: await timed((op) => mark(op.id)),
  };
}

const RULES = [
  ['connection closed after each answer', false],
  ['connections kept', true],
];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

const stat = await startStatic(process.env.QEBO_DIST || 'dist');
const { browser } = await launchMarked();
const probe = await localDbProbeScript();
let backend = null;

async function oneRun(keepAlive) {
  await backend?.close();
  backend = await startBackend({ port: PORT, keepAlive });
  const { context, page, token } = await openSignedInPage(browser, stat.url, backend, { initScript: stampEvents });
  await page.addScriptTag({ content: probe });
  await context.setOffline(true);
  await queueOperations(page, COUNT);
  await page.evaluate(() => {
    const s = window.__syncStamps;
    s.sends.length = s.answers.length = s.starts.length = s.completes.length = 0;
  });
  const cdp = PROFILE ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  const t0 = performance.now();
  await context.setOffline(false);
  while ((await page.evaluate(() => window.__syncStamps.completes.length)) < COUNT) await new Promise((r) => setTimeout(r, 50));
  const flushMs = performance.now() - t0;
  const profile = cdp ? (await cdp.send('Profiler.stop')).profile : null;
  const s = await page.evaluate(() => window.__syncStamps);
  await page.evaluate(installBarePost);
  const floor = await page.evaluate(floorLoop, { count: COUNT, url: `${backend.url}/api/sync/local-operation`, token });
  await context.close();

  const before = [];
  const wire = [];
  const after = [];
  const marking = [];
  for (let i = 0; i < COUNT; i += 1) {
    if (i > 0) before.push(s.sends[i] - s.completes[i - 1]);
    wire.push(s.answers[i] - s.sends[i]);
    after.push(s.starts[i] - s.answers[i]);
    marking.push(s.completes[i] - s.starts[i]);
  }
  const span = s.completes[COUNT - 1] - s.sends[0];
  return { flushMs, span, before, wire, after, marking, profile, floor };
}

/** Self time by function over the profile, the idle and program parts apart. */
function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const time = new Map();
  for (let i = 0; i < profile.samples.length; i += 1) {
    const node = byId.get(profile.samples[i]);
    const f = node.callFrame;
    const file = f.url ? f.url.split('/').pop() : '';
    const key = `${f.functionName || '(anonymous)'} ${file}${f.url ? ':' + (f.lineNumber + 1) : ''}`;
    time.set(key, (time.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  }
  const total = [...time.values()].reduce((a, b) => a + b, 0);
  return { total, top: [...time].sort((a, b) => b[1] - a[1]).slice(0, 18) };
}

const fmt = (xs) => `median ${median(xs).toFixed(2)} mean ${mean(xs).toFixed(2)}`;
const ratios = new Map();
try {
  console.log(`${COUNT} operations, load ${load()} at start`);
  for (let run = 1; run <= RUNS; run += 1) {
    for (const [name, keepAlive] of RULES) {
      if (!ratios.has(name)) ratios.set(name, []);
      const r = await oneRun(keepAlive);
      const per = r.span / COUNT;
      const rate = (ms) => ((COUNT / ms) * 1000).toFixed(0);
      console.log(
        `run ${run}, ${name}: ${rate(r.flushMs)} ops/s, ${per.toFixed(2)} ms an operation; no client code: request then ` +
          `transaction ${rate(r.floor.pairMs)} ops/s, request alone ${rate(r.floor.requestMs)}, transaction alone ` +
          `${rate(r.floor.transactionMs)}; load ${load()}`,
      );
      ratios.get(name).push([r.flushMs, r.floor.pairMs]);
      console.log(`  before send  ${fmt(r.before)} ms`);
      console.log(`  on the wire  ${fmt(r.wire)} ms`);
      console.log(`  after answer ${fmt(r.after)} ms`);
      console.log(`  marking      ${fmt(r.marking)} ms`);
      if (!r.profile) continue;
      if (PROFILE_OUT) writeFileSync(`${PROFILE_OUT}-${keepAlive ? 'kept' : 'closed'}-${run}.cpuprofile`, JSON.stringify(r.profile));
      const { total, top } = selfTimes(r.profile);
      console.log(`  main thread profile over ${total.toFixed(0)} ms (self time):`);
      for (const [key, ms] of top) console.log(`    ${ms.toFixed(1).padStart(8)} ms ${((ms / total) * 100).toFixed(1).padStart(5)} %  ${key}`);
    }
  }
  const summary = [...ratios].map(([name, list]) => {
    const flush = median(list.map(([f]) => f));
    const pair = median(list.map(([, p]) => p));
    return `${name} ${(pair / flush).toFixed(2)}x`;
  });
  console.log(`load at end ${load()}; ratio of the flush to its floor (request then transaction, no client code): ${summary.join('; ')}`);
} finally {
  await browser.close();
  await stat.close();
  await backend?.close();
}
