// Benchmark of the upload of one large row in the engine that ships (the test executable's web
// view, driven through WebKitWebDriver) against the stand-in back end: queues one change of a
// row holding a blob of the given size (pseudo-random bytes, as a photo's are; by default the
// largest the import takes, its bound of value bytes less a little for the row's other fields),
// then reloads the page, whose signed-in layout flushes the queue, and reports the peak resident
// memory of the web process (and of the network process, which keeps a Blob's bytes and sends
// them) from the reload until the back end has the change, beside the web process's resident
// memory before the reload, and the time it took. Each run checks that the back end got every
// byte. A change whose upload the page refuses is reported as such. Run by hand only.
//
//   bash bench/sync-upload.sh [bytes[,bytes...]] [runs]      (Xvfb + window manager around it)
// Environment: QEBO_BUILD_DIR (default build: its embedded page must be built for
// QEBO_BACKEND_PORT, default 8787).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../tests/backend/server.mjs';
import { localDbProbeScript } from '../tests/e2e/sync-probe.mjs';
import { mb, procInfo, processesBelow, samplePeaks } from './lib/chromium.mjs';
import { sleep, startSession } from './lib/desktop.mjs';
import { sessionStorageItems, SESSION_TOKEN } from './lib/venue.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const BUILD = process.env.QEBO_BUILD_DIR || path.resolve(here, '../build');
const RUNS = Number(process.argv[3] || 1);
/** Longest wait for one upload to arrive. */
const UPLOAD_WAIT_MS = 5 * 60_000;

/** The import's bound of value bytes as web/localdb/sqliteFile.ts states it. */
function importValueBound() {
  const source = readFileSync(path.resolve(here, '../web/localdb/sqliteFile.ts'), 'utf8');
  const found = source.match(/const MAX_IMPORT_VALUE_BYTES = ([\d_ *]+);/);
  if (!found) throw new Error('MAX_IMPORT_VALUE_BYTES is not a product of numbers in web/localdb/sqliteFile.ts');
  return found[1].split('*').reduce((product, factor) => product * Number(factor.trim().replace(/_/g, '')), 1);
}

const SIZES = process.argv[2] ? String(process.argv[2]).split(',').map(Number) : [importValueBound() - 1024];

/** Byte `i` of the bench's blob: a linear congruential sequence, also run in the page. */
function blobBytes(length) {
  const bytes = new Uint8Array(length);
  let x = 20250301;
  for (let i = 0; i < length; i += 1) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

const backend = await startBackend({ port: PORT });
const probe = await localDbProbeScript();

const webProcessesOf = (s, kind) => () => processesBelow((pid) => pid === String(s.driverPid)).filter((p) => p.cmd.includes(kind)).map((p) => p.pid);

async function oneRun(size) {
  backend.api.state.syncOperations = [];
  backend.api.state.sessions = { [SESSION_TOKEN]: { account: 'demo', stadiumId: '101' } };
  const s = await startSession(BUILD, []);
  try {
    await s.call('POST', '/timeouts', { script: UPLOAD_WAIT_MS });
    const first = await s.until('the first page', async () => {
      const at = await s.url();
      return at.startsWith('http') ? at : undefined;
    });
    const origin = new URL(first).origin;
    await s.run('for (const [k, v] of Object.entries(args[0])) localStorage.setItem(k, v);', sessionStorageItems());
    await s.call('POST', '/url', { url: origin + '/data' });
    await s.until('the local-database screen', () => s.run("return !!document.querySelector('.local-db-page') || undefined;"));
    // The change is queued through a local database of its own, so the page's flush does not
    // hear of it: it goes up at the next page load, the one measured.
    await s.run(
      `const script = document.createElement('script'); script.textContent = args[0]; document.head.appendChild(script);
       const make = new Function('return ' + args[2])();
       const db = window.qeboLocalDbProbe.createLocalDb();
       await db.importSnapshot({ sourceName: 'bench', importedAt: new Date().toISOString(), tables: [{ name: 'photos', columns: ['id', 'data'], rows: [] }] });
       await db.upsertLocalRow('photos', { id: 1, data: make(args[1]) }, 1);`,
      probe,
      size,
      blobBytes.toString(),
    );
    const webProcesses = webProcessesOf(s, 'WebKitWebProcess');
    const networkProcesses = webProcessesOf(s, 'WebKitNetworkProcess');
    // The page that made the blob goes; what its process keeps afterwards is the baseline.
    await s.call('POST', '/url', { url: origin + '/login' });
    await sleep(3000);
    const before = Math.max(0, ...webProcesses().map((pid) => procInfo(pid)?.rss ?? 0));
    const web = samplePeaks({ pids: webProcesses });
    const network = samplePeaks({ pids: networkProcesses });
    const t0 = Date.now();
    await s.call('POST', '/url', { url: origin + '/data' });
    let outcome = 'no upload';
    while (Date.now() - t0 < UPLOAD_WAIT_MS) {
      if (backend.api.state.syncOperations.length > 0) {
        outcome = 'uploaded';
        break;
      }
      const failed = await s.run("return window.qeboLocalDbProbe ? null : document.querySelector('.el-message--error')?.textContent ?? null;").catch(() => null);
      if (failed) {
        outcome = `refused: ${failed.trim()}`;
        break;
      }
      await sleep(200);
    }
    const ms = Date.now() - t0;
    const [webPeak, networkPeak] = [await web.stop(), await network.stop()];
    if (outcome === 'uploaded') {
      const sent = backend.api.state.syncOperations[0].row?.data;
      const made = blobBytes(size);
      const same = Array.isArray(sent) && sent.length === size && made.every((b, i) => sent[i] === b);
      if (!same) outcome = 'uploaded, but not the bytes made';
    }
    backend.api.state.syncOperations = [];
    return { outcome, ms, before: before, web: webPeak.rss, network: networkPeak.rss };
  } finally {
    await s.close();
  }
}

console.log(`one queued change of one row with a blob, uploaded at a page load (${RUNS} run${RUNS === 1 ? '' : 's'} each)`);
for (const size of SIZES) {
  for (let run = 0; run < RUNS; run += 1) {
    const r = await oneRun(size);
    console.log(
      `blob ${mb(size).padStart(7)} MB: ${r.outcome}; web process ${mb(r.before)} MB before, peak ${mb(r.web)} MB; network process peak ${mb(r.network)} MB; ${(r.ms / 1000).toFixed(1)} s`,
    );
  }
}
await backend.close();
