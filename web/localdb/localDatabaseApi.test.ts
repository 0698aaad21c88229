// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { freshDb } from './testDb';
import { fileOf, nodeSqlJs, sqliteBytes } from './testSqlite';
import { createLocalDatabaseApi } from './localDatabaseApi';
import { createDemoOrderApi, DEMO_TABLES_MISSING } from './demoOrders';
import { readSqliteFile } from './sqliteFile';
import type { LocalDb } from './localDb';

const NOW = Date.UTC(2026, 6, 1, 9, 0, 0, 0);

function world() {
  const made = freshDb();
  made.clock.ms = NOW;
  let r = 0.5;
  const api = createLocalDatabaseApi({
    db: made.db,
    now: made.clock.now,
    readFile: (file, name, options) => readSqliteFile(file, name, { ...options, sqlJs: nodeSqlJs }),
  });
  const orders = createDemoOrderApi({ db: made.db, now: made.clock.now, random: () => r });
  return { ...made, api, orders, setRandom: (value: number) => (r = value) };
}

/** Everything the local database holds, for before-and-after comparisons. */
async function contents(db: LocalDb) {
  const tables = await db.listLocalTables();
  const pages = await Promise.all(tables.map((t) => db.getLocalTable(t.name, { limit: 10_000 })));
  return { pages, queue: await db.listSyncQueue('pending') };
}

const venueFile = () =>
  sqliteBytes(`create table members (id integer primary key, name text);
    insert into members values (1, 'Ann'), (2, 'Bo');
    create table empty_one (x);
    create table demo_orders (id integer, memberId integer, memberName text, amount real, status text, createdAt text);
    insert into demo_orders values (7, 2, 'Bo', 12.5, 'done', '2026-07-02 08:00:00');`);

describe('importing a SQLite file', () => {
  it('replaces the tables of the same names, lists them with their source, and queues nothing', async () => {
    const { api, orders, db } = world();
    await api.seedDemoData();
    const { tables: summaries } = await api.importSqliteFile(fileOf(await venueFile(), 'venue.db'));
    const stamp = new Date(NOW).toISOString();
    expect(summaries).toEqual([
      { name: 'demo_orders', columns: ['id', 'memberId', 'memberName', 'amount', 'status', 'createdAt'], rowCount: 1, sourceName: 'venue.db', importedAt: stamp },
      { name: 'empty_one', columns: [], rowCount: 0, sourceName: 'venue.db', importedAt: stamp },
      { name: 'members', columns: ['id', 'name'], rowCount: 2, sourceName: 'venue.db', importedAt: stamp },
    ]);
    expect((await api.listTables()).map((t) => [t.name, t.rowCount, t.sourceName])).toEqual([
      ['demo_members', 3, 'demo-local-data'],
      ['demo_orders', 1, 'venue.db'],
      ['empty_one', 0, 'venue.db'],
      ['members', 2, 'venue.db'],
    ]);
    // The file's orders replaced the sample orders; the sample members stay.
    expect((await orders.getDemoOrderList()).rows.map((o) => [o.orderId, o.memberName, o.phone])).toEqual([['7', '李佳怡', '13800000002']]);
    expect(await api.listPendingSync()).toEqual([]);
    expect(await db.getLocalRow('members', 2)).toEqual({ id: 2, name: 'Bo' });
  });

  it('names the source "unknown" for a file without a name, and imports nothing from a file without user tables', async () => {
    const { api } = world();
    expect((await api.importSqliteFile(fileOf(await venueFile(), ''))).tables.map((t) => t.sourceName)).toEqual(['unknown', 'unknown', 'unknown']);
    expect((await api.listTables()).every((t) => t.sourceName === 'unknown')).toBe(true);
    const before = await api.listTables();
    expect(await api.importSqliteFile(fileOf(await sqliteBytes('create view v as select 1'), 'views.db'))).toEqual({ tables: [], leftOut: [] });
    expect(await api.listTables()).toEqual(before);
  });

  it.each([
    { file: 'a file that is not SQLite', bytes: async () => new TextEncoder().encode('id,name\n1,Ann\n') },
    { file: 'a damaged file', bytes: async () => (await venueFile()).slice(0, 5000) },
    {
      file: 'a file with a table the engine cannot read',
      bytes: () =>
        sqliteBytes("create table members (id, name); pragma writable_schema = on; insert into sqlite_master values ('table', 'v', 'v', 0, 'CREATE VIRTUAL TABLE v USING nosuch(x)')"),
    },
  ])('changes nothing for $file', async ({ bytes }) => {
    const { api, db } = world();
    await api.importSqliteFile(fileOf(await venueFile()));
    await api.saveRow('members', { name: 'Cy' }, 3);
    const before = await contents(db);
    await expect(api.importSqliteFile(fileOf(await bytes(), 'members.db'))).rejects.toThrow(/SQLite/);
    expect(await contents(db)).toEqual(before);
  });

  it('imports a table with repeated ids whole, each row under its position', async () => {
    const { api } = world();
    await api.importSqliteFile(fileOf(await sqliteBytes("create table t (id, v); insert into t values (1, 'a'), (1, 'b'), (null, 'c'), (null, 'd')")));
    const page = await api.getTable('t');
    expect(page?.rows).toEqual([
      { id: 1, v: 'a' },
      { id: 1, v: 'b' },
      { id: null, v: 'c' },
      { id: null, v: 'd' },
    ]);
    expect(page?.rowKeys).toEqual([0, 1, 2, 3]);
    // A row is saved and deleted by its stored key, not by its id.
    await api.saveRow('t', { ...page!.rows[1], v: 'b2' }, page!.rowKeys[1]);
    await api.deleteRow('t', page!.rowKeys[3]);
    expect((await api.getTable('t'))?.rows).toEqual([{ id: 1, v: 'a' }, { id: 1, v: 'b2' }, { id: null, v: 'c' }]);
    expect((await api.listPendingSync()).map((op) => [op.action, op.rowKey])).toEqual([
      ['update', 1],
      ['delete', 3],
    ]);
  });

  it('stores big integers, blobs and a __proto__ column as they were read', async () => {
    const { api } = world();
    const bytes = await sqliteBytes((sql) => {
      sql.run('create table odd (id integer primary key, "__proto__" text, big integer, data blob)');
      sql.run('insert into odd values (9007199254740993, ?, 9223372036854775807, ?)', ['p', new Uint8Array([1, 2, 3])]);
    });
    await api.importSqliteFile(fileOf(bytes));
    const page = await api.getTable('odd');
    expect(page?.rowKeys).toEqual(['9007199254740993']);
    const [row] = page!.rows;
    expect(Object.getPrototypeOf(row)).toBe(Object.prototype);
    expect(Object.keys(row)).toEqual(['id', '__proto__', 'big', 'data']);
    expect(Object.getOwnPropertyDescriptor(row, '__proto__')?.value).toBe('p');
    expect(row.big).toBe('9223372036854775807');
    expect(row.data).toEqual(new Uint8Array([1, 2, 3]));
  });
});

describe('what an import keeps and refuses', () => {
  it('stores a text holding U+0000 whole and a text that is no UTF-8 as its exact bytes', async () => {
    const { api } = world();
    const bytes = await sqliteBytes(`create table notes (id integer primary key, v text);
      insert into notes values (1, 'abc' || char(0) || 'def'), (2, CAST(x'ff61' AS TEXT)), (3, CAST(x'c4e3bac3' AS TEXT))`);
    await api.importSqliteFile(fileOf(bytes));
    const page = await api.getTable('notes');
    expect(page?.rows.map((row) => row.v)).toEqual(['abc\u0000def', new Uint8Array([0xff, 0x61]), new Uint8Array([0xc4, 0xe3, 0xba, 0xc3])]);
  });

  it.each([
    { bound: 'rows', options: { maxRows: 2 }, problem: 'too-many-rows' },
    { bound: 'value bytes', options: { maxValueBytes: 16 }, problem: 'too-many-bytes' },
  ])('refuses a file over the bound of $bound and changes nothing', async ({ options, problem }) => {
    const made = freshDb();
    const api = createLocalDatabaseApi({ db: made.db, readFile: (file, name, o) => readSqliteFile(file, name, { ...o, ...options, sqlJs: nodeSqlJs }) });
    await api.seedDemoData();
    const before = await contents(made.db);
    await expect(api.importSqliteFile(fileOf(await venueFile()))).rejects.toMatchObject({ problem });
    expect(await contents(made.db)).toEqual(before);
  });
});

describe('sample data and the order join', () => {
  it('writes both sample tables and joins the orders with their members', async () => {
    const { api, orders } = world();
    const tables = await api.seedDemoData();
    expect(tables.map((t) => [t.name, t.rowCount, t.columns.length, t.sourceName])).toEqual([
      ['demo_members', 3, 5, 'demo-local-data'],
      ['demo_orders', 2, 6, 'demo-local-data'],
    ]);
    expect(await orders.getDemoOrderList()).toEqual({
      rows: [
        { orderKey: 1001, orderId: '1001', memberId: '1', memberName: '张晓明', phone: '13800000001', level: 'Normal', amount: 56, status: 'done', createdAt: '2026-07-01 10:00:00' },
        { orderKey: 1002, orderId: '1002', memberId: '2', memberName: '李佳怡', phone: '13800000002', level: 'VIP', amount: 128, status: 'processing', createdAt: '2026-07-01 10:20:00' },
      ],
      total: 2,
      offset: 0,
      limit: 50,
    });
    expect(await api.listPendingSync()).toEqual([]);
  });

  it('gives no orders before the sample data exists, and refuses to create one without writing', async () => {
    const { api, orders, db } = world();
    expect(await orders.getDemoOrderList({ offset: 5, limit: 10 })).toEqual({ rows: [], total: 0, offset: 5, limit: 10 });
    await api.importSqliteFile(fileOf(await sqliteBytes("create table demo_members (id, name); insert into demo_members values (1, 'x')")));
    const before = await contents(db);
    await expect(orders.createDemoOrder({ memberName: 'n', phone: 'p', level: 'l', amount: 1 })).rejects.toThrow(DEMO_TABLES_MISSING);
    expect(await contents(db)).toEqual(before);
  });

  it('creates an order with a new member, both queued as "create"', async () => {
    const { api, orders, setRandom } = world();
    await api.seedDemoData();
    setRandom(0.4567);
    const made = await orders.createDemoOrder({ memberName: '本地会员0000', phone: '13900000000', level: 'Local', amount: 0 });
    expect(made).toEqual({
      orderKey: NOW + 456,
      orderId: String(NOW + 456),
      memberId: String(NOW),
      memberName: '本地会员0000',
      phone: '13900000000',
      level: 'Local',
      amount: 0,
      status: 'created',
      createdAt: new Date(NOW).toISOString(),
    });
    const list = await orders.getDemoOrderList();
    expect(list.total).toBe(3);
    expect(list.rows.find((o) => o.orderId === made.orderId)).toEqual(made);
    expect((await api.listPendingSync()).map((op) => [op.tableName, op.action, op.rowKey])).toEqual([
      ['demo_members', 'create', NOW],
      ['demo_orders', 'create', NOW + 456],
    ]);
  });

  it('keeps an existing member\'s balance when an order names it', async () => {
    const { api, orders, db } = world();
    await api.seedDemoData();
    await orders.createDemoOrder({ memberId: 2, memberName: '改名', phone: '1', level: 'VIP', amount: 10, status: 'paid', createdAt: '2026-07-03 12:00:00' });
    expect(await db.getLocalRow('demo_members', 2)).toEqual({ id: 2, name: '改名', phone: '1', level: 'VIP', balance: 860 });
    expect((await api.listPendingSync()).map((op) => op.action)).toEqual(['update', 'create']);
  });

  it('updates an order and its member under the same keys, the ids becoming text', async () => {
    const { api, orders, db } = world();
    await api.seedDemoData();
    const [first] = (await orders.getDemoOrderList()).rows;
    const updated = await orders.updateDemoOrder({ ...first, memberName: '新名字', amount: 99.5, status: '', createdAt: '' });
    expect(updated).toEqual({ ...first, memberName: '新名字', amount: 99.5, status: 'done', createdAt: '2026-07-01 10:00:00' });
    expect(await db.getLocalRow('demo_orders', 1001)).toEqual({
      id: '1001',
      memberId: '1',
      memberName: '新名字',
      amount: 99.5,
      status: 'done',
      createdAt: '2026-07-01 10:00:00',
    });
    expect(await db.getLocalRow('demo_members', 1)).toMatchObject({ id: '1', name: '新名字', balance: 120 });
    expect((await api.listTables()).map((t) => t.rowCount)).toEqual([3, 2]);
    expect((await api.listPendingSync()).map((op) => [op.tableName, op.action])).toEqual([
      ['demo_members', 'update'],
      ['demo_orders', 'update'],
    ]);
  });

  it.each([
    { action: 'updating', run: (o: ReturnType<typeof world>['orders']) => o.updateDemoOrder({ orderKey: 9, orderId: '9', memberId: '1', memberName: '', phone: '', level: '', amount: 0, status: '', createdAt: '' }) },
    { action: 'deleting', run: (o: ReturnType<typeof world>['orders']) => o.deleteDemoOrder({ orderKey: 9, orderId: '9' }) },
  ])('refuses $action an order that does not exist, writing nothing', async ({ run }) => {
    const { api, orders, db } = world();
    await api.seedDemoData();
    const before = await contents(db);
    await expect(run(orders)).rejects.toThrow('订单不存在：9');
    expect(await contents(db)).toEqual(before);
  });

  it('deletes an order and keeps its member', async () => {
    const { api, orders, db } = world();
    await api.seedDemoData();
    await orders.deleteDemoOrder((await orders.getDemoOrderList()).rows[1]);
    expect((await orders.getDemoOrderList()).rows.map((o) => o.orderId)).toEqual(['1001']);
    expect(await db.getLocalRow('demo_members', 2)).not.toBeNull();
    expect((await api.listPendingSync()).map((op) => [op.action, op.rowKey, op.row])).toEqual([['delete', 1002, null]]);
  });

  it('lists an order without its member under its own name, and an amount that is no number as 0', async () => {
    const { api, orders } = world();
    await api.seedDemoData();
    await api.saveRow('demo_orders', { id: 1003, memberId: 77, memberName: '散客', amount: 'abc', status: 'done', createdAt: 'x' }, 1003);
    await api.saveRow('demo_orders', { id: 1004, memberId: null, memberName: '无会员', amount: null, status: null }, 1004);
    const rows = (await orders.getDemoOrderList()).rows;
    expect(rows.slice(2)).toEqual([
      { orderKey: 1003, orderId: '1003', memberId: '77', memberName: '散客', phone: '', level: '', amount: 0, status: 'done', createdAt: 'x' },
      { orderKey: 1004, orderId: '1004', memberId: '', memberName: '无会员', phone: '', level: '', amount: 0, status: '', createdAt: '' },
    ]);
  });

  it('replaces both sample tables when seeded again, orders made since included, and keeps the queue', async () => {
    const { api, orders } = world();
    await api.seedDemoData();
    await orders.createDemoOrder({ memberName: 'm', phone: 'p', level: 'l', amount: 3 });
    await api.seedDemoData();
    expect((await orders.getDemoOrderList()).rows.map((o) => o.orderId)).toEqual(['1001', '1002']);
    expect((await api.listTables()).map((t) => t.rowCount)).toEqual([3, 2]);
    expect(await api.listPendingSync()).toHaveLength(2);
  });
});

describe('sample orders of tables keyed by position (ids repeat or are missing)', () => {
  const orderRow = (id: number, amount: number) => ({ id, memberId: 1, memberName: '张晓明', amount, status: 'done', createdAt: '2026-07-01 10:00:00' });
  /** Orders with the ids 3, 3, 9, 1, told apart by their amounts. */
  async function repeatedOrders() {
    const w = world();
    await w.api.seedDemoData();
    await w.db.importSnapshot({
      sourceName: 'orders.db',
      importedAt: '',
      tables: [{ name: 'demo_orders', columns: Object.keys(orderRow(0, 0)), rows: [orderRow(3, 10), orderRow(3, 20), orderRow(9, 30), orderRow(1, 40)] }],
    });
    const listed = (await w.orders.getDemoOrderList()).rows;
    return { ...w, listed, amounts: async () => (await w.orders.getDemoOrderList()).rows.map((o) => [o.orderId, o.amount]) };
  }

  it('lists each order with the key it is stored under', async () => {
    const { listed } = await repeatedOrders();
    expect(listed.map((o) => [o.orderKey, o.orderId, o.amount])).toEqual([
      [0, '3', 10],
      [1, '3', 20],
      [2, '9', 30],
      [3, '1', 40],
    ]);
  });

  it.each([
    { order: 'the second of two with the id 3', index: 1 },
    { order: 'the one with the id 9', index: 2 },
    { order: 'the one with the id 1', index: 3 },
  ])('updates and deletes $order, and no other', async ({ index }) => {
    const { orders, api, listed, amounts } = await repeatedOrders();
    const before = await amounts();
    await orders.updateDemoOrder({ ...listed[index], amount: 99 });
    expect(await amounts()).toEqual(before.map((line, i) => (i === index ? [line[0], 99] : line)));
    await orders.deleteDemoOrder(listed[index]);
    expect(await amounts()).toEqual(before.filter((_, i) => i !== index));
    expect((await api.listPendingSync()).filter((op) => op.tableName === 'demo_orders').map((op) => [op.action, op.rowKey])).toEqual([
      ['update', index],
      ['delete', index],
    ]);
  });

  /** Members with the ids 2, 1 and null; orders of member 2 and of a member 0 that does not exist. */
  async function membersByPosition() {
    const w = world();
    await w.api.seedDemoData();
    await w.db.importSnapshot({
      sourceName: 'members.db',
      importedAt: '',
      tables: [
        {
          name: 'demo_members',
          columns: ['id', 'name', 'phone', 'level', 'balance'],
          rows: [
            { id: 2, name: '乙', phone: '13800000002', level: 'VIP', balance: 20 },
            { id: 1, name: '甲', phone: '13800000001', level: 'Normal', balance: 10 },
            { id: null, name: '无名', phone: '13800000000', level: 'Trial', balance: 5 },
          ],
        },
        {
          name: 'demo_orders',
          columns: ['id', 'memberId', 'memberName', 'amount', 'status', 'createdAt'],
          rows: [
            { id: 7, memberId: 2, memberName: '订单上的乙', amount: 7, status: 'done', createdAt: 'a' },
            { id: 8, memberId: 0, memberName: '散客', amount: 8, status: 'done', createdAt: 'b' },
          ],
        },
      ],
    });
    const members = async () => (await w.api.getTable('demo_members'))!;
    return { ...w, members, listed: (await w.orders.getDemoOrderList()).rows, before: await members() };
  }

  it('joins each order with the member of its member id, wherever that member is stored', async () => {
    const { listed } = await membersByPosition();
    expect(listed.map((o) => [o.orderId, o.memberId, o.memberName, o.phone, o.level])).toEqual([
      ['7', '2', '乙', '13800000002', 'VIP'],
      ['8', '0', '散客', '', ''],
    ]);
  });

  it('saves an order into its own member and overwrites no other', async () => {
    const { orders, members, listed, before } = await membersByPosition();
    await orders.updateDemoOrder({ ...listed[0], memberName: '乙二' });
    const after = await members();
    expect(after.rowKeys).toEqual([0, 1, 2]);
    expect(after.rows).toEqual([{ id: '2', name: '乙二', phone: '13800000002', level: 'VIP', balance: 20 }, before.rows[1], before.rows[2]]);
    expect(after.rowCount).toBe(3);
  });

  it('adds the member of an order whose member is missing under a key no other row holds', async () => {
    const { orders, members, listed, before } = await membersByPosition();
    await orders.updateDemoOrder({ ...listed[1], memberName: '新客', phone: '139', level: 'Local' });
    const after = await members();
    expect(after.rowKeys).toEqual([0, 1, 2, 3]);
    expect(after.rows).toEqual([...before.rows, { id: '0', name: '新客', phone: '139', level: 'Local', balance: 0 }]);
    expect(after.rowCount).toBe(4);
    expect((await orders.getDemoOrderList()).rows[1]).toMatchObject({ memberName: '新客', phone: '139', level: 'Local' });
  });
});
