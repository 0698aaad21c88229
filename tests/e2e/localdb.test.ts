// The local-database screen in chromium against the stand-in back end: a SQLite file made in the
// test is picked through the page's own file input, its tables and rows are shown, rows are
// edited and deleted (each change queued, then uploaded once while the screen is shown), the
// sample tables and the order join are written (orders with repeated ids edited and deleted as
// clicked), an import replaces every stored row of its tables, a file that is not SQLite is
// refused with the tables left as they were, texts are kept exactly as the file holds them (a
// text that is no UTF-8 as its bytes, shown as a blob; a long text cut in the grid and whole in
// the row editor), a file over the import's bound is refused with the tables left as they were, a
// column named in GBK keeps its values, a table of long column names is read and the next import
// works, a full-text table over a view is refused within its bound while the page answers, and an
// upload that meets a 503 goes up later by itself.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import initSqlJs from 'sql.js';
import type { BrowserContext, Page } from 'playwright-core';
import { startWorld, type World } from './lib/harness';
import { until } from './lib/until';
import { messageBoxes, storeSession, toastTexts, waitForToast } from './lib/page';
import { sqlite3File } from './lib/sqlite3';
// @ts-expect-error plain ESM module without types
import { localDbProbeScript } from './sync-probe.mjs';
import { MAX_IMPORT_ROWS, MAX_IMPORT_VALUE_BYTES } from '../../web/localdb/sqliteFile';
import { MAX_STALL_MS } from '../../web/localdb/sqliteInWorker';

const SYNC_PATH = '/sync/local-operation';
const SLOW = 120_000;
const TOKEN = 'tok-localdb';
const USER = { id: '1', username: 'demo', nickname: '演示管理员', role: 'admin', permissions: [] as string[] };
const PROFILE = { admin: { id: 1, account: 'demo', name: '演示管理员', root: 1 }, permissions: [], stadium: { id: 101 } };

let world: World;
let probe: string;
/** The test's pages end with it, so none of their uploads reaches the next test's back end. */
const opened: BrowserContext[] = [];
const folder = mkdtempSync(path.join(tmpdir(), 'qebo-localdb-'));

/** A SQLite file written by sql.js in this process. */
async function sqliteFile(name: string, build: (run: (sql: string, params?: unknown[]) => void) => void): Promise<string> {
  const SQL = await initSqlJs();
  const db = new SQL.Database();
  build((sql, params) => db.run(sql, params as never));
  const file = path.join(folder, name);
  writeFileSync(file, db.export());
  db.close();
  return file;
}

/**
 * A file of table "t" of integer ids 1 to `rows` and a generated column computed by
 * `expression`. The engine computes generated columns on insert too, so the expression is put in
 * the schema after the rows are in.
 */
const generatedFile = (name: string, rows: number, expression: string) =>
  sqlite3File(
    path.join(folder, name),
    `create table t (id integer primary key, v as (0));
     with recursive n(i) as (select 1 union all select i + 1 from n where i < ${rows}) insert into t (id) select i from n;
     pragma writable_schema = on;
     update sqlite_master set sql = 'CREATE TABLE t (id integer primary key, v as (${expression}))' where name = 't';`,
  );

const venueFile = () =>
  sqliteFile('venue.db', (run) => {
    run('create table members (id integer primary key, name text, level text)');
    run("insert into members values (1, 'Ann', 'VIP'), (2, 'Bo', 'Normal'), (3, 'Cy', 'Trial')");
    // The same id twice: the rows are keyed by their position and both are kept.
    run('create table visits (id integer, note text)');
    run("insert into visits values (5, 'first'), (5, 'second'), (6, 'third')");
    run('create table photos (id integer primary key, data blob)');
    run('insert into photos values (1, ?)', [new Uint8Array([0, 1, 0xfe, 0xff])]);
  });

beforeAll(async () => {
  world = await startWorld();
  probe = await localDbProbeScript();
});

afterAll(async () => {
  await world?.close();
});

afterEach(async () => {
  for (const context of opened.splice(0)) await context.close();
});

beforeEach(async () => {
  await world.control.reset();
  await world.control.setState({ sessions: { [TOKEN]: { account: 'demo', stadiumId: '101' } } });
});

async function dataPage(options: { clock?: boolean } = {}): Promise<Page> {
  const context = await world.newContext();
  opened.push(context);
  const page = await context.newPage();
  if (options.clock) await page.clock.install();
  await page.addInitScript(storeSession, { token: TOKEN, user: USER, profile: PROFILE, stadiumId: '101' });
  await page.goto(world.pageUrl + '/data');
  await page.locator('.local-db-page').waitFor();
  await waitForToast(page, '已读取本地库表列表');
  return page;
}

const tableItems = (page: Page) =>
  page.locator('.local-table-item').evaluateAll((items) =>
    items.map((item) => [...item.children].map((c) => c.textContent?.trim()).concat(item.classList.contains('is-active') ? ['open'] : [])),
  );

/** The preview grid's body cells, row by row, without the action column. */
const previewRows = (page: Page) =>
  page.locator('.local-db-panel--preview .el-table__body-wrapper tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll('td')].slice(0, -1).map((td) => td.textContent?.trim())),
  );

/** The order join's body cells, row by row, without the action column. */
const orderRows = (page: Page) =>
  page.locator('.local-db-panel--orders .el-table__body-wrapper tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll('td')].slice(0, -1).map((td) => td.textContent?.trim())),
  );

const orderRow = (page: Page, index: number) => page.locator('.local-db-panel--orders .el-table__body-wrapper tbody tr').nth(index);

const previewTitle = (page: Page) => page.locator('.local-db-panel--preview .local-db-panel__title').innerText();

/** Presses "导入 .db 文件" and picks the file in the chooser that the page's file input opens. */
async function pickFile(page: Page, file: string) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('.local-db-upload .el-button', { hasText: '导入 .db 文件' }).click()]);
  expect(await chooser.element().getAttribute('accept')).toBe('.db,.sqlite,.sqlite3');
  await chooser.setFiles(file);
}

function previewRow(page: Page, index: number) {
  return page.locator('.local-db-panel--preview .el-table__body-wrapper tbody tr').nth(index);
}

async function queue(page: Page, status: string) {
  if (!(await page.evaluate(() => 'qeboLocalDbProbe' in window))) await page.addScriptTag({ content: probe });
  return page.evaluate((s) => (window as any).qeboLocalDbProbe.createLocalDb().listSyncQueue(s), status);
}


const uploads = async () => (await world.control.requests(SYNC_PATH)).map((r) => r.body);
const accepted = async (): Promise<any[]> => (await world.control.state()).syncOperations;

async function confirmBox(page: Page, title: string) {
  const box = messageBoxes(page).filter({ hasText: title });
  await box.waitFor();
  await box.getByRole('button', { name: 'OK' }).click();
}

/** The stored rows of a table as text: a byte array as its bytes. */
const storedRows = async (page: Page, table: string) => {
  if (!(await page.evaluate(() => 'qeboLocalDbProbe' in window))) await page.addScriptTag({ content: probe });
  return page.evaluate(async (name) => {
    const result = await (window as any).qeboLocalDbProbe.createLocalDb().getLocalTable(name, { limit: 100 });
    const shown = (v: unknown) => (v instanceof Uint8Array ? { bytes: [...v] } : v);
    return (result?.rows ?? []).map((row: Record<string, unknown>) => Object.fromEntries(Object.entries(row).map(([k, v]) => [k, shown(v)])));
  }, table);
};


describe('importing a SQLite file', () => {
  it('shows the tables and rows of the picked file; a row edited or deleted is queued and uploaded once; importing again replaces the tables', async () => {
    const page = await dataPage();
    expect(await page.locator('.local-db-panel--tables').innerText()).toContain('暂无本地表');
    expect(await page.locator('.local-db-panel--preview').innerText()).toContain('请选择一张表');

    const file = await venueFile();
    await pickFile(page, file);
    await waitForToast(page, '已导入 3 张表');
    // Uploads wait for the test, so that the screen's pending count can be seen.
    await world.control.setState({ syncHeld: true });
    expect(await tableItems(page)).toEqual([
      ['members', '3 行 / 3 列', 'venue.db', 'open'],
      ['photos', '1 行 / 2 列', 'venue.db'],
      ['visits', '3 行 / 2 列', 'venue.db'],
    ]);
    expect(await previewTitle(page)).toMatch(/members\s+3 行 \/ 待同步 0 条/);
    expect(await previewRows(page)).toEqual([
      ['1', 'Ann', 'VIP'],
      ['2', 'Bo', 'Normal'],
      ['3', 'Cy', 'Trial'],
    ]);

    // Edit the second member.
    await previewRow(page, 1).getByRole('button', { name: '编辑' }).click();
    const editor = page.locator('.el-dialog', { hasText: '编辑本地数据' });
    await editor.waitFor();
    expect(await editor.locator('.el-form-item__label').allInnerTexts()).toEqual(['id', 'name', 'level']);
    await editor.locator('.el-form-item', { hasText: 'name' }).locator('input').fill('Bob');
    await editor.getByRole('button', { name: '保存到本地库' }).click();
    await waitForToast(page, '已保存到本地库，并加入待同步队列');
    await editor.waitFor({ state: 'hidden' });
    expect(await previewRows(page)).toEqual([
      ['1', 'Ann', 'VIP'],
      ['2', 'Bob', 'Normal'],
      ['3', 'Cy', 'Trial'],
    ]);
    expect(await previewTitle(page)).toMatch(/3 行 \/ 待同步 1 条/);

    // Delete the second of the two rows with id 5: its stored key is its position.
    await page.locator('.local-table-item', { hasText: 'visits' }).click();
    await waitForToast(page, '已读取 visits');
    expect(await previewRows(page)).toEqual([
      ['5', 'first'],
      ['5', 'second'],
      ['6', 'third'],
    ]);
    await previewRow(page, 1).getByRole('button', { name: '删除' }).click();
    await confirmBox(page, '删除本地数据');
    await waitForToast(page, '已从本地库删除，并加入待同步队列');
    expect(await previewRows(page)).toEqual([
      ['5', 'first'],
      ['6', 'third'],
    ]);
    expect((await tableItems(page))[2]).toEqual(['visits', '2 行 / 2 列', 'venue.db', 'open']);
    expect(await previewTitle(page)).toMatch(/2 行 \/ 待同步 2 条/);

    // A blob is shown by its size and first bytes, and cannot be edited.
    await page.locator('.local-table-item', { hasText: 'photos' }).click();
    await waitForToast(page, '已读取 photos');
    expect(await previewRows(page)).toEqual([['1', '[BLOB 4 字节] 00 01 fe ff']]);
    await previewRow(page, 0).getByRole('button', { name: '编辑' }).click();
    await editor.waitFor();
    expect(await editor.locator('.el-form-item', { hasText: 'data' }).locator('input').isDisabled()).toBe(true);
    await editor.getByRole('button', { name: '取消' }).click();
    await editor.waitFor({ state: 'hidden' });

    // Both changes go up while the screen is shown, once each, and are marked synced.
    await world.control.setState({ syncHeld: false });
    const sent = await until(accepted, (a) => a.length === 2, 'the uploads');
    expect(sent.map((op: any) => [op.tableName, op.action, op.rowKey, op.row])).toEqual([
      ['members', 'update', 2, { id: '2', name: 'Bob', level: 'Normal' }],
      ['visits', 'delete', 1, null],
    ]);
    await until(() => queue(page, 'synced'), (s) => s.length === 2, 'the synced marks');
    expect(await queue(page, 'pending')).toEqual([]);
    expect(await uploads()).toHaveLength(2);

    // Importing the file again replaces its tables; the queued changes stay queued. The first
    // import's toast can still be up on a fast run: wait until it has gone so the toast below
    // is the second import's own.
    await page.locator('.el-message__content', { hasText: '已导入 3 张表' }).first().waitFor({ state: 'detached', timeout: 10_000 });
    await pickFile(page, file);
    await waitForToast(page, '已导入 3 张表');
    expect((await tableItems(page)).map((item) => item.slice(0, 2))).toEqual([
      ['members', '3 行 / 3 列'],
      ['photos', '1 行 / 2 列'],
      ['visits', '3 行 / 2 列'],
    ]);
    // The open table's preview is read again after the import's toast: wait for the new rows.
    const rows = await until(() => previewRows(page), (r) => JSON.stringify(r[1]) === JSON.stringify(['2', 'Bo', 'Normal']), 'the re-imported preview');
    expect(rows).toHaveLength(3);
  }, SLOW);

  it('replaces every row of a table on a new import, also a row stored under an id of an older form', async () => {
    const page = await dataPage();
    await pickFile(page, await venueFile());
    await waitForToast(page, '已导入 3 张表');
    // A row of "members" as an older layout stored it, under an id of another form.
    await page.evaluate(
      () =>
        new Promise<void>((resolve, reject) => {
          const opening = indexedDB.open('dade-local-db');
          opening.onsuccess = () => {
            const tx = opening.result.transaction('local_table_rows', 'readwrite');
            tx.objectStore('local_table_rows').put({ id: 'members:9', tableName: 'members', rowKey: 9, row: { id: 9, name: 'Old', level: 'Gone' }, updatedAt: 0 });
            tx.oncomplete = () => (opening.result.close(), resolve());
            tx.onerror = () => reject(tx.error);
          };
          opening.onerror = () => reject(opening.error);
        }),
    );
    const file = await sqliteFile('members.db', (run) => {
      run('create table members (id integer primary key, name text, level text)');
      run("insert into members values (4, 'Di', 'VIP'), (5, 'Ed', 'Normal')");
    });
    await pickFile(page, file);
    await waitForToast(page, '已导入 1 张表');
    expect(await previewTitle(page)).toMatch(/^members\s+2 行/);
    expect(await previewRows(page)).toEqual([
      ['4', 'Di', 'VIP'],
      ['5', 'Ed', 'Normal'],
    ]);
  }, SLOW);

  it('refuses a file that is not SQLite and leaves the tables as they were', async () => {
    const page = await dataPage();
    await pickFile(page, await venueFile());
    await waitForToast(page, '已导入 3 张表');
    const before = await tableItems(page);
    const text = path.join(folder, 'members.db');
    writeFileSync(text, 'id,name\n1,Ann\n'.repeat(20));
    await pickFile(page, text);
    await waitForToast(page, '所选文件不是 SQLite 数据库文件');
    expect(await tableItems(page)).toEqual(before);
    expect((await previewRows(page)).length).toBe(3);
    expect(await toastTexts(page)).not.toContain('已导入 0 张表');
  }, SLOW);
});

describe('what an import keeps and refuses', () => {
  it('keeps a text holding U+0000 whole, and a text that is no UTF-8 as its exact bytes, shown and kept as a blob', async () => {
    const page = await dataPage();
    const file = await sqlite3File(
      path.join(folder, 'texts.db'),
      `create table notes (id integer primary key, v text, label text);
       insert into notes values (1, 'abc' || char(0) || 'def', 'nul'), (2, CAST(x'ff61' AS TEXT), 'ff'), (3, CAST(x'c4e3bac3' AS TEXT), 'gbk'), (4, '会员', 'utf8');`,
    );
    await pickFile(page, file);
    await waitForToast(page, '已导入 1 张表');
    const stored = [
      { id: 1, v: 'abc\u0000def', label: 'nul' },
      { id: 2, v: { bytes: [0xff, 0x61] }, label: 'ff' },
      { id: 3, v: { bytes: [0xc4, 0xe3, 0xba, 0xc3] }, label: 'gbk' },
      { id: 4, v: '会员', label: 'utf8' },
    ];
    expect(await storedRows(page, 'notes')).toEqual(stored);
    expect(await previewRows(page)).toEqual([
      ['1', 'abc\u0000def', 'nul'],
      ['2', '[BLOB 2 字节] ff 61', 'ff'],
      ['3', '[BLOB 4 字节] c4 e3 ba c3', 'gbk'],
      ['4', '会员', 'utf8'],
    ]);

    // The GBK text is not editable, and an edit of the row's other field keeps its bytes.
    await world.control.setState({ syncHeld: true });
    await previewRow(page, 2).getByRole('button', { name: '编辑' }).click();
    const editor = page.locator('.el-dialog', { hasText: '编辑本地数据' });
    await editor.waitFor();
    expect(await editor.locator('.el-form-item').nth(1).locator('input').isDisabled()).toBe(true);
    await editor.locator('.el-form-item').nth(2).locator('input').fill('gbk2');
    await editor.getByRole('button', { name: '保存到本地库' }).click();
    await waitForToast(page, '已保存到本地库，并加入待同步队列');
    expect((await storedRows(page, 'notes'))[2]).toEqual({ id: '3', v: { bytes: [0xc4, 0xe3, 0xba, 0xc3] }, label: 'gbk2' });
  }, SLOW);

  it('shows a long text cut in the grid, its length and first characters, and whole in the row editor', async () => {
    const page = await dataPage();
    // About a million characters, each a place where a line may break: the grid's slowest kind.
    const body = `会员备注${'会员卡'.repeat(349_525)}END`;
    const file = await sqlite3File(
      path.join(folder, 'long-text.db'),
      `create table notes (id integer primary key, body text);
       insert into notes values (1, 'short'), (2, '会员备注' || replace(hex(zeroblob(349525)), '00', '会员卡') || 'END');`,
    );
    await pickFile(page, file);
    await waitForToast(page, '已导入 1 张表');
    expect(await previewRows(page)).toEqual([
      ['1', 'short'],
      ['2', `[文本 1048582 字] ${body.slice(0, 50)}…`],
    ]);
    // What the grid lays out: no cell holds more than a short text.
    const longestCell = await page.locator('.local-db-panel--preview .el-table__body-wrapper td').evaluateAll((cells) => Math.max(...cells.map((td) => td.textContent?.length ?? 0)));
    expect(longestCell).toBeLessThan(200);

    await previewRow(page, 1).getByRole('button', { name: '编辑' }).click();
    const editor = page.locator('.el-dialog', { hasText: '编辑本地数据' });
    await editor.waitFor();
    const item = editor.locator('.el-form-item', { hasText: 'body' });
    // The dialog opens with the text's length and start: a field of a megabyte takes seconds to lay out.
    await expect.poll(() => item.textContent()).toContain(`[文本 1048582 字] ${body.slice(0, 50)}…`);
    expect((await editor.textContent())!.length).toBeLessThan(1000);
    await item.getByRole('button', { name: '编辑全文' }).click();
    const field = item.locator('textarea');
    expect(await field.isDisabled()).toBe(false);
    expect(await field.evaluate((input: HTMLTextAreaElement) => input.value) === body).toBe(true);
    // Saved unchanged, the whole text is stored.
    await editor.getByRole('button', { name: '保存到本地库' }).click();
    await waitForToast(page, '已保存到本地库，并加入待同步队列');
    expect((await storedRows(page, 'notes'))[1]).toEqual({ id: '2', body });
  }, SLOW);

  const MB = MAX_IMPORT_VALUE_BYTES / 1024 / 1024;
  it.each([
    {
      file: `a table of ${MAX_IMPORT_ROWS + 1} rows`,
      make: () => generatedFile('rows.db', MAX_IMPORT_ROWS + 1, 'id'),
      toast: `文件中的表合计 ${(MAX_IMPORT_ROWS + 1).toLocaleString('en-US')} 行，最多可导入 ${MAX_IMPORT_ROWS.toLocaleString('en-US')} 行`,
    },
    {
      file: 'a generated column of 1 MB a row, in 400 rows',
      make: () => generatedFile('generated.db', 400, 'zeroblob(1048576)'),
      toast: `文件中的值合计超过 ${MB} MB，最多可导入 ${MB} MB`,
    },
    {
      file: 'one generated value of 900 MB',
      make: () => generatedFile('huge.db', 1, 'zeroblob(900000000)'),
      toast: `文件中的值合计超过 ${MB} MB，最多可导入 ${MB} MB`,
    },
  ])('refuses $file with one toast naming the bound, and leaves the tables as they were', async ({ make, toast }) => {
    const page = await dataPage();
    await pickFile(page, await venueFile());
    await waitForToast(page, '已导入 3 张表');
    const before = await tableItems(page);
    const members = await storedRows(page, 'members');
    await pickFile(page, await make());
    await waitForToast(page, toast, 30_000);
    expect((await toastTexts(page)).filter((text) => text.includes('最多可导入'))).toEqual([toast]);
    expect(await page.locator('.el-message--error').count()).toBe(1);
    expect(await tableItems(page)).toEqual(before);
    expect(await storedRows(page, 'members')).toEqual(members);
    expect(await storedRows(page, 't')).toEqual([]);
    // The screen is free again.
    expect(await page.locator('.local-db-toolbar .el-button.is-loading').count()).toBe(0);
  }, SLOW);
});

describe('files that broke the import before', () => {
  it('keeps the values of a column named in GBK, reads a table of 1,000 columns named with 1,000 bytes each and imports after it, and refuses full-text tables over views within their bounds while the page answers', async () => {
    const page = await dataPage();

    // 1,000 columns, each named with 1,000 bytes, in one row: read, and the engine works after it.
    const names = Array.from({ length: 1000 }, (_, i) => `${String(i).padStart(4, '0')}${'n'.repeat(996)}`);
    const wide = await sqliteFile('wide.db', (run) => {
      run(`create table wide (${names.map((n) => `"${n}"`).join(', ')})`);
      run(`insert into wide ("${names[0]}", "${names[999]}") values ('first', 'last')`);
      // Opened first, by name: the grid of the wide table is not what this test is about.
      run("create table a_small (v); insert into a_small values ('x')");
    });
    await pickFile(page, wide);
    await waitForToast(page, '已导入 2 张表');
    const wideRow = await storedRows(page, 'wide');
    expect([wideRow.length, wideRow[0][names[0]], wideRow[0][names[999]], Object.keys(wideRow[0]).length]).toEqual([1, 'first', 'last', 1000]);

    // The middle column's name is stored as GBK (姓名), as older Chinese software writes it.
    const gbk = await sqlite3File(
      path.join(folder, 'gbk.db'),
      Buffer.concat([
        Buffer.from('create table members (id integer primary key, '),
        Buffer.from('d0d5c3fb', 'hex'),
        Buffer.from(" text, phone text); insert into members values (1, 'Zhang', '138'), (2, 'Li', '139');"),
      ]),
    );
    await pickFile(page, gbk);
    await until(() => tableItems(page), (items) => items.some((item) => item[0] === 'members'), 'the members table listed');
    expect(await storedRows(page, 'members')).toEqual([
      { id: 1, 姓名: 'Zhang', phone: '138' },
      { id: 2, 姓名: 'Li', phone: '139' },
    ]);
    await until(() => previewRows(page), (rows) => rows.length === 2, 'the members preview');
    expect(await previewRows(page)).toEqual([
      ['1', 'Zhang', '138'],
      ['2', 'Li', '139'],
    ]);
    const before = await tableItems(page);

    // Full-text tables whose content is a view, which the engine reads (and sorts) whole.
    const ftsOver = (name: string, view: string) =>
      sqlite3File(
        path.join(folder, name),
        `create table base (id integer primary key, body text);
         with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) insert into base select x, 'hello ' || x from c;
         create view v as ${view};
         create virtual table f using fts4(body, content='v');`,
      );
    // A view of 4 million rows: refused by its count of rows.
    await pickFile(page, await ftsOver('fts-4m.db', 'select a.id * 10000 + b.id as rowid, a.body || b.body as body from base a, base b'));
    await waitForToast(page, /^文件中的表合计 4,00\d,\d{3} 行，最多可导入 150,000 行$/, MAX_STALL_MS);
    await until(() => page.locator('.local-db-toolbar .el-button.is-loading').count(), (n) => n === 0, 'the screen free again');
    // A view whose one count never ends, in little memory: stopped once the read has made no
    // progress for its bound of time. The
    // page paints and answers meanwhile, while the import is still running: it cannot have ended.
    await pickFile(page, await ftsOver('fts-endless.db', 'select id as rowid, body from base where (with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c) > 0'));
    await page.locator('.local-db-toolbar .el-button.is-loading').first().waitFor({ timeout: 10_000 });
    const stillReading = await page.evaluate(
      () => new Promise<boolean>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(document.querySelector('.local-db-toolbar .el-button.is-loading') !== null)))),
    );
    expect(stillReading).toBe(true);
    await waitForToast(page, `读取表“f”时超过 ${MAX_STALL_MS / 1000} 秒没有进展，已停止`, MAX_STALL_MS + 10_000);
    expect((await toastTexts(page)).filter((text) => text.includes('已停止'))).toHaveLength(1);
    expect(await tableItems(page)).toEqual(before);
    await until(() => page.locator('.local-db-toolbar .el-button.is-loading').count(), (n) => n === 0, 'the screen free again');

    // And the next import works.
    await pickFile(page, await venueFile());
    await waitForToast(page, '已导入 3 张表');
  }, SLOW);
});

describe('sample data and the order join', () => {
  it('writes the two sample tables, adds, edits and deletes orders of the join', async () => {
    const page = await dataPage();
    expect(await page.locator('.local-db-panel--orders').innerText()).toContain('请先写入测试数据，再读取订单组合示例');

    // Before the sample data exists, writing an order says why it cannot.
    await page.getByRole('button', { name: '写入订单组合示例' }).click();
    await waitForToast(page, '请先写入测试数据，确保 demo_members 和 demo_orders 两张表存在');

    await page.getByRole('button', { name: '写入测试数据' }).click();
    await waitForToast(page, '测试数据已写入本地库');
    await world.control.setState({ syncHeld: true });
    expect((await tableItems(page)).map((item) => item.slice(0, 2).concat(item.slice(3)))).toEqual([
      ['demo_members', '3 行 / 5 列', 'open'],
      ['demo_orders', '2 行 / 6 列'],
    ]);
    expect(await orderRows(page)).toEqual([
      ['1001', '张晓明', '13800000001', 'Normal', '56', 'done', '2026-07-01 10:00:00'],
      ['1002', '李佳怡', '13800000002', 'VIP', '128', 'processing', '2026-07-01 10:20:00'],
    ]);
    expect(await page.locator('.local-db-panel--orders .local-db-panel__title').innerText()).toMatch(/2 行/);

    await page.getByRole('button', { name: '写入订单组合示例' }).click();
    await waitForToast(page, '已写入会员表和订单表，并刷新组合示例');
    expect(await orderRows(page)).toHaveLength(3);
    expect(await previewTitle(page)).toMatch(/demo_members\s+4 行 \/ 待同步 2 条/);

    // Edit the first sample order.
    await page.locator('.local-db-panel--orders .el-table__body-wrapper tbody tr').first().getByRole('button', { name: '编辑' }).click();
    const editor = page.locator('.el-dialog', { hasText: '编辑订单组合数据' });
    await editor.waitFor();
    expect(await editor.locator('.el-form-item', { hasText: '订单ID' }).locator('input').isDisabled()).toBe(true);
    await editor.locator('.el-form-item', { hasText: '会员名称' }).locator('input').fill('张晓明二');
    await editor.getByRole('button', { name: '保存组合数据' }).click();
    await waitForToast(page, '已更新会员表和订单表，并刷新组合示例');
    expect((await orderRows(page))[0].slice(0, 3)).toEqual(['1001', '张晓明二', '13800000001']);

    // Delete it.
    await page.locator('.local-db-panel--orders .el-table__body-wrapper tbody tr').first().getByRole('button', { name: '删除' }).click();
    await confirmBox(page, '删除订单组合数据');
    await waitForToast(page, '已删除订单表数据，并加入待同步队列');
    expect((await orderRows(page)).map((row) => row[0])).not.toContain('1001');
    expect((await queue(page, 'pending')).map((op: any) => [op.tableName, op.action])).toEqual([
      ['demo_members', 'create'],
      ['demo_orders', 'create'],
      ['demo_members', 'update'],
      ['demo_orders', 'update'],
      ['demo_orders', 'delete'],
    ]);
  }, SLOW);
  it('edits and deletes the very order clicked when the orders\' ids repeat', async () => {
    const page = await dataPage();
    await page.getByRole('button', { name: '写入测试数据' }).click();
    await waitForToast(page, '测试数据已写入本地库');
    const file = await sqliteFile('orders.db', (run) => {
      run('create table demo_orders (id integer, memberId integer, memberName text, amount real, status text, createdAt text)');
      run("insert into demo_orders values (3, 1, 'x', 10, 'a', 't'), (3, 1, 'x', 20, 'b', 't'), (9, 2, 'x', 30, 'c', 't'), (1, 3, 'x', 40, 'd', 't')");
    });
    await pickFile(page, file);
    await waitForToast(page, '已导入 1 张表');
    await page.getByRole('button', { name: '读取订单组合示例' }).click();
    await waitForToast(page, '已读取订单组合示例');
    const lines = async () => (await orderRows(page)).map((row) => [row[0], row[1], row[4], row[5]]);
    expect(await lines()).toEqual([
      ['3', '张晓明', '10', 'a'],
      ['3', '张晓明', '20', 'b'],
      ['9', '李佳怡', '30', 'c'],
      ['1', '王浩然', '40', 'd'],
    ]);

    await orderRow(page, 2).getByRole('button', { name: '编辑' }).click();
    const editor = page.locator('.el-dialog', { hasText: '编辑订单组合数据' });
    await editor.waitFor();
    await editor.locator('.el-form-item', { hasText: '状态' }).locator('input').fill('paid');
    await editor.getByRole('button', { name: '保存组合数据' }).click();
    await waitForToast(page, '已更新会员表和订单表，并刷新组合示例');

    await orderRow(page, 3).getByRole('button', { name: '删除' }).click();
    await confirmBox(page, '删除订单组合数据');
    await waitForToast(page, '已删除订单表数据，并加入待同步队列');
    expect(await lines()).toEqual([
      ['3', '张晓明', '10', 'a'],
      ['3', '张晓明', '20', 'b'],
      ['9', '李佳怡', '30', 'paid'],
    ]);
    expect(await toastTexts(page)).not.toContain('订单不存在：9');
  }, SLOW);
});

describe('uploading the changes', () => {
  it('sends a change answered 503 again by itself until it gets through, without a reload or an "online" event', async () => {
    const page = await dataPage({ clock: true });
    await page.getByRole('button', { name: '写入测试数据' }).click();
    await waitForToast(page, '测试数据已写入本地库');
    // Every try of the first flush is answered 503 (the client's own three resends included).
    await world.control.script({ method: 'POST', path: SYNC_PATH, status: 503, body: { code: 503, msg: '维护中', data: null }, times: 4 });
    await page.getByRole('button', { name: '写入订单组合示例' }).click();
    await waitForToast(page, '已写入会员表和订单表，并刷新组合示例');
    await until(uploads, (u) => u.length === 4, 'four tries', () => page.clock.runFor(1_000));
    expect(await accepted()).toEqual([]);
    expect(await queue(page, 'pending')).toHaveLength(2);

    await until(accepted, (a) => a.length === 2, 'the uploads', () => page.clock.runFor(1_000));
    await until(() => queue(page, 'synced'), (s) => s.length === 2, 'the synced marks');
    const sent = await uploads();
    expect(sent.map((op: any) => [op.tableName, op.action])).toEqual([
      ...Array(5).fill(['demo_members', 'create']),
      ['demo_orders', 'create'],
    ]);
    expect(new Set(sent.map((op: any) => op.id)).size).toBe(2);
    expect(await queue(page, 'pending')).toEqual([]);
  }, SLOW);
});
