// Offline changes and their upload in chromium against the stand-in back end: changes made
// offline stay queued across a reload, reach the back end exactly once and in order when the
// browser comes back online, and survive a back end that answers 503 for a while (the page then
// tries again by itself), a refusal and an expired login; two tabs flushing one queue send each
// change once. A change made after a reload with the clock set back still goes up after the
// changes queued before it, also where two pages of the origin write in turn, and a saved row holding a blob (of a file made by the sqlite3 program,
// imported on "/data") carries its bytes as an array of numbers. The signed-in layout of the built page does the uploading; the changes are made
// in the page by the local database code itself (bundled on its own, see sync-probe.mjs).
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page, type Route } from 'playwright-core';
import { Control, DIST_DIR, pageBackend, startBackendAndPage, type Backend, type StaticPage } from './lib/harness';
import { until } from './lib/until';
import { storeSession, waitForToast } from './lib/page';
import { pickDbFile, sqlite3File } from './lib/sqlite3';
import { FLUSH_LOCK } from '../../web/localdb/syncQueue';
// @ts-expect-error plain ESM module without types
import { pageFolder } from './lib/static-server.mjs';
// @ts-expect-error plain ESM module without types
import { localDbProbeScript } from './sync-probe.mjs';

const SYNC_PATH = '/sync/local-operation';
/** Page loads on a busy machine take seconds each. */
const SLOW = 120_000;
const TOKEN = 'tok-sync-e2e';
const USER = { id: '1', username: 'demo', nickname: '演示管理员', role: 'admin', permissions: [] as string[] };
const PROFILE = { admin: { id: 1, account: 'demo', name: '演示管理员', root: 1 }, permissions: [], stadium: { id: 101 } };

interface Op {
  id: string;
  tableName: string;
  action: string;
  rowKey: unknown;
  row: Record<string, unknown> | null;
  status: string;
  createdAt: string;
  updatedAt: string;
}

let backend: Backend;
let control: Control;
let staticServer: StaticPage;
/** The page's files as `staticServer` answers them. */
let pageFiles: { answer(pathname: string): Promise<{ bytes: Buffer; type: string } | null> };
let browser: Browser;
let probe: string;
const contexts: BrowserContext[] = [];
const folder = mkdtempSync(path.join(tmpdir(), 'qebo-sync-'));

beforeAll(async () => {
  ({ backend, stat: staticServer } = await startBackendAndPage());
  control = new Control(backend.url);
  pageFiles = await pageFolder(DIST_DIR, { backend: pageBackend(backend) });
  // A page answered by the test (while offline) has no address of its own, so chromium would
  // count it as public and keep it from the loopback back end; the check is left out here.
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-sync',
      '--disable-features=LocalNetworkAccessChecks',
    ],
  });
  probe = await localDbProbeScript();
});

afterAll(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await browser?.close().catch(() => {});
  await staticServer?.close();
  await backend?.close();
});

beforeEach(async () => {
  await control.reset();
  await control.setState({ sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } } });
});

/**
 * Answers the page's own origin from the built folder with the program's asset rules (exact
 * file, else /index.html), so that the page loads while the browser is offline.
 */
async function serveFromDist(route: Route) {
  const hit = (await pageFiles.answer(decodeURIComponent(new URL(route.request().url()).pathname)))!;
  await route.fulfill({ status: 200, contentType: hit.type, body: hit.bytes });
}

async function signedInPage(options: { clock?: boolean } = {}): Promise<Page> {
  // Service workers are blocked so that every page request is the test's to answer.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN', serviceWorkers: 'block' });
  contexts.push(context);
  const page = await context.newPage();
  if (options.clock) await page.clock.install({ time: new Date('2026-07-01T09:00:00Z') });
  await page.goto(staticServer.url + '/login');
  await page.evaluate(storeSession, { token: TOKEN, user: USER, profile: PROFILE, stadiumId: '101' });
  await page.goto(staticServer.url + '/stock');
  await page.locator('.qebo-shell').waitFor();
  return page;
}

async function withProbe(page: Page) {
  if (!(await page.evaluate(() => 'qeboLocalDbProbe' in window))) await page.addScriptTag({ content: probe });
}

/** Makes four changes of one table through the local database: create, create, update, delete. */
async function makeChanges(page: Page): Promise<Op[]> {
  await withProbe(page);
  return page.evaluate(async () => {
    const db = (window as any).qeboLocalDbProbe.createLocalDb();
    await db.importSnapshot({
      sourceName: 'e2e.db',
      importedAt: new Date().toISOString(),
      tables: [{ name: 'demo_members', columns: ['id', 'name'], rows: [] }],
    });
    await db.upsertLocalRow('demo_members', { name: '甲' }, 1);
    await db.upsertLocalRow('demo_members', { name: '乙' }, 2);
    await db.upsertLocalRow('demo_members', { name: '甲二' }, 1);
    await db.deleteLocalRow('demo_members', 2);
    return db.listSyncQueue('pending');
  });
}

async function queued(page: Page, status: string): Promise<Op[]> {
  await withProbe(page);
  return page.evaluate((s) => (window as any).qeboLocalDbProbe.createLocalDb().listSyncQueue(s), status);
}

const accepted = async (): Promise<Op[]> => (await control.state()).syncOperations;
const uploads = async (): Promise<Op[]> => (await control.requests(SYNC_PATH)).map((r) => r.body);
const ids = (ops: Op[]) => ops.map((op) => op.id);


/** Real "offline" and "online" events of the window. */
async function reconnect(context: BrowserContext) {
  await context.setOffline(true);
  await context.setOffline(false);
}

/** Lets the page run for a while and checks that nothing more reaches the back end. */
async function settlesAt(count: number, page?: Page) {
  for (let i = 0; i < 6; i++) {
    if (page) await page.clock.runFor(5_000);
    await new Promise((r) => setTimeout(r, 100));
    expect(await uploads()).toHaveLength(count);
  }
}

describe('offline changes', () => {
  it('stay queued offline and across a reload, then go up once each, in order, when back online', async () => {
    const page = await signedInPage();
    const context = page.context();
    await context.route(staticServer.url + '/**', serveFromDist);
    await context.setOffline(true);
    expect(await page.evaluate(() => navigator.onLine)).toBe(false);

    const made = await makeChanges(page);
    expect(made.map((op) => [op.action, op.rowKey, op.status])).toEqual([
      ['create', 1, 'pending'],
      ['create', 2, 'pending'],
      ['update', 1, 'pending'],
      ['delete', 2, 'pending'],
    ]);

    await page.reload();
    await page.locator('.qebo-shell').waitFor();
    expect(await page.evaluate(() => navigator.onLine)).toBe(false);
    expect(await queued(page, 'pending')).toEqual(made);
    expect(await uploads()).toEqual([]);

    await context.setOffline(false);
    await until(accepted, (a) => a.length === made.length, 'the uploads');
    await until(() => queued(page, 'synced'), (s) => s.length === made.length, 'the synced marks');
    expect(ids(await accepted())).toEqual(ids(made));
    // Each sent whole, exactly once, nothing resent.
    expect(await uploads()).toEqual(made);
    expect(await queued(page, 'pending')).toEqual([]);
    const synced = await queued(page, 'synced');
    expect(synced.map(({ status, updatedAt, ...rest }) => rest)).toEqual(made.map(({ status, updatedAt, ...rest }) => rest));

    // Nothing is sent again: not on the next "online" event, not on a new mount of the layout.
    await reconnect(context);
    await page.reload();
    await page.locator('.qebo-shell').waitFor();
    await settlesAt(made.length);
  }, SLOW);
});

describe('an unsteady back end', () => {
  it.each([
    { outage: 'answers 503', answer: { status: 503, body: { code: 503, msg: '维护中', data: null } } },
    { outage: 'drops the connection', answer: { drop: true } },
  ])('loses nothing while it $outage: the first change stays pending, the order holds, and the page tries again by itself', async ({ answer }) => {
    const page = await signedInPage({ clock: true });
    const made = await makeChanges(page);
    await control.script({ method: 'POST', path: SYNC_PATH, ...answer, times: 6 });

    // First flush: the first change is tried four times (1 s, 2 s and 4 s apart), then the
    // flush ends with every change still pending.
    await reconnect(page.context());
    await until(uploads, (u) => u.length === 4, 'four tries', () => page.clock.runFor(1_000));
    await new Promise((r) => setTimeout(r, 300));
    expect(ids(await uploads())).toEqual(Array(4).fill(made[0].id));
    expect(await queued(page, 'pending')).toEqual(made);
    expect(await queued(page, 'failed')).toEqual([]);
    expect(await accepted()).toEqual([]);

    // Next flush, on its own after a wait (no reload, no "online" event): two more failures,
    // then the back end is back.
    await until(accepted, (a) => a.length === made.length, 'the uploads', () => page.clock.runFor(1_000));
    await until(() => queued(page, 'synced'), (s) => s.length === made.length, 'the synced marks');
    expect(ids(await accepted())).toEqual(ids(made));
    expect(ids(await uploads())).toEqual([...Array(6).fill(made[0].id), ...ids(made)]);
    expect(await queued(page, 'pending')).toEqual([]);
    // Nothing more once everything got through.
    await settlesAt(6 + made.length, page);
  }, SLOW);

  it('marks a refused change failed and still sends the later ones', async () => {
    const page = await signedInPage();
    const made = await makeChanges(page);
    await control.setState({ syncRefuseIds: [made[1].id] });
    await reconnect(page.context());
    await until(uploads, (u) => u.length === made.length, 'the uploads');
    await until(() => queued(page, 'pending'), (p) => p.length === 0, 'the marks');
    expect(ids(await queued(page, 'failed'))).toEqual([made[1].id]);
    expect(ids(await queued(page, 'synced'))).toEqual(ids([made[0], made[2], made[3]]));
    expect(ids(await accepted())).toEqual(ids([made[0], made[2], made[3]]));
    await reconnect(page.context());
    await settlesAt(made.length);
  }, SLOW);

  it.each([
    { expiry: 'code', answer: 'code 401 in a 200 answer' },
    { expiry: 'status', answer: 'HTTP 401' },
  ])('keeps changes pending through an expired login ($answer) and sends them after the next sign-in', async ({ expiry }) => {
    const page = await signedInPage();
    const made = await makeChanges(page);
    await control.setState({ sessions: {}, authExpiry: expiry });
    await reconnect(page.context());
    // the login screen drops `reason` once it has said it; the way back stays
    await page.waitForURL((url) => url.pathname === '/login' && url.searchParams.has('redirect'));
    expect(ids(await uploads())).toEqual([made[0].id]);
    expect(await queued(page, 'pending')).toEqual(made);

    await control.setState({ sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } } });
    await page.evaluate(storeSession, { token: TOKEN, user: USER, profile: PROFILE, stadiumId: '101' });
    await page.goto(staticServer.url + '/stock');
    await page.locator('.qebo-shell').waitFor();
    await until(accepted, (a) => a.length === made.length, 'the uploads after signing in');
    expect(ids(await accepted())).toEqual(ids(made));
    await until(() => queued(page, 'synced'), (s) => s.length === made.length, 'the synced marks');
  }, SLOW);
});

describe('two tabs of the origin', () => {
  /** The origin's flush locks, held and waiting, as one of its pages sees them. */
  const flushLocks = (page: Page) =>
    page.evaluate(async (name) => {
      const state = await navigator.locks.query();
      const count = (locks: LockInfo[] = []) => locks.filter((lock) => lock.name === name).length;
      return { held: count(state.held), waiting: count(state.pending) };
    }, FLUSH_LOCK);

  it('flushing one queue at once send each change once, in order', async () => {
    const page = await signedInPage();
    const context = page.context();
    await context.route(staticServer.url + '/**', serveFromDist);
    const second = await context.newPage();
    await second.goto(staticServer.url + '/stock');
    await second.locator('.qebo-shell').waitFor();
    await context.setOffline(true);
    const made = await makeChanges(page);

    // Both tabs flush at the "online" event; the first upload is held on its way. By then the
    // other tab's flush either waits for the lock or has sent the same change too.
    await control.setState({ syncHeld: true });
    await context.setOffline(false);
    await until(
      async () => ({ locks: await flushLocks(second), sent: (await uploads()).length }),
      ({ locks, sent }) => sent >= 2 || (sent === 1 && locks.held === 1 && locks.waiting === 1),
      'both tabs flushing',
    );
    await control.setState({ syncHeld: false });
    await until(() => queued(page, 'synced'), (s) => s.length === made.length, 'the synced marks');
    expect(ids(await uploads())).toEqual(ids(made));
    expect(ids(await accepted())).toEqual(ids(made));
    await settlesAt(made.length);
    expect(await flushLocks(page)).toEqual({ held: 0, waiting: 0 });
  }, SLOW);
});

describe('the order of changes', () => {
  /**
   * A signed-in page, offline (its own origin answered by the test), whose queue holds one
   * update of a table of one row: the page and the queued operation.
   */
  async function offlineWithOneUpdate(name: string, row: Record<string, unknown>, changed: Record<string, unknown>): Promise<{ page: Page; update: Op }> {
    const page = await signedInPage({ clock: true });
    await page.context().route(staticServer.url + '/**', serveFromDist);
    await page.context().setOffline(true);
    await withProbe(page);
    const [update] = await page.evaluate(
      async ({ name, row, changed }) => {
        const db = (window as any).qeboLocalDbProbe.createLocalDb();
        await db.importSnapshot({ sourceName: 'e2e.db', importedAt: new Date().toISOString(), tables: [{ name, columns: Object.keys(row), rows: [row] }] });
        await db.upsertLocalRow(name, changed, 1);
        return db.listSyncQueue('pending');
      },
      { name, row, changed },
    );
    return { page, update };
  }

  /** Staff set the time right (or the system's time sync did) while `op` was pending; the page loads again. */
  async function clockBackAndReload(page: Page, op: Op) {
    await page.clock.setSystemTime(Date.parse(op.createdAt) - 60_000);
    await page.reload();
    await page.locator('.qebo-shell').waitFor();
  }

  it('holds across a reload with the clock set back a minute: a change made after it goes up after the one still pending', async () => {
    const { page, update } = await offlineWithOneUpdate('demo_members', { id: 1, name: '甲' }, { id: 1, name: '甲二' });
    const context = page.context();

    await clockBackAndReload(page, update);
    expect(await page.evaluate(() => Date.now())).toBeLessThan(Date.parse(update.createdAt));
    await withProbe(page);
    await page.evaluate(() => (window as any).qeboLocalDbProbe.createLocalDb().deleteLocalRow('demo_members', 1));

    await context.setOffline(false);
    await until(accepted, (a) => a.length === 2, 'the uploads');
    expect((await accepted()).map((op) => [op.action, op.rowKey])).toEqual([
      ['update', 1],
      ['delete', 1],
    ]);
    expect((await accepted())[0].id).toBe(update.id);
    await until(() => queued(page, 'pending'), (p) => p.length === 0, 'the marks');
  }, SLOW);

  it('holds for two pages opened after the clock was set back: each change goes up after the ones made before it', async () => {
    const { page: pageA, update: first } = await offlineWithOneUpdate('prices', { id: 1, price: 5 }, { id: 1, price: 8 });
    const context = pageA.context();
    // Then both pages open the database, and each keeps its own.
    await clockBackAndReload(pageA, first);
    const pageB = await context.newPage();
    await pageB.goto(staticServer.url + '/stock');
    await pageB.locator('.qebo-shell').waitFor();
    for (const page of [pageA, pageB]) {
      await withProbe(page);
      await page.evaluate(() => ((window as any).pageDb = (window as any).qeboLocalDbProbe.createLocalDb()).listSyncQueue());
    }
    const write = (page: Page, price: number) => page.evaluate((p) => (window as any).pageDb.upsertLocalRow('prices', { id: 1, price: p }, 1), price);
    await write(pageA, 10);
    await write(pageA, 12);
    await write(pageB, 20);

    await context.setOffline(false);
    const sent = await until(accepted, (a) => a.length === 4, 'the uploads');
    expect(sent.map((op) => op.row?.price)).toEqual([8, 10, 12, 20]);
    await until(() => queued(pageB, 'pending'), (p) => p.length === 0, 'the marks');
  }, SLOW);
});

describe('byte values', () => {
  it('of a saved row holding a blob go up as a JSON array of numbers 0 to 255', async () => {
    const file = await sqlite3File(
      path.join(folder, 'photos.db'),
      "create table photos (id integer primary key, data blob, note text); insert into photos values (1, X'00FF10', 'old');",
    );
    const page = await signedInPage();
    await page.goto(staticServer.url + '/data');
    await page.locator('.local-db-page').waitFor();
    await waitForToast(page, '已读取本地库表列表');
    await pickDbFile(page, file);
    await waitForToast(page, '已导入 1 张表');
    const row = page.locator('.local-db-panel--preview .el-table__body-wrapper tbody tr').first();
    await until(() => row.innerText(), (text) => text.includes('[BLOB 3 字节] 00 ff 10'), 'the blob in the preview');

    await row.getByRole('button', { name: '编辑' }).click();
    const editor = page.locator('.el-dialog', { hasText: '编辑本地数据' });
    await editor.waitFor();
    await editor.locator('.el-form-item', { hasText: 'note' }).locator('input').fill('new');
    await editor.getByRole('button', { name: '保存到本地库' }).click();
    await waitForToast(page, '已保存到本地库，并加入待同步队列');

    const [sent] = await until(accepted, (a) => a.length === 1, 'the upload');
    expect([sent.tableName, sent.action, sent.rowKey]).toEqual(['photos', 'update', 1]);
    expect(sent.row).toMatchObject({ data: [0, 255, 16], note: 'new' });
    expect(await uploads()).toEqual([sent]);
    // The stored row keeps its bytes as bytes.
    const [synced] = await until(() => queued(page, 'synced'), (s) => s.length === 1, 'the synced mark');
    expect(await page.evaluate((op) => (window as any).qeboLocalDbProbe.createLocalDb().getLocalRow(op.tableName, op.rowKey).then((r: any) => r.data instanceof Uint8Array && [...r.data]), synced)).toEqual([0, 255, 16]);
  }, SLOW);
});
