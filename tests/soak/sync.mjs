// Sync soak: SOAK_OPERATIONS (default 10,000) local changes queued in the built page in chromium,
// then flushed by the signed-in layout to the stand-in back end while it misbehaves at random:
// it refuses the connection (closes it before applying), drops the answer after applying, answers
// 503, or answers 401 (the page then drops the session and shows the login page; the soak signs in
// again as staff would), and the page is reloaded at random moments. The stand-in applies each
// operation id once (its own de-duplication) and counts every copy it receives.
// Goals: every operation applied, in queue order, each id once; every copy of an id carries the
// same body; figures: how many copies a dropped answer cost, and how long the whole took.
//
//   bash tests/soak/run.sh sync
// Environment: QEBO_BACKEND_PORT (default 8787: the port the page in QEBO_DIST, default dist, was
// built for), SOAK_OPERATIONS, SOAK_FAULT_RATE (default 0.01: the chance of each fault per upload;
// 401 at a fifth of it), SOAK_LIMIT_S (default 3600).
import { chromium } from 'playwright-core';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBackend } from '../backend/server.mjs';
import { startStatic } from '../e2e/lib/static-server.mjs';
import { localDbProbeScript } from '../e2e/sync-probe.mjs';
import { limitRun, report, sleep } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const DIST = process.env.QEBO_DIST || path.resolve(here, '../../dist');
const COUNT = Number(process.env.SOAK_OPERATIONS || 10_000);
const RATE = Number(process.env.SOAK_FAULT_RATE || 0.01);
const LIMIT_MS = Number(process.env.SOAK_LIMIT_S || 3600) * 1000;
limitRun(LIMIT_MS + 60_000, 'sync soak');
const TOKEN = 'tok-soak';

const backend = await startBackend({ port: PORT });
const stat = await startStatic(DIST);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
});

// The stand-in's upload route with faults, de-duplication by id and a count of every copy.
const applied = []; // ids in the order first applied
const copies = new Map(); // id -> { count, body, differing, droppedAfterApply }
const faults = { refused: 0, dropped: 0, unavailable: 0, expired: 0 };
backend.api.route('POST', '/sync/local-operation', ({ body, token }) => {
  if (!backend.api.sessionOf(token)) return { status: 401, body: backend.api.fail('未登录', 401) };
  const id = body?.id;
  const text = JSON.stringify(body);
  const seen = copies.get(id);
  if (seen) {
    seen.count += 1;
    if (seen.body !== text) seen.differing += 1;
  } else {
    copies.set(id, { count: 1, body: text, differing: 0, droppedAfterApply: 0 });
  }
  const roll = Math.random();
  if (roll < RATE) {
    faults.refused += 1;
    return backend.api.dropped;
  }
  if (roll < 2 * RATE) {
    faults.unavailable += 1;
    return { status: 503, body: backend.api.fail('服务暂不可用', 503) };
  }
  if (roll < 2.2 * RATE) {
    faults.expired += 1;
    return { status: 401, body: backend.api.fail('登录已过期', 401) };
  }
  if (!applied.includes(id)) applied.push(id);
  if (roll < 3.2 * RATE) {
    faults.dropped += 1;
    copies.get(id).droppedAfterApply += 1;
    return backend.api.dropped;
  }
  return backend.api.ok({ id }, '同步成功');
});

let code = 1;
try {
  backend.api.state.sessions = { [TOKEN]: { account: 'demo', stadiumId: '101' } };
  const context = await browser.newContext({ serviceWorkers: 'block' });
  const page = await context.newPage();
  const signIn = async () => {
    await page.goto(stat.url + '/login');
    await page.evaluate((token) => {
      localStorage.setItem('access_token', token);
      localStorage.setItem('auth_user', JSON.stringify({ id: '1', username: 'demo', nickname: 'soak', role: 'admin', permissions: [] }));
      localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 1, root: 1 }, permissions: [], stadium: { id: 101 } }));
      localStorage.setItem('stadium_id', '101');
    }, TOKEN);
    await page.goto(stat.url + '/stock');
    await page.locator('.qebo-shell').waitFor({ timeout: 30_000 });
  };
  await signIn();
  await page.addScriptTag({ content: await localDbProbeScript() });

  // Queued while offline, so the flush starts only when the faults are in place.
  await context.setOffline(true);
  const queued = await page.evaluate(async (count) => {
    const db = window.qeboLocalDbProbe.createLocalDb();
    await db.importSnapshot({ sourceName: 'soak', importedAt: new Date().toISOString(), tables: [{ name: 'soak_rows', columns: ['id'], rows: [] }] });
    for (let i = 0; i < count; i += 1) {
      if (i % 3 === 2) await db.deleteLocalRow('soak_rows', i - 1);
      else await db.upsertLocalRow('soak_rows', { name: `row ${i}`, amount: i * 3, note: 'x'.repeat(40) }, i);
    }
    return (await db.listSyncQueue('pending')).map((op) => op.id);
  }, COUNT);

  const t0 = Date.now();
  await context.setOffline(false);
  let reloads = 0;
  let signIns = 0;
  let nextReload = Date.now() + 5000 + Math.random() * 15000;
  let nextProgress = t0 + 30_000;
  while (applied.length < queued.length && Date.now() - t0 < LIMIT_MS) {
    await sleep(200);
    if (page.url().includes('/login')) {
      // The stand-in said the login expired: staff sign in again.
      signIns += 1;
      await signIn().catch(() => {});
    } else if (Date.now() > nextReload) {
      reloads += 1;
      nextReload = Date.now() + 5000 + Math.random() * 15000;
      await page.reload().catch(() => {});
    }
    if (Date.now() > nextProgress) {
      nextProgress += 30_000;
      console.log(`${applied.length}/${queued.length} applied after ${Math.round((Date.now() - t0) / 1000)} s`);
    }
  }
  const tookS = (Date.now() - t0) / 1000;
  // The page's own record: nothing left pending, nothing marked failed.
  await page.addScriptTag({ content: await localDbProbeScript() }).catch(() => {});
  const left = await page
    .evaluate(async () => {
      const db = window.qeboLocalDbProbe.createLocalDb();
      return { pending: (await db.listSyncQueue('pending')).length, failed: (await db.listSyncQueue('failed')).length };
    })
    .catch(() => ({ pending: -1, failed: -1 }));
  await context.close();

  const position = new Map(queued.map((id, i) => [id, i]));
  const inOrder = applied.every((id, i) => position.get(id) === i);
  const missing = queued.filter((id) => !copies.has(id) || !applied.includes(id)).length;
  const strangers = applied.filter((id) => !position.has(id)).length;
  const differing = [...copies.values()].reduce((s, c) => s + c.differing, 0);
  const totalCopies = [...copies.values()].reduce((s, c) => s + c.count, 0);
  const dropped = [...copies.values()].filter((c) => c.droppedAfterApply > 0);
  const copiesAfterDrop = dropped.reduce((s, c) => s + c.count, 0);
  const failures = [];
  if (missing) failures.push(`${missing} operations never applied`);
  if (!inOrder) failures.push('operations applied out of queue order');
  if (strangers) failures.push(`${strangers} applied ids that were never queued`);
  if (differing) failures.push(`${differing} copies with another body than the first`);
  if (left.pending !== 0 || left.failed !== 0) failures.push(`the page still holds ${left.pending} pending and ${left.failed} failed operations`);
  code = report(
    `sync soak: ${queued.length} operations`,
    {
      applied: `${applied.length} of ${queued.length}, each once, ${inOrder ? 'in queue order' : 'OUT OF ORDER'}`,
      'copies received': `${totalCopies} (${totalCopies - queued.length} resends)`,
      faults: JSON.stringify(faults),
      'copies per dropped answer': dropped.length ? `${(copiesAfterDrop / dropped.length).toFixed(2)} (over ${dropped.length} operations whose answer was dropped)` : '-',
      'resent with another body': String(differing),
      'page reloads / sign-ins after a 401': `${reloads} / ${signIns}`,
      'left on the page': `${left.pending} pending, ${left.failed} failed`,
      'time to apply all': `${tookS.toFixed(0)} s (${(queued.length / tookS).toFixed(0)} operations/s)`,
    },
    failures,
  );
} catch (e) {
  console.error(e);
} finally {
  await browser.close();
  await stat.close();
  await backend.close();
}
process.exit(code);
