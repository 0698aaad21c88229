import { describe, expect, it, vi } from 'vitest';
import { freshDb } from './testDb';
import { createLocalDatabaseApi, type LocalDatabaseApiDeps } from './localDatabaseApi';
import { createDemoOrderApi } from './demoOrders';
import { createLocalDatabaseScreen, type ConfirmBox } from './localDatabaseScreen';
import type { LocalSnapshot } from './localDb';

const NOW = Date.UTC(2026, 6, 1, 9, 0, 0, 0);

function world(options: { confirm?: ConfirmBox; snapshot?: LocalSnapshot; readFile?: NonNullable<LocalDatabaseApiDeps['readFile']> } = {}) {
  const made = freshDb();
  made.clock.ms = NOW;
  const readFile = vi.fn<NonNullable<LocalDatabaseApiDeps['readFile']>>(options.readFile ?? (async () => options.snapshot ?? { sourceName: 'x.db', importedAt: '', tables: [] }));
  const logged: Array<[string, string]> = [];
  const api = createLocalDatabaseApi({ db: made.db, now: made.clock.now, readFile, log: (message, level) => void logged.push([level, message]) });
  const orders = createDemoOrderApi({ db: made.db, now: made.clock.now, random: () => 0.5 });
  const toasts: string[] = [];
  const toast = {
    success: (t: string) => void toasts.push(`ok: ${t}`),
    warning: (t: string) => void toasts.push(`warning: ${t}`),
    error: (t: string) => void toasts.push(`error: ${t}`),
  };
  const screen = createLocalDatabaseScreen({
    api,
    orders,
    toast,
    confirm: options.confirm ?? (async () => true),
    now: made.clock.now,
    log: () => {},
  });
  return { ...made, api, screen, toasts, readFile, logged, orders, toast };
}

const file = (name = 'x.db') => ({ name, size: 0, slice: () => new Blob(), arrayBuffer: async () => new ArrayBuffer(0) });

async function withTable(rows: Record<string, unknown>[], columns: string[] = Object.keys(rows[0] ?? {})) {
  const w = world();
  await w.db.importSnapshot({ sourceName: 'venue.db', importedAt: '', tables: [{ name: 't', columns, rows }] });
  await w.screen.openTableByName('t');
  return w;
}

describe('the preview', () => {
  it('reads the tables on mount, and shows a table of 250 rows as its first 100 in the order of the file', async () => {
    const rows = Array.from({ length: 250 }, (_, i) => ({ id: i + 1, v: `r${i + 1}` }));
    const w = await withTable(rows);
    await w.screen.mount();
    expect(w.toasts).toEqual(['ok: 已读取 t', 'ok: 已读取本地库表列表']);
    expect(w.screen.state.tables.map((t) => [t.name, t.rowCount])).toEqual([['t', 250]]);
    const open = w.screen.openTable.value!;
    expect(open.rowCount).toBe(250);
    expect(open.rows).toHaveLength(100);
    // Numbers by value, as the file holds them: never 1, 10, 100, 101 (the text order of the keys).
    expect(open.rows.map((r) => r.id)).toEqual(rows.slice(0, 100).map((r) => r.id));
  });

  it('shows the later of two overlapping openings', async () => {
    const w = await withTable([{ id: 1 }]);
    await w.db.importSnapshot({ sourceName: 's', importedAt: '', tables: [{ name: 'u', columns: ['id'], rows: [{ id: 2 }] }] });
    const getTable = w.api.getTable;
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((r) => (releaseFirst = r));
    w.api.getTable = vi.fn(async (name: string, offset?: number, limit?: number) => {
      const page = await getTable(name, offset, limit);
      if (name === 't') await firstHeld;
      return page;
    });
    const first = w.screen.openTableByName('t');
    await w.screen.openTableByName('u');
    releaseFirst();
    await first;
    expect(w.screen.openTable.value?.name).toBe('u');
  });

  it('counts only pending operations', async () => {
    const w = await withTable([{ id: 1 }, { id: 2 }]);
    await w.screen.editRow(0);
    await w.screen.saveRow();
    const [op] = await w.db.listSyncQueue();
    await w.db.markSyncOperation(op.id, 'synced');
    await w.screen.editRow(1);
    await w.screen.saveRow();
    await w.screen.readTables();
    expect(w.screen.state.pendingCount).toBe(1);
  });
});

describe('editing and deleting rows by their stored key', () => {
  it('saves a row of a table without ids under its position: the row itself changes, no new row', async () => {
    const w = await withTable([{ name: 'a' }, { name: 'b' }]);
    w.screen.editRow(1);
    expect(w.screen.rowEditor.fields).toEqual([{ column: 'name', value: 'b', readonly: false, long: false, expanded: false }]);
    w.screen.rowEditor.fields[0].value = 'b2';
    await w.screen.saveRow();
    expect(w.screen.openTable.value?.rows).toEqual([{ name: 'a' }, { name: 'b2', id: 1 }]);
    expect(w.screen.openTable.value?.rowCount).toBe(2);
    expect((await w.db.listSyncQueue()).map((op) => [op.action, op.rowKey])).toEqual([['update', 1]]);
    expect(w.screen.rowEditor.open).toBe(false);
    expect(w.toasts.at(-1)).toBe('ok: 已保存到本地库，并加入待同步队列');
  });

  it('saves every edited value as text; a changed id changes only the stored id, not the key', async () => {
    const w = await withTable([{ id: 7, n: 3, empty: null }]);
    w.screen.editRow(0);
    expect(w.screen.rowEditor.fields.map((f) => f.value)).toEqual(['7', '3', '']);
    w.screen.rowEditor.fields[0].value = '8';
    await w.screen.saveRow();
    expect(await w.db.getLocalRow('t', 7)).toEqual({ id: '8', n: '3', empty: '' });
    expect(await w.db.getLocalRow('t', 8)).toBeNull();
    expect(w.screen.openTable.value?.rowKeys).toEqual([7]);
  });

  it('keeps blobs, fields outside the columns and a __proto__ column as they were', async () => {
    const row: Record<string, unknown> = { id: 1, data: new Uint8Array([9, 8]), extra: 'kept' };
    Object.defineProperty(row, '__proto__', { value: 'p', enumerable: true, writable: true, configurable: true });
    const w = await withTable([row], ['id', 'data', '__proto__']);
    w.screen.editRow(0);
    expect(w.screen.rowEditor.fields).toEqual([
      { column: 'id', value: '1', readonly: false, long: false, expanded: false },
      { column: 'data', value: '[BLOB 2 字节] 09 08', readonly: true, long: false, expanded: false },
      { column: '__proto__', value: 'p', readonly: false, long: false, expanded: false },
    ]);
    w.screen.rowEditor.fields[2].value = 'q';
    await w.screen.saveRow();
    const stored = (await w.db.getLocalRow('t', 1))!;
    expect(Object.getPrototypeOf(stored)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(stored, '__proto__')?.value).toBe('q');
    expect(stored.data).toEqual(new Uint8Array([9, 8]));
    expect(stored.extra).toBe('kept');
    expect(stored.id).toBe('1');
  });

  it('deletes the row under its stored key after confirmation, and nothing when cancelled', async () => {
    let answer = false;
    const w = world({ confirm: async () => (answer ? true : Promise.reject('cancel')) });
    await w.db.importSnapshot({ sourceName: 's', importedAt: '', tables: [{ name: 't', columns: ['id'], rows: [{ id: 5 }, { id: 5 }, { id: 6 }] }] });
    await w.screen.openTableByName('t');
    await w.screen.deleteRow(1);
    expect(w.screen.openTable.value?.rowCount).toBe(3);
    expect(await w.db.listSyncQueue()).toEqual([]);
    answer = true;
    await w.screen.deleteRow(1);
    expect(w.screen.openTable.value?.rows).toEqual([{ id: 5 }, { id: 6 }]);
    expect((await w.db.listSyncQueue()).map((op) => [op.action, op.rowKey])).toEqual([['delete', 1]]);
    expect(w.toasts.at(-1)).toBe('ok: 已从本地库删除，并加入待同步队列');
  });

  it('writes one row change at a time', async () => {
    const w = await withTable([{ id: 1 }]);
    w.screen.editRow(0);
    const saves = [w.screen.saveRow(), w.screen.saveRow(), w.screen.deleteRow(0)];
    expect(w.screen.state.rowWriting).toBe(true);
    await Promise.all(saves);
    expect((await w.db.listSyncQueue()).map((op) => op.action)).toEqual(['update']);
  });
});

describe('a long value in the row editor', () => {
  it('holds a text of a megabyte whole, shown short until it is expanded, and saves it whole', async () => {
    const body = '会员备注' + 'x'.repeat(1024 * 1024);
    const w = await withTable([{ id: 1, title: 'long', body }, { id: 2, title: 'short', body: 'a few words' }]);
    w.screen.editRow(0);
    expect(w.screen.rowEditor.fields.map(({ column, long, expanded }) => ({ column, long, expanded }))).toEqual([
      { column: 'id', long: false, expanded: false },
      { column: 'title', long: false, expanded: false },
      { column: 'body', long: true, expanded: false },
    ]);
    expect(w.screen.rowEditor.fields[2].value === body).toBe(true);
    await w.screen.saveRow();
    expect((await w.db.getLocalRow('t', 1))?.body === body).toBe(true);
    w.screen.editRow(1);
    expect(w.screen.rowEditor.fields.some((field) => field.long)).toBe(false);
  });
});

describe('toolbar actions', () => {
  it('says why an action failed and clears the busy flag', async () => {
    const w = world();
    await w.screen.writeDemoOrder();
    expect(w.toasts).toEqual(['error: 请先写入测试数据，确保 demo_members 和 demo_orders 两张表存在']);
    expect(w.screen.state.busy).toBe(false);
  });

  it('runs one busy action at a time', async () => {
    const w = world();
    const both = Promise.all([w.screen.seedDemoData(), w.screen.readTables()]);
    expect(w.screen.state.busy).toBe(true);
    await both;
    expect(w.toasts).toEqual(['ok: 测试数据已写入本地库']);
  });

  it('writes the sample data, opens demo_members and joins the two sample orders', async () => {
    const w = world();
    await w.screen.seedDemoData();
    expect(w.screen.openTable.value?.name).toBe('demo_members');
    expect(w.screen.state.orderRows.map((o) => o.orderId)).toEqual(['1001', '1002']);
    expect(w.screen.state.orderTotal).toBe(2);
    await w.screen.writeDemoOrder();
    // Suffix: the last four digits of the time.
    const suffix = String(NOW).slice(-4);
    expect(w.screen.state.orderRows.find((o) => o.memberName === `本地会员${suffix}`)).toMatchObject({
      phone: `139${suffix.padStart(8, '0')}`,
      level: 'Local',
      amount: Number(suffix) % 300,
      status: 'created',
    });
    expect(w.screen.state.pendingCount).toBe(2);
    expect(w.screen.openTable.value?.rowCount).toBe(4);
  });

  it('imports a file without tables with the count 0 and keeps the open table', async () => {
    const w = await withTable([{ id: 1 }]);
    await w.screen.importFile(file());
    expect(w.toasts.at(-1)).toBe('ok: 已导入 0 张表');
    expect(w.screen.openTable.value?.name).toBe('t');
  });

  it('opens the first imported table', async () => {
    const snapshot: LocalSnapshot = {
      sourceName: 'v.db',
      importedAt: '',
      tables: [
        { name: 'a', columns: ['id'], rows: [{ id: 1 }] },
        { name: 'b', columns: ['id'], rows: [] },
      ],
    };
    const w = world({ snapshot });
    await w.screen.importFile(file('v.db'));
    expect(w.readFile).toHaveBeenCalledWith(expect.objectContaining({ name: 'v.db' }), 'v.db', expect.anything());
    expect(w.screen.openTable.value?.name).toBe('a');
    expect(w.toasts).toEqual(['ok: 已导入 2 张表']);
  });

  it('names the tables the import left out in a warning after the import\'s toast', async () => {
    const snapshot: LocalSnapshot = { sourceName: 'v.db', importedAt: '', tables: [{ name: 'a', columns: ['id'], rows: [{ id: 1 }] }], leftOut: ['会员', '\ufffd'] };
    const w = world({ snapshot });
    await w.screen.importFile(file('v.db'));
    expect(w.toasts).toEqual(['ok: 已导入 1 张表', 'warning: 2 张表的表名不是有效文本，未导入：“会员”、“\ufffd”']);
  });

  it('updates and deletes an order of the join', async () => {
    const w = world();
    await w.screen.seedDemoData();
    w.screen.editOrder(w.screen.state.orderRows[1]);
    w.screen.orderEditor.form.memberName = '改';
    await w.screen.saveOrder();
    expect(w.screen.orderEditor.open).toBe(false);
    expect(w.screen.state.orderRows[1].memberName).toBe('改');
    await w.screen.deleteOrder(w.screen.state.orderRows[1]);
    expect(w.screen.state.orderRows.map((o) => o.orderId)).toEqual(['1001']);
    expect(w.screen.state.pendingCount).toBe(3);
  });
});

describe('one import at a time, and how far it is', () => {
  /** A first read that the test moves on: it tells its progress and ends when told; later reads find no tables. */
  function heldRead() {
    let finish!: (snapshot: LocalSnapshot) => void;
    let onProgress: Parameters<NonNullable<LocalDatabaseApiDeps['readFile']>>[2]['onProgress'];
    let reads = 0;
    const readFile: NonNullable<LocalDatabaseApiDeps['readFile']> = async (_file, name, options) => {
      reads += 1;
      if (reads > 1) return { sourceName: name, importedAt: '', tables: [] };
      onProgress = options.onProgress;
      return new Promise<LocalSnapshot>((resolve) => (finish = resolve));
    };
    return { readFile, finish: (snapshot: LocalSnapshot) => finish(snapshot), tell: (...args: Parameters<NonNullable<typeof onProgress>>) => onProgress?.(...args) };
  }

  const bigSnapshot: LocalSnapshot = {
    sourceName: 'big.db',
    importedAt: '',
    tables: [
      { name: 'a', columns: ['id'], rows: Array.from({ length: 3000 }, (_, i) => ({ id: i })) },
      { name: 'b', columns: ['id'], rows: [{ id: 1 }] },
    ],
  };

  it('refuses a second file while one is read, whichever screen started it, with a toast that says so', async () => {
    const read = heldRead();
    const w = world({ readFile: read.readFile });
    const first = w.screen.importFile(file('big.db'));
    // The screen is left and opened again: the new one is not busy, the page is.
    const again = createLocalDatabaseScreen({ api: w.api, orders: w.orders, toast: w.toast, confirm: async () => true, now: w.clock.now, log: () => {} });
    await again.importFile(file('other.db'));
    expect(w.readFile).toHaveBeenCalledTimes(1);
    expect(w.toasts).toEqual(['error: 正在读取文件“big.db”，请等它导入完成后再选择文件']);
    expect(again.state.busy).toBe(false);
    expect(w.logged).toContainEqual(['error', '拒绝导入文件“other.db”：正在读取文件“big.db”，请等它导入完成后再选择文件']);
    read.finish(bigSnapshot);
    await first;
    // Once it is done, the next file is read.
    await again.importFile(file('other.db'));
    expect(w.readFile).toHaveBeenCalledTimes(2);
    expect(w.toasts.at(-1)).toBe('ok: 已导入 0 张表');
  });

  it('takes the next file after a read that failed', async () => {
    const w = world({ readFile: async () => Promise.reject(new Error('文件已损坏')) });
    await w.screen.importFile(file('bad.db'));
    await w.screen.importFile(file('bad.db'));
    expect(w.readFile).toHaveBeenCalledTimes(2);
    expect(w.toasts).toEqual(['error: 文件已损坏', 'error: 文件已损坏']);
    expect(w.logged.filter(([level]) => level === 'error').map(([, m]) => m)).toEqual(['导入文件“bad.db”失败：文件已损坏', '导入文件“bad.db”失败：文件已损坏']);
  });

  it('shows how far a long import is on every screen and writes the same to the log, then clears it', async () => {
    const read = heldRead();
    const w = world({ readFile: read.readFile });
    const importing = w.screen.importFile(file('big.db'));
    const other = createLocalDatabaseScreen({ api: w.api, orders: w.orders, toast: w.toast, confirm: async () => true, now: w.clock.now, log: () => {} });
    expect(w.screen.state.importProgress).toBe('正在读取文件“big.db”：正在清点表和行');
    read.tell({ tables: 2, rows: 3001, tablesBegun: 0, rowsRead: 0 });
    read.tell({ tables: 2, rows: 3001, tablesBegun: 1, rowsRead: 2000 });
    for (const screen of [w.screen, other]) expect(screen.state.importProgress).toBe('正在读取文件“big.db”：第 1 / 2 张表，已读取 2,000 / 3,001 行');
    expect(w.screen.state.importPercent).toBe(59);
    w.clock.ms += 6000;
    read.tell({ tables: 2, rows: 3001, tablesBegun: 2, rowsRead: 3001 });
    read.finish(bigSnapshot);
    await importing;
    expect(w.screen.state.importProgress).toBe('');
    expect(other.state.importProgress).toBe('');
    const info = w.logged.filter(([level]) => level === 'info').map(([, m]) => m);
    expect(info).toEqual([
      '正在读取文件“big.db”：正在清点表和行',
      '正在读取文件“big.db”：第 1 / 2 张表，已读取 0 / 3,001 行',
      '正在读取文件“big.db”：第 2 / 2 张表，已读取 3,001 / 3,001 行',
      '正在写入文件“big.db”的 2 张表、3,001 行：已写入 0 / 3,003 条记录',
      '正在写入文件“big.db”的 2 张表、3,001 行：已写入 3,003 / 3,003 条记录',
      '已导入文件“big.db”：2 张表、3,001 行，用时 6.0 秒',
    ]);
    expect(w.toasts).toEqual(['ok: 已导入 2 张表']);
  });
});
