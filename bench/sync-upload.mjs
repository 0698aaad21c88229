// Benchmark of the upload of one large row in the engine that ships (the test executable's web
// view, driven through WebKitWebDriver) against the stand-in back end: one program queues one
// change of a row holding a blob of the given size (pseudo-random bytes, as a photo's are) and
// ends; a second one starts on the same website data, and the signed-in layout of its page
// uploads the change. Reported: the peak resident memory of its web process and of its network
// process (which keeps a Blob's bytes and sends them) from its start until the back end has the
// change, and the time that took. By default a small blob (what the page costs without a large
// upload), 32 MB, and the largest the import takes (its bound of value bytes less a little for
// the row's other fields). Each run checks that the back end got every byte; a change whose
// upload the page refuses is reported as such. Run by hand only.
//
//   bash bench/sync-upload.sh [bytes[,bytes...]] [runs]      (Xvfb + window manager around it)
// Environment: QEBO_BUILD_DIR (default build: its embedded page must be built for
// QEBO_BACKEND_PORT, default 8787).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../tests/backend/server.mjs';
import { localDbProbeScript } from '../tests/e2e/sync-probe.mjs';
import { mb, processesBelow, samplePeaks } from './lib/chromium.mjs';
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

/** By default a small blob (the page's own cost), 32 MB and the largest the import takes. */
const SIZES = process.argv[2] ? String(process.argv[2]).split(',').map(Number) : [1024, 32 * 1024 * 1024, importValueBound() - 1024];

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

/** A session on `home` showing `path` of the page, signed in. */
async function openPage(home, pathname) {
  const s = await startSession(BUILD, [], { home });
  await s.call('POST', '/timeouts', { script: UPLOAD_WAIT_MS });
  const origin = new URL(await s.firstPage()).origin;
  await s.run('for (const [k, v] of Object.entries(args[0])) localStorage.setItem(k, v);', sessionStorageItems());
  await s.call('POST', '/url', { url: origin + pathname });
  return s;
}

async function oneRun(size) {
  backend.api.state.syncOperations = [];
  backend.api.state.sessions = { [SESSION_TOKEN]: { account: 'demo', stadiumId: '101' } };
  const home = mkdtempSync(path.join(tmpdir(), 'qebo-bench-upload-'));
  try {
    // One program queues the change offline (its page's own flush would send it at once), then
    // ends; the next one starts on the same website data, and its page's layout uploads it.
    const maker = await openPage(home, '/data');
    const makerOrigin = new URL(await maker.url()).origin;
    try {
      // The screen has read its tables once its buttons stop loading: the page has settled.
      await maker.until('the local-database screen', () =>
        maker.run("return (!!document.querySelector('.local-db-page') && !document.querySelector('.local-db-toolbar .el-button.is-loading')) || undefined;"),
      );
      await maker.run(
        `const script = document.createElement('script'); script.textContent = args[0]; document.head.appendChild(script);
         const make = new Function('return ' + args[2])();
         const db = window.qeboLocalDbProbe.createLocalDb();
         await db.importSnapshot({ sourceName: 'bench', importedAt: new Date().toISOString(), tables: [{ name: 'photos', columns: ['id', 'data'], rows: [] }] });
         await db.upsertLocalRow('photos', { id: 1, data: make(args[1]) }, 1);`,
        probe,
        size,
        blobBytes.toString(),
      );
    } finally {
      await maker.close();
    }
    const t0 = Date.now();
    const s = await startSession(BUILD, [], { home });
    const web = samplePeaks({ pids: webProcessesOf(s, 'WebKitWebProcess') });
    const network = samplePeaks({ pids: webProcessesOf(s, 'WebKitNetworkProcess') });
    let outcome = 'no upload';
    try {
      await s.call('POST', '/timeouts', { script: UPLOAD_WAIT_MS });
      const first = await s.firstPage();
      // The program serves its page on the first free port from a fixed one: another program
      // running meanwhile moves it, and the page's data then belongs to another origin.
      if (new URL(first).origin !== makerOrigin) throw new Error(`the second program's page is on ${new URL(first).origin}, not ${makerOrigin}: another program holds the port`);
      // The first page is signed in already (the same website data) and its layout flushes at
      // once; a page that had to sign in first is taken to "/data".
      if (new URL(first).pathname === '/login') {
        await s.run('for (const [k, v] of Object.entries(args[0])) localStorage.setItem(k, v);', sessionStorageItems());
        await s.call('POST', '/url', { url: new URL(first).origin + '/data' });
      }
      while (Date.now() - t0 < UPLOAD_WAIT_MS) {
        if (backend.api.state.syncOperations.length > 0) {
          outcome = 'uploaded';
          break;
        }
        const failed = await s.run("return document.querySelector('.el-message--error')?.textContent ?? null;").catch(() => null);
        if (failed) {
          outcome = `refused: ${failed.trim()}`;
          break;
        }
        await sleep(200);
      }
    } finally {
      var ms = Date.now() - t0;
      var [webPeak, networkPeak] = [await web.stop(), await network.stop()];
      await s.close();
    }
    if (outcome === 'uploaded') {
      const sent = backend.api.state.syncOperations[0].row?.data;
      const made = blobBytes(size);
      const same = Array.isArray(sent) && sent.length === size && made.every((b, i) => sent[i] === b);
      if (!same) outcome = 'uploaded, but not the bytes made';
    }
    backend.api.state.syncOperations = [];
    return { outcome, ms, web: webPeak.rss, network: networkPeak.rss };
  } finally {
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

console.log(`one queued change of one row with a blob, uploaded at a page load (${RUNS} run${RUNS === 1 ? '' : 's'} each)`);
for (const size of SIZES) {
  for (let run = 0; run < RUNS; run += 1) {
    const r = await oneRun(size);
    console.log(
      `blob ${mb(size).padStart(7)} MB: ${r.outcome}; peak web process ${mb(r.web)} MB, network process ${mb(r.network)} MB; ${(r.ms / 1000).toFixed(1)} s from the start`,
    );
  }
}
await backend.close();
