import { afterEach, describe, expect, it, vi } from 'vitest';
import { IDBObjectStore as FakeObjectStore } from 'fake-indexeddb';
import { IDBFactory } from 'fake-indexeddb';
import { freshDb, rawAll, rawOpen, rawPut } from './testDb';
import { manualTimers } from './testTimers';
import { createSyncQueue } from './syncQueue';
import {
  createIdMaker,
  createLocalDb,
  DB_VERSION,
  WRITE_SLICE_PUTS,
  LocalTableMissingError,
  OPEN_ANSWER_WAIT_MS,
  OPEN_UNANSWERED_TEXT,
  rowIdOf,
  type LocalSnapshot,
  type SyncOperation,
} from './localDb';

afterEach(() => {
  vi.restoreAllMocks();
});

const snapshot = (tables: LocalSnapshot['tables'], sourceName = 'venue.db'): LocalSnapshot => ({
  sourceName,
  importedAt: '2026-07-01T08:00:00.000Z',
  tables,
});

const members = {
  name: 'members',
  columns: ['id', 'name'],
  rows: [
    { id: 1, name: 'Ann' },
    { id: 2, name: 'Bo' },
    { id: 3, name: 'Cy' },
  ],
};

describe('opening and upgrade', () => {
  it('gives a new database all four stores and the table-name index', async () => {
    const { db, factory } = freshDb();
    expect(await db.listLocalTables()).toEqual([]);
    const raw = await rawOpen(factory);
    expect(raw.version).toBe(DB_VERSION);
    expect([...raw.objectStoreNames].sort()).toEqual(['local_table_meta', 'local_table_rows', 'local_tables', 'sync_queue']);
    const tx = raw.transaction(['local_tables', 'local_table_meta', 'local_table_rows', 'sync_queue']);
    expect(tx.objectStore('local_tables').keyPath).toBe('name');
    expect(tx.objectStore('local_table_meta').keyPath).toBe('name');
    expect(tx.objectStore('local_table_rows').keyPath).toBe('id');
    expect(tx.objectStore('sync_queue').keyPath).toBe('id');
    const index = tx.objectStore('local_table_rows').index('tableName');
    expect(index.keyPath).toBe('tableName');
    expect(index.unique).toBe(false);
    raw.close();
    expect(await rawAll(factory, 'local_tables')).toEqual([]);
  });

  const legacy = [
    {
      name: 'members',
      columns: ['id', 'name'],
      rows: [{ id: 2, name: 'Bo' }, { id: 10, name: 'Jo' }, { ID: 'x', name: 'Upper' }, { name: 'by position' }],
      sourceName: 'old.db',
      importedAt: '2025-01-02T03:04:05.000Z',
      updatedAt: 1700000000000,
    },
    { name: 'bare' },
    { name: 'blank-source', sourceName: '', importedAt: null, rows: null, columns: ['a'] },
  ];

  async function version4(factory: IDBFactory) {
    const old = await rawOpen(factory, 4, (raw) => {
      raw.createObjectStore('local_tables', { keyPath: 'name' });
      raw.createObjectStore('local_table_rows', { keyPath: 'id' }); // without its index
      raw.createObjectStore('http_cache', { keyPath: 'url' });
    });
    await rawPut(old, 'local_tables', legacy);
    await rawPut(old, 'http_cache', [{ url: '/api/table/list', body: '{}' }]);
    old.close();
  }

  it('converts a version-4 database: metadata and rows for every legacy table, legacy kept, http_cache gone', async () => {
    const factory = new IDBFactory();
    await version4(factory);
    const { db, clock } = freshDb({ factory });

    expect(await db.listLocalTables()).toEqual([
      { name: 'bare', columns: [], rowCount: 0, sourceName: 'unknown', importedAt: '', updatedAt: clock.ms },
      { name: 'blank-source', columns: ['a'], rowCount: 0, sourceName: '', importedAt: '', updatedAt: clock.ms },
      {
        name: 'members',
        columns: ['id', 'name'],
        rowCount: 4,
        sourceName: 'old.db',
        importedAt: '2025-01-02T03:04:05.000Z',
        updatedAt: 1700000000000,
      },
    ]);
    const page = await db.getLocalTable('members');
    // In the legacy record's order, whatever the keys' text order ("10", "2", "3", "x").
    expect(page?.rows).toEqual([{ id: 2, name: 'Bo' }, { id: 10, name: 'Jo' }, { ID: 'x', name: 'Upper' }, { name: 'by position' }]);
    expect(await db.getLocalRow('members', 3)).toEqual({ name: 'by position' });

    const raw = await rawOpen(factory);
    expect(raw.version).toBe(DB_VERSION);
    expect(raw.objectStoreNames.contains('http_cache')).toBe(false);
    expect(raw.transaction('local_table_rows').objectStore('local_table_rows').indexNames.contains('tableName')).toBe(true);
    raw.close();
    expect(await rawAll(factory, 'local_tables')).toEqual([legacy[1], legacy[2], legacy[0]]);
  });

  it('converts only once: a later opening keeps the changes made since', async () => {
    const factory = new IDBFactory();
    await version4(factory);
    const first = freshDb({ factory }).db;
    await first.upsertLocalRow('members', { id: 2, name: 'Bob' }, 2);
    const again = freshDb({ factory }).db;
    expect(await again.getLocalRow('members', 2)).toEqual({ id: 2, name: 'Bob' });
    expect((await again.getLocalTableMeta('members'))?.rowCount).toBe(4);
  });

  /** The factory with a hand on every connection it opened, as a closed page lets them go. */
  function closable(factory: IDBFactory) {
    const connections: IDBDatabase[] = [];
    const open = (name: string, version?: number) => {
      const request = factory.open(name, version);
      request.addEventListener('success', () => connections.push(request.result));
      return request;
    };
    return Object.assign(Object.create(factory) as IDBFactory, { open, closeAll: () => connections.forEach((c) => c.close()) });
  }

  it('converts once, on the upgrade from the older layout: a later version bump keeps the changes made since', async () => {
    const factory = new IDBFactory();
    await version4(factory);
    const tracked = closable(factory);
    const first = freshDb({ factory: tracked }).db;
    await first.upsertLocalRow('members', { id: 2, name: 'Bob' }, 2);
    await first.deleteLocalRow('members', 10);
    // The page of the earlier release is gone before the later one opens.
    tracked.closeAll();
    const later = freshDb({ factory, version: DB_VERSION + 1 }).db;
    expect(await later.getLocalRow('members', 2)).toEqual({ id: 2, name: 'Bob' });
    expect(await later.getLocalRow('members', 10)).toBeNull();
    expect((await later.getLocalTableMeta('members'))?.rowCount).toBe(3);
    const raw = await rawOpen(factory);
    expect(raw.version).toBe(DB_VERSION + 1);
    raw.close();
  });

  it.each([
    { case: 'an id repeats', rows: [{ id: 1, v: 'a' }, { id: 1, v: 'b' }, { id: 2, v: 'c' }] },
    { case: 'an id repeats as text', rows: [{ id: 1, v: 'a' }, { id: '1', v: 'b' }, { id: 2, v: 'c' }] },
    { case: 'a position equals another row\'s id', rows: [{ id: 1, v: 'a' }, { v: 'b' }, { ID: 7, v: 'c' }] },
    { case: 'a null id meets a text null', rows: [{ id: null, v: 'a' }, { ID: 'null', v: 'b' }, { id: 5, v: 'c' }] },
  ])('converts a legacy table whose keys would be shared ($case) with every row under its position', async ({ rows }) => {
    const factory = new IDBFactory();
    const old = await rawOpen(factory, 4, (raw) => raw.createObjectStore('local_tables', { keyPath: 'name' }));
    await rawPut(old, 'local_tables', [{ name: 't', columns: ['id', 'v'], rows }, { name: 'kept', rows: [{ id: 9 }, { v: 'x' }] }]);
    old.close();
    const { db } = freshDb({ factory });
    const page = await db.getLocalTable('t');
    expect(page?.rows).toEqual(rows);
    expect(page?.rowKeys).toEqual([0, 1, 2]);
    expect(page?.rowCount).toBe(3);
    // A table of the same database whose keys are all its own keeps them, in its own order.
    expect((await db.getLocalTable('kept'))?.rowKeys).toEqual([9, 1]);
  });

  /** A database of the layout before rows had positions and ids a fixed width, holding `rows` and `queue`. */
  async function version5(factory: IDBFactory, rows: unknown[], queue: unknown[]) {
    const old = await rawOpen(factory, 5, (raw) => {
      raw.createObjectStore('local_tables', { keyPath: 'name' });
      raw.createObjectStore('local_table_meta', { keyPath: 'name' });
      raw.createObjectStore('local_table_rows', { keyPath: 'id' }).createIndex('tableName', 'tableName', { unique: false });
      raw.createObjectStore('sync_queue', { keyPath: 'id' });
    });
    await rawPut(old, 'local_table_meta', [{ name: 't', columns: ['id'], rowCount: rows.length, sourceName: 'old.db', importedAt: '', updatedAt: 1 }]);
    await rawPut(old, 'local_table_rows', rows);
    await rawPut(old, 'sync_queue', queue);
    old.close();
  }

  const operation = (id: string, rowKey: unknown, status = 'pending') => ({
    id,
    tableName: 't',
    action: 'update',
    rowKey,
    row: { id: rowKey },
    status,
    createdAt: '2000-01-01T00:00:00.123Z',
    updatedAt: '2000-01-01T00:00:00.123Z',
  });

  it('widens the ids of a version-5 queue on upgrade: the queue sorts by time, every other field as it was, and new ids go after', async () => {
    const factory = new IDBFactory();
    const older = [
      operation('946684800123-0000aaaaaaaa', 'made first, clock in 2000'),
      operation('946684800123-0001bbbbbbbb', 'same millisecond, later', 'synced'),
      operation('1751356800000-0000cccccccc', 'after the clock was set'),
      operation('1751356800000-4f1d', 'an id of the first form'),
      operation('1751356800001-0000dddddddd', 'last', 'failed'),
    ];
    await version5(factory, [], older);
    const { db, clock } = freshDb({ factory });
    clock.ms = 1751356700000; // the clock has gone back since
    await db.importSnapshot(snapshot([{ name: 'other', columns: ['id'], rows: [] }]));
    await db.upsertLocalRow('other', { id: 1 }, 1);
    const stored = await rawAll<SyncOperation>(factory, 'sync_queue');
    expect(stored.map((op) => op.rowKey)).toEqual([...older.map((op) => op.rowKey), 1]);
    expect(stored.slice(0, older.length)).toEqual(older.map((op) => ({ ...op, id: `${'0'.repeat(16 - op.id.indexOf('-'))}${op.id}` })));
    expect((await db.listSyncQueue()).map((op) => op.rowKey)).toEqual(['made first, clock in 2000', 'after the clock was set', 'an id of the first form', 1]);
  });

  it('gives the rows of a version-5 table positions on upgrade: numbers by value, then texts, rows after them later', async () => {
    const factory = new IDBFactory();
    const keys = [10, 'b', 2, 'a', 100, -1, 'B'];
    await version5(factory, keys.map((key) => ({ id: rowIdOf('t', key), tableName: 't', rowKey: key, row: { id: key }, updatedAt: 1 })), []);
    const { db } = freshDb({ factory });
    expect((await db.getLocalTable('t'))?.rows.map((row) => row.id)).toEqual([-1, 2, 10, 100, 'B', 'a', 'b']);
    await db.upsertLocalRow('t', { id: 3 }, 3);
    expect((await db.getLocalTable('t'))?.rowKeys).toEqual([-1, 2, 10, 100, 'B', 'a', 'b', 3]);
  });

  it('keeps a failed opening failed for every later operation', async () => {
    const factory = new IDBFactory();
    (await rawOpen(factory, DB_VERSION + 1)).close(); // a newer layout than ours
    const { db } = freshDb({ factory });
    const first = await db.listLocalTables().catch((error: unknown) => error);
    expect((first as DOMException).name).toBe('VersionError');
    await new Promise<void>((resolve) => {
      factory.deleteDatabase('dade-local-db').onsuccess = () => resolve();
    });
    // The store is gone now, yet the opening stays failed with the same error.
    await expect(db.getLocalTableMeta('members')).rejects.toBe(first);
    await expect(db.upsertLocalRow('members', { id: 1 }, 1)).rejects.toBe(first);
  });

  describe('an engine that never answers the opening', () => {
    /** A factory whose openings get no event at all, as WebKit's sometimes do. */
    function silentFactory() {
      const requests: Array<{ readyState: string; result?: { close(): void }; onsuccess?: ((event: Event) => void) | null }> = [];
      const factory = {
        open: () => {
          const request = { readyState: 'pending' };
          requests.push(request);
          return request;
        },
      } as unknown as IDBFactory;
      return { factory, requests };
    }

    /** What each operation has come to so far: 'waiting', 'answered' or its error's text. */
    function outcomes(operations: Promise<unknown>[]) {
      const seen = operations.map(() => 'waiting');
      operations.forEach((operation, i) =>
        operation.then(
          () => (seen[i] = 'answered'),
          (error: unknown) => (seen[i] = error instanceof Error ? error.message : String(error)),
        ),
      );
      return seen;
    }

    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

    it('fails every operation that waits on it with a text saying so once the wait is over, not before', async () => {
      const clock = manualTimers();
      const { factory, requests } = silentFactory();
      const db = createLocalDb({ factory: () => factory, timers: clock.timers });
      const seen = outcomes([db.listLocalTables(), db.listSyncQueue(), db.getLocalTable('members')]);
      await settle();
      expect(requests).toHaveLength(1);
      clock.advance(OPEN_ANSWER_WAIT_MS - 1);
      await settle();
      expect(seen).toEqual(['waiting', 'waiting', 'waiting']);
      clock.advance(1);
      await settle();
      expect(seen).toEqual([OPEN_UNANSWERED_TEXT, OPEN_UNANSWERED_TEXT, OPEN_UNANSWERED_TEXT]);
      // It stays failed like any failed opening: no second opening queues behind the silent one.
      await expect(db.listLocalTables()).rejects.toThrow(OPEN_UNANSWERED_TEXT);
      expect(requests).toHaveLength(1);
    });

    it('closes a connection that arrives after the wait is over', async () => {
      const clock = manualTimers();
      const { factory, requests } = silentFactory();
      const db = createLocalDb({ factory: () => factory, timers: clock.timers });
      const listed = db.listLocalTables().catch((error: unknown) => error);
      await settle();
      clock.advance(OPEN_ANSWER_WAIT_MS);
      expect(((await listed) as Error).message).toBe(OPEN_UNANSWERED_TEXT);
      const close = vi.fn();
      requests[0].result = { close };
      requests[0].onsuccess?.(new Event('success'));
      expect(close).toHaveBeenCalledTimes(1);
    });

    it('leaves an answered opening alone: no wait stays set and later reads work past the bound', async () => {
      const clock = manualTimers();
      const { db } = freshDb({ timers: clock.timers });
      await db.importSnapshot(snapshot([members]));
      expect(clock.waits()).toEqual([]);
      clock.advance(OPEN_ANSWER_WAIT_MS * 2);
      expect((await db.listLocalTables()).map((table) => table.name)).toEqual(['members']);
    });
  });

  it('fails every operation without IndexedDB', async () => {
    const db = createLocalDb({ factory: () => undefined });
    await expect(db.listSyncQueue()).rejects.toThrow('IndexedDB is not available');
    await expect(db.listLocalTables()).rejects.toThrow('IndexedDB is not available');
  });
});

describe('row keys, row ids and order', () => {
  it('reads rows in the order of the file, never in the text order of their keys', async () => {
    const { db } = freshDb();
    const rows = Array.from({ length: 1021 }, (_, i) => ({ id: i + 1 }));
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id'], rows }]));
    expect((await db.getLocalTable('t', { offset: 995, limit: 10 }))?.rows.map((row) => row.id)).toEqual([996, 997, 998, 999, 1000, 1001, 1002, 1003, 1004, 1005]);
    expect((await db.getLocalTable('t'))?.rows.map((row) => row.id)).toEqual(rows.slice(0, 100).map((row) => row.id));

    const mixed = [{ id: 'b' }, { id: 'B' }, { id: '' }, { id: 'a' }, { id: -1 }, { id: 10 }, { id: 9 }];
    await db.importSnapshot(snapshot([{ name: 'mixed', columns: ['id'], rows: mixed }]));
    expect((await db.getLocalTable('mixed'))?.rows).toEqual(mixed);
    // A row added later comes after the file's rows; a row written again keeps its place.
    await db.upsertLocalRow('mixed', { id: 1 }, 1);
    await db.upsertLocalRow('mixed', { id: 'b', v: 'changed' }, 'b');
    expect((await db.getLocalTable('mixed'))?.rows.map((row) => row.id)).toEqual(['b', 'B', '', 'a', -1, 10, 9, 1]);
    await db.deleteLocalRow('mixed', 1);
    await db.upsertLocalRow('mixed', { id: 2 }, 2);
    expect((await db.getLocalTable('mixed'))?.rows.map((row) => row.id)).toEqual(['b', 'B', '', 'a', -1, 10, 9, 2]);
  });

  it.each([
    { row: { id: 7, ID: 9 }, position: 0, key: 7, rowId: 't\u00007' },
    { row: { ID: 9 }, position: 0, key: 9, rowId: 't\u00009' },
    { row: { id: undefined, ID: 'k' }, position: 0, key: 'k', rowId: 't\u0000k' },
    // A null id among ids keys the whole table by position (see the import keying below).
    { row: { id: null }, position: 4, key: 4, rowId: 't\u00004' },
    { row: { Id: 3, iD: 4 }, position: 2, key: 2, rowId: 't\u00002' },
    { row: { id: '' }, position: 1, key: '', rowId: 't\u0000' },
  ])('keys the snapshot row $row at position $position by $key', async ({ row, position, key, rowId }) => {
    const { db, factory } = freshDb();
    const rows = [...Array(position).fill(null).map((_, i) => ({ id: `filler-${i}` })), row];
    await db.importSnapshot(snapshot([{ name: 't', columns: [], rows }]));
    const records = await rawAll(factory, 'local_table_rows');
    const record = records.find((r) => r.id === rowId);
    expect(record).toMatchObject({ tableName: 't', rowKey: key, row });
    expect(rowIdOf('t', key)).toBe(rowId);
  });

  it('addresses one row by the number 5 and the text 5', async () => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id', 'v'], rows: [] }]));
    await db.upsertLocalRow('t', { v: 'a' }, 5);
    await db.upsertLocalRow('t', { v: 'b' }, '5');
    expect(await db.getLocalRow('t', 5)).toEqual({ v: 'b', id: '5' });
    expect((await db.getLocalTableMeta('t'))?.rowCount).toBe(1);
    await db.deleteLocalRow('t', '5');
    expect(await db.getLocalRow('t', 5)).toBeNull();
    expect((await db.getLocalTableMeta('t'))?.rowCount).toBe(0);
    expect((await db.listSyncQueue()).map((op) => op.action)).toEqual(['create', 'update', 'delete']);
  });

  it('keeps the creation order of ids made in one millisecond', () => {
    // Random parts that fall: an id made of time and random digits alone would sort backwards.
    let r = 0.9;
    const newId = createIdMaker(() => 1751356800000, () => (r -= 0.01));
    const ids = Array.from({ length: 50 }, () => newId());
    expect([...ids].sort()).toEqual(ids);
    expect(new Set(ids).size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^0001751356800000-[0-9a-f]+$/);
  });

  it('keeps the order when the clock steps back or one millisecond holds very many ids', () => {
    let ms = 2000;
    const newId = createIdMaker(() => ms, () => 0.5);
    const ids = [newId(), newId()];
    ms = 1000; // the system clock was set back
    ids.push(newId());
    ms = 2000;
    for (let i = 0; i < 70000; i += 1) ids.push(newId());
    const outOfOrder = ids.findIndex((id, i) => i > 0 && !(ids[i - 1] < id));
    expect(outOfOrder).toBe(-1);
  });

  it.each([
    { after: '0001751356800000-0003ffffffff', clockMs: 1751356740000, first: /^0001751356800000-0004/ },
    { after: '0001751356800000-ffffffffffff', clockMs: 1751356800000, first: /^0001751356800001-0000/ },
    { after: '0001751356800000-zz', clockMs: 1751356740000, first: /^0001751356800001-0000/ },
    { after: '0001751356700000-0003ffffffff', clockMs: 1751356740000, first: /^0001751356740000-0000/ },
    { after: null, clockMs: 1751356740000, first: /^0001751356740000-0000/ },
    { after: 'not-an-id', clockMs: 1751356740000, first: /^0001751356740000-0000/ },
  ])('started after $after with the clock at $clockMs, makes $first next', ({ after, clockMs, first }) => {
    const newId = createIdMaker(() => clockMs, () => 0.5);
    newId.startAfter(after);
    const [next, later] = [newId(), newId()];
    expect(next).toMatch(first);
    if (after !== null && /^\d/.test(after)) expect(after < next).toBe(true);
    expect(next < later).toBe(true);
  });

  it.each([
    { case: 'a clock of 2000, then set', times: [946684800123, 946684800124, 1751356800000, 1751356800001] },
    { case: 'a clock of 1970, then 2001, then 2286', times: [5, 999999999999, 1000000000000, 9999999999999, 10000000000000] },
    { case: 'a clock before 1970, then set', times: [-5000, 1751356800000] },
  ])('keeps the queue in the order of the changes with $case: ids sort by time, not by their length', async ({ times }) => {
    const { db, clock } = freshDb();
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id'], rows: [] }]));
    for (const [n, ms] of times.entries()) {
      clock.ms = ms;
      await db.upsertLocalRow('t', { id: n }, n);
    }
    const queued = await db.listSyncQueue();
    expect(queued.map((op) => op.rowKey)).toEqual(times.map((_, n) => n));
    for (const op of queued) expect(op.id).toMatch(/^\d{16}-[0-9a-f]{12}$/);
  });

  it('queues after the ids of an earlier page load when the clock has been set back a minute since', async () => {
    const factory = new IDBFactory();
    const clock = { ms: Date.UTC(2026, 6, 1, 8, 0, 0, 0) };
    const open = () => createLocalDb({ factory: () => factory, now: () => clock.ms });
    const before = open();
    await before.importSnapshot(snapshot([{ name: 't', columns: ['id'], rows: [{ id: 1 }] }]));
    await before.upsertLocalRow('t', { id: 1, n: 'edited' }, 1);
    clock.ms -= 60_000;
    const after = open();
    await after.deleteLocalRow('t', 1);
    const queue = await after.listSyncQueue();
    expect(queue.map((op) => op.action)).toEqual(['update', 'delete']);
    expect(queue[0].id < queue[1].id).toBe(true);
  });

  it('keeps the order of changes of two pages opened after the clock was set back', async () => {
    // One origin, one database: price 8 queued, the clock set back a minute, then two pages
    // open and write in turn, A twice and B last.
    const factory = new IDBFactory();
    const clock = { ms: Date.UTC(2026, 6, 1, 8, 0, 0, 0) };
    const open = () => createLocalDb({ factory: () => factory, now: () => clock.ms, random: () => 0.5 });
    const first = open();
    await first.importSnapshot(snapshot([{ name: 'prices', columns: ['id', 'price'], rows: [{ id: 1, price: 5 }] }]));
    await first.upsertLocalRow('prices', { id: 1, price: 8 }, 1);
    clock.ms -= 60_000;
    const [pageA, pageB] = [open(), open()];
    // Both pages have opened the database before either writes.
    await Promise.all([pageA.listSyncQueue(), pageB.listSyncQueue()]);
    await pageA.upsertLocalRow('prices', { id: 1, price: 10 }, 1);
    await pageA.upsertLocalRow('prices', { id: 1, price: 12 }, 1);
    await pageB.upsertLocalRow('prices', { id: 1, price: 20 }, 1);
    const queue = await pageB.listSyncQueue();
    expect(queue.map((op) => op.row?.price)).toEqual([8, 10, 12, 20]);
    expect(new Set(queue.map((op) => op.id)).size).toBe(4);
    for (const op of queue) expect(op.id).toMatch(/^\d+-[0-9a-f]{12}$/);
    // A back end that applies the uploads in queue order ends with the last change.
    let price: unknown;
    await createSyncQueue(pageA, { locks: () => undefined }).flush(async (op) => {
      price = op.row?.price;
      return { code: 1 };
    });
    expect(price).toBe(20);

    // Writes of both pages at once: the queue's last change is the one the row holds.
    clock.ms -= 60_000;
    await Promise.all([21, 22, 23].flatMap((n) => [pageA.upsertLocalRow('prices', { id: 1, price: n }, 1), pageB.upsertLocalRow('prices', { id: 1, price: n + 10 }, 1)]));
    const pending = await pageA.listSyncQueue();
    expect(pending).toHaveLength(6);
    expect(pending.at(-1)?.row?.price).toBe((await pageB.getLocalRow('prices', 1))?.price);
  });

  it('queues operations of one millisecond in the order they were made', async () => {
    let r = 0.99;
    const { db } = freshDb({ random: () => (r -= 0.03) });
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id'], rows: [] }]));
    for (const key of [9, 8, 7, 6, 5, 4, 3, 2, 1]) await db.upsertLocalRow('t', { n: key }, key);
    expect((await db.listSyncQueue()).map((op) => op.rowKey)).toEqual([9, 8, 7, 6, 5, 4, 3, 2, 1]);
  });
});

describe('importSnapshot', () => {
  it('writes in slices inside its one transaction, so the page runs between them', async () => {
    const { db } = freshDb();
    const rows = Array.from({ length: 9000 }, (_, i) => ({ id: i + 1, v: `row ${i + 1}` }));
    let puts = 0;
    const original = FakeObjectStore.prototype.put;
    vi.spyOn(FakeObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
      puts += 1;
      return original.apply(this, args as Parameters<IDBObjectStore['put']>);
    });
    // The page's other work: a task that runs whenever the page's thread is free.
    const seen: number[] = [];
    let ticking = true;
    const tick = () => {
      seen.push(puts);
      if (ticking) setImmediate(tick);
    };
    tick();
    const progress: Array<{ written: number; total: number }> = [];
    await db.importSnapshot(snapshot([members, { name: 'big', columns: ['id', 'v'], rows }]), (p) => progress.push(p));
    ticking = false;
    const gaps = seen.slice(1).map((count, i) => count - seen[i]);
    expect(puts).toBe(2 + 3 + 9000);
    // A few thousand puts at most between two turns of the page's other work.
    expect(Math.max(...gaps)).toBeLessThanOrEqual(2000);
    expect(gaps.filter((gap) => gap > 0).length).toBeGreaterThanOrEqual(Math.ceil(9005 / WRITE_SLICE_PUTS));
    expect(progress.at(-1)).toEqual({ written: 9005, total: 9005 });
    expect(progress.map((p) => p.written)).toEqual([...progress.map((p) => p.written)].sort((a, b) => a - b));
    expect(await db.getLocalTable('big')).toMatchObject({ rowCount: 9000, rows: rows.slice(0, 100) });
    expect(await db.getLocalRow('big', 9000)).toEqual(rows[8999]);
  });

  it('changes nothing when a row of a later slice cannot be stored', async () => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([{ name: 'big', columns: ['id'], rows: [{ id: 'old' }] }]));
    const rows: Array<Record<string, unknown>> = Array.from({ length: 3 * WRITE_SLICE_PUTS }, (_, i) => ({ id: i }));
    rows[2 * WRITE_SLICE_PUTS + 7] = { id: 'bad', v: () => 1 }; // no function can be stored
    await expect(db.importSnapshot(snapshot([{ name: 'big', columns: ['id'], rows }]))).rejects.toMatchObject({ name: 'DataCloneError' });
    expect(await db.getLocalTable('big')).toMatchObject({ rowCount: 1, rows: [{ id: 'old' }] });
  });

  it('writes metadata and rows, and queues nothing', async () => {
    const { db, clock } = freshDb();
    await db.importSnapshot(snapshot([members, { name: 'empty', columns: [], rows: [] }]));
    expect(await db.getLocalTable('members')).toEqual({
      name: 'members',
      columns: ['id', 'name'],
      rowCount: 3,
      sourceName: 'venue.db',
      importedAt: '2026-07-01T08:00:00.000Z',
      updatedAt: clock.ms,
      rows: members.rows,
      rowKeys: [1, 2, 3],
      offset: 0,
      limit: 100,
    });
    expect(await db.getLocalTableMeta('empty')).toMatchObject({ columns: [], rowCount: 0 });
    expect((await db.getLocalTable('empty'))?.rows).toEqual([]);
    expect(await db.listSyncQueue()).toEqual([]);
  });

  it.each([
    { case: 'repeat', ids: [1, 1, 2] },
    { case: 'repeat as text', ids: [1, '1', 2] },
    { case: 'are null', ids: [null, 2, null] },
    { case: 'are missing on some rows', ids: [7, undefined, 9] },
  ])('keys every row by position when the ids $case, so no row is lost', async ({ ids }) => {
    const { db } = freshDb();
    const rows = ids.map((id, i) => (id === undefined ? { v: `row ${i}` } : { id, v: `row ${i}` }));
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id', 'v'], rows }, members]));
    const page = await db.getLocalTable('t');
    expect(page?.rows).toEqual(rows);
    expect(page?.rowKeys).toEqual([0, 1, 2]);
    expect(page?.rowCount).toBe(3);
    expect(await db.getLocalRow('t', 1)).toEqual(rows[1]);
    // Another table of the same snapshot keeps its own ids.
    expect((await db.getLocalTable('members'))?.rowKeys).toEqual([1, 2, 3]);
  });

  it('keys rows by their ids when every row has its own one', async () => {
    const { db } = freshDb();
    const rows = [{ ID: 'b' }, { ID: 'a' }, { id: 0, ID: 'a' }, { id: '', v: 1 }];
    await db.importSnapshot(snapshot([{ name: 't', columns: [], rows }]));
    expect((await db.getLocalTable('t'))?.rowKeys).toEqual(['b', 'a', 0, '']);
  });

  it('replaces a named table whole and leaves other tables and the queue alone', async () => {
    const { db, clock } = freshDb();
    await db.importSnapshot(snapshot([members, { name: 'orders', columns: ['id'], rows: [{ id: 1001 }] }], 'first.db'));
    await db.upsertLocalRow('orders', { id: 1002 }, 1002);
    clock.ms += 5000;
    await db.importSnapshot(snapshot([{ name: 'members', columns: ['id', 'level'], rows: [{ id: 9, level: 'VIP' }] }], 'second.db'));
    expect(await db.getLocalTable('members')).toMatchObject({
      columns: ['id', 'level'],
      rowCount: 1,
      sourceName: 'second.db',
      updatedAt: clock.ms,
      rows: [{ id: 9, level: 'VIP' }],
    });
    expect(await db.getLocalRow('members', 1)).toBeNull();
    expect((await db.getLocalTable('orders'))?.rows).toEqual([{ id: 1001 }, { id: 1002 }]);
    expect(await db.listSyncQueue()).toHaveLength(1);
  });

  it('replaces only the named table when another table\'s name starts with its name and U+0000', async () => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([
      { name: 'a', columns: ['id'], rows: [{ id: 1 }, { id: 2 }] },
      { name: 'a\u0000b', columns: ['id'], rows: [{ id: 3 }] },
      { name: 'a\u0001', columns: ['id'], rows: [{ id: 4 }] },
    ]));
    await db.importSnapshot(snapshot([{ name: 'a', columns: ['id'], rows: [{ id: 9 }] }]));
    expect((await db.getLocalTable('a'))?.rows).toEqual([{ id: 9 }]);
    expect((await db.getLocalTable('a\u0000b'))?.rows).toEqual([{ id: 3 }]);
    expect((await db.getLocalTable('a\u0001'))?.rows).toEqual([{ id: 4 }]);
  });

  it('replaces every stored row of the table, also rows whose ids are of an older form', async () => {
    const { db, factory } = freshDb();
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id', 'v'], rows: [{ id: 1, v: 'kept by key' }] }, members]));
    const raw = await rawOpen(factory);
    await rawPut(raw, 'local_table_rows', [
      { id: 't:1', tableName: 't', rowKey: 1, row: { id: 1, v: 'older layout' }, updatedAt: 0 },
      { id: 'members:9', tableName: 'members', rowKey: 9, row: { id: 9, name: 'Old' }, updatedAt: 0 },
    ]);
    raw.close();
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id', 'v'], rows: [{ id: 2, v: 'new' }, { id: 3, v: 'newer' }] }]));
    expect(await db.getLocalTable('t')).toMatchObject({ rowCount: 2, rows: [{ id: 2, v: 'new' }, { id: 3, v: 'newer' }], rowKeys: [2, 3] });
    const stored = await rawAll<{ id: string; tableName: string }>(factory, 'local_table_rows');
    expect(stored.filter((record) => record.tableName === 't').map((record) => record.id)).toEqual(['t\u00002', 't\u00003']);
    // A table the import does not name keeps every row, whatever its id.
    expect(stored.filter((record) => record.tableName === 'members').map((record) => record.id)).toEqual([
      'members\u00001',
      'members\u00002',
      'members\u00003',
      'members:9',
    ]);
  });

  it.each([
    { input: null, message: 'snapshot must hold a list of tables' },
    { input: { tables: 'x' }, message: 'snapshot must hold a list of tables' },
    { input: { tables: [{ columns: [] }] }, message: 'every snapshot table needs a name' },
    { input: { tables: [{ name: 't', rows: {} }] }, message: 'rows of t must be a list' },
  ])('refuses a malformed snapshot ($message) and writes nothing', async ({ input, message }) => {
    const { db } = freshDb();
    await expect(db.importSnapshot(input as unknown as LocalSnapshot)).rejects.toThrow(message);
    expect(await db.listLocalTables()).toEqual([]);
  });
});

describe('getLocalTable and single-row reads', () => {
  it.each([
    { options: {}, ids: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12] },
    { options: { offset: 2, limit: 3 }, ids: [3, 4, 5] },
    { options: { offset: 0, limit: 1 }, ids: [1] },
    { options: { limit: 0 }, ids: [] },
    { options: { offset: 11 }, ids: [12] },
    { options: { offset: 12 }, ids: [] },
    { options: { offset: 50, limit: 5 }, ids: [] },
  ])('gives the page $options', async ({ options, ids }) => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id'], rows: Array.from({ length: 12 }, (_, i) => ({ id: i + 1 })) }]));
    const page = await db.getLocalTable('t', options);
    expect(page?.rows.map((row) => row.id)).toEqual(ids);
    expect(page).toMatchObject({ offset: options.offset ?? 0, limit: options.limit ?? 100, rowCount: 12 });
  });

  it('reads at most 100 rows by default', async () => {
    const { db } = freshDb();
    const rows = Array.from({ length: 250 }, (_, i) => ({ id: `r${String(i).padStart(3, '0')}` }));
    await db.importSnapshot(snapshot([{ name: 'big', columns: ['id'], rows }]));
    const page = await db.getLocalTable('big');
    expect(page?.rowCount).toBe(250);
    expect(page?.rows).toEqual(rows.slice(0, 100));
  });

  it('gives null for a table without metadata', async () => {
    const { db } = freshDb();
    expect(await db.getLocalTable('nothing')).toBeNull();
    expect(await db.getLocalTableMeta('nothing')).toBeNull();
    expect(await db.getLocalRow('nothing', 1)).toBeNull();
  });

  it.each([{ offset: -1 }, { offset: 1.5 }, { limit: -3 }, { limit: Number.NaN }])('refuses the page options %o', async (options) => {
    const { db } = freshDb();
    await expect(db.getLocalTable('t', options)).rejects.toThrow(RangeError);
  });

  it('lists tables by name', async () => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot(['b', 'B', 'a', 'a1', '_'].map((name) => ({ name, columns: [], rows: [] }))));
    expect((await db.listLocalTables()).map((meta) => meta.name)).toEqual(['B', '_', 'a', 'a1', 'b']);
  });

  it('reads rows by keys: each key once, by the text of the found key, missing keys absent', async () => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([members, { name: 'other', columns: ['id'], rows: [{ id: 4 }] }]));
    const found = await db.getLocalRowsByKeys('members', [1, '1', 3, 4, null, 'nope']);
    expect([...found.entries()]).toEqual([
      ['1', { id: 1, name: 'Ann' }],
      ['3', { id: 3, name: 'Cy' }],
    ]);
    expect((await db.getLocalRowsByKeys('members', [])).size).toBe(0);
  });
});

describe('findLocalRowsByOwnKeys', () => {
  it.each([
    {
      table: 'keyed by its own ids',
      rows: [{ id: 1, n: 'a' }, { ID: 'x', n: 'b' }, { id: 3, n: 'c' }],
      found: { '1': [1, 'a'], x: ['x', 'b'], '3': [3, 'c'] },
    },
    {
      table: 'keyed by position, ids repeating',
      rows: [{ id: 2, n: 'a' }, { id: 2, n: 'b' }, { id: 0, n: 'c' }, { id: 1, n: 'd' }],
      found: { '2': [0, 'a'], '0': [2, 'c'], '1': [3, 'd'] },
    },
    {
      table: 'keyed by position, one id missing and one null',
      rows: [{ id: 2, n: 'a' }, { n: 'b' }, { id: null, n: 'c' }, { ID: 'x', n: 'd' }],
      found: { '2': [0, 'a'], x: [3, 'd'] },
    },
  ])('finds rows by their own key with the key they are stored under, in a table $table', async ({ rows, found }) => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([{ name: 't', columns: ['id', 'n'], rows }]));
    const result = await db.findLocalRowsByOwnKeys('t', [2, '2', 1, 0, 3, 'x', 'null', 'nobody']);
    expect(Object.fromEntries([...result].map(([text, { rowKey, row }]) => [text, [rowKey, row.n]]))).toEqual(found);
  });

  it('reads nothing for no keys', async () => {
    const { db } = freshDb();
    expect(await db.findLocalRowsByOwnKeys('t', [])).toEqual(new Map());
  });
});

describe('upsertLocalRow and deleteLocalRow', () => {
  it('creates, then updates, a row: row count, columns, stored id and queued operations', async () => {
    const { db, clock } = freshDb();
    await db.importSnapshot(snapshot([{ name: 'members', columns: ['name'], rows: [{ name: 'by position' }] }]));
    clock.ms += 1000;
    const afterCreate = await db.upsertLocalRow('members', { name: 'Dee', phone: '1380' }, 'k1');
    expect(afterCreate).toMatchObject({ rowCount: 2, columns: ['name', 'phone', 'id'], updatedAt: clock.ms });
    expect(afterCreate?.rows).toEqual([{ name: 'by position' }, { name: 'Dee', phone: '1380', id: 'k1' }]);

    clock.ms += 1000;
    // The row's own id is kept; the key stays the one given.
    const afterUpdate = await db.upsertLocalRow('members', { id: 77, name: 'Dee2', level: 'VIP' }, 'k1');
    expect(afterUpdate).toMatchObject({ rowCount: 2, columns: ['name', 'phone', 'id', 'level'] });
    expect(await db.getLocalRow('members', 'k1')).toEqual({ id: 77, name: 'Dee2', level: 'VIP' });

    const queue = await db.listSyncQueue();
    expect(queue.map(({ action, rowKey, row, status, tableName }) => ({ action, rowKey, row, status, tableName }))).toEqual([
      { action: 'create', rowKey: 'k1', row: { name: 'Dee', phone: '1380', id: 'k1' }, status: 'pending', tableName: 'members' },
      { action: 'update', rowKey: 'k1', row: { id: 77, name: 'Dee2', level: 'VIP' }, status: 'pending', tableName: 'members' },
    ]);
    expect(queue[0].createdAt).toBe(new Date(clock.ms - 1000).toISOString());
    expect(queue[0].updatedAt).toBe(queue[0].createdAt);
    expect(queue[1].createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(queue[0].id < queue[1].id).toBe(true);
  });

  it('puts the key in place of a null id, in the id\'s own place', async () => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([{ name: 't', columns: ['a'], rows: [] }]));
    await db.upsertLocalRow('t', { a: 1, id: null, b: 2 }, 3);
    expect(Object.entries((await db.getLocalRow('t', 3)) ?? {})).toEqual([['a', 1], ['id', 3], ['b', 2]]);
    expect((await db.getLocalTableMeta('t'))?.columns).toEqual(['a', 'id', 'b']);
  });

  it('deletes a row and queues "delete"; a key without a row still queues and keeps the count', async () => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([members]));
    const afterDelete = await db.deleteLocalRow('members', 2);
    expect(afterDelete).toMatchObject({ rowCount: 2, columns: ['id', 'name'] });
    expect(afterDelete?.rows.map((row) => row.id)).toEqual([1, 3]);
    const afterMissing = await db.deleteLocalRow('members', 42);
    expect(afterMissing?.rowCount).toBe(2);
    expect((await db.listSyncQueue()).map(({ action, rowKey, row }) => ({ action, rowKey, row }))).toEqual([
      { action: 'delete', rowKey: 2, row: null },
      { action: 'delete', rowKey: 42, row: null },
    ]);
  });

  it('counts a duplicate-keyed import down by stored rows only, never below 0', async () => {
    const { db, factory } = freshDb();
    await db.importSnapshot(snapshot([{ name: 'dupes', columns: ['id'], rows: [{ id: 1 }, { id: 1 }] }]));
    await db.deleteLocalRow('dupes', 1);
    await db.deleteLocalRow('dupes', 1);
    expect((await db.getLocalTableMeta('dupes'))?.rowCount).toBe(1);
    // A count that has fallen behind the stored rows stops at 0.
    const raw = await rawOpen(factory);
    await rawPut(raw, 'local_table_meta', [{ name: 'dupes', columns: ['id'], rowCount: 0, sourceName: 'x', importedAt: '', updatedAt: 0 }]);
    await rawPut(raw, 'local_table_rows', [{ id: rowIdOf('dupes', 2), tableName: 'dupes', rowKey: 2, row: { id: 2 }, updatedAt: 0 }]);
    raw.close();
    await db.deleteLocalRow('dupes', 2);
    expect((await db.getLocalTableMeta('dupes'))?.rowCount).toBe(0);
    expect(await db.getLocalRow('dupes', 2)).toBeNull();
  });

  it.each([
    { name: 'write', run: (db: ReturnType<typeof freshDb>['db']) => db.upsertLocalRow('ghost', { id: 1 }, 1) },
    { name: 'delete', run: (db: ReturnType<typeof freshDb>['db']) => db.deleteLocalRow('ghost', 1) },
  ])('refuses to $name a row of a table without metadata, writing and queueing nothing', async ({ run }) => {
    const { db, factory } = freshDb();
    const error = await run(db).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LocalTableMissingError);
    expect((error as Error).message).toBe('Local table does not exist: ghost');
    expect(await rawAll(factory, 'local_table_rows')).toEqual([]);
    expect(await rawAll(factory, 'sync_queue')).toEqual([]);
    expect(await db.getLocalTableMeta('ghost')).toBeNull();
  });

  it.each([
    { args: ['t', { a: 1 }, undefined], message: 'row key is required' },
    { args: ['t', null, 1], message: 'row must be an object' },
    { args: ['t', [1, 2], 1], message: 'row must be an object' },
    { args: [7, { a: 1 }, 1], message: 'table name must be a text' },
  ])('refuses bad arguments: $message', async ({ args, message }) => {
    const { db, factory } = freshDb();
    await db.importSnapshot(snapshot([{ name: 't', columns: [], rows: [] }]));
    const upsert = db.upsertLocalRow as (...a: unknown[]) => Promise<unknown>;
    await expect(upsert(...args)).rejects.toThrow(message);
    expect(await rawAll(factory, 'sync_queue')).toEqual([]);
  });
});

describe('one transaction per change', () => {
  // A queue write that fails, in the ways a real store fails: a request that throws at once
  // (quota, a value it cannot hold) and a transaction that aborts after the write was made.
  const queueFailures = [
    {
      name: 'the queue write throws',
      inject: () =>
        vi.spyOn(FakeObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
          if (this.name === 'sync_queue') throw new DOMException('quota exceeded', 'QuotaExceededError');
          return original.call(this, ...args);
        }),
    },
    {
      name: 'the transaction aborts after the queue write',
      inject: () =>
        vi.spyOn(FakeObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
          const request = original.call(this, ...args);
          if (this.name === 'sync_queue') this.transaction.abort();
          return request;
        }),
    },
  ];
  const original = FakeObjectStore.prototype.put;

  it.each(queueFailures)('a row write leaves neither row nor operation when $name', async ({ inject }) => {
    const { db, factory } = freshDb();
    await db.importSnapshot(snapshot([members]));
    const metaBefore = await db.getLocalTableMeta('members');
    inject();
    await expect(db.upsertLocalRow('members', { id: 4, name: 'New' }, 4)).rejects.toBeTruthy();
    await expect(db.upsertLocalRow('members', { id: 1, name: 'Changed' }, 1)).rejects.toBeTruthy();
    vi.restoreAllMocks();
    expect(await db.getLocalTableMeta('members')).toEqual(metaBefore);
    expect((await db.getLocalTable('members'))?.rows).toEqual(members.rows);
    expect(await rawAll(factory, 'sync_queue')).toEqual([]);
  });

  it.each(queueFailures)('a row delete leaves the row and queues nothing when $name', async ({ inject }) => {
    const { db, factory } = freshDb();
    await db.importSnapshot(snapshot([members]));
    inject();
    await expect(db.deleteLocalRow('members', 2)).rejects.toBeTruthy();
    vi.restoreAllMocks();
    expect(await db.getLocalRow('members', 2)).toEqual({ id: 2, name: 'Bo' });
    expect((await db.getLocalTableMeta('members'))?.rowCount).toBe(3);
    expect(await rawAll(factory, 'sync_queue')).toEqual([]);
  });

  it.each(queueFailures)('a marking fails and leaves the operation pending when $name', async ({ inject }) => {
    const { db, factory } = freshDb();
    await db.importSnapshot(snapshot([members]));
    await db.upsertLocalRow('members', { id: 4, name: 'New' }, 4);
    const before = await rawAll<SyncOperation>(factory, 'sync_queue');
    inject();
    const error = await db.markSyncOperation(before[0].id, 'failed').catch((e: unknown) => e);
    vi.restoreAllMocks();
    expect((error as DOMException).name).toMatch(/^(QuotaExceededError|AbortError)$/);
    expect(await rawAll<SyncOperation>(factory, 'sync_queue')).toEqual(before);
    expect(await db.markSyncOperation(before[0].id, 'synced')).toMatchObject({ id: before[0].id, status: 'synced' });
  });

  it('a row that cannot be stored leaves neither row nor operation', async () => {
    const { db, factory } = freshDb();
    await db.importSnapshot(snapshot([members]));
    const error = await db.upsertLocalRow('members', { id: 9, name: () => 'no' }, 9).catch((e: unknown) => e);
    expect((error as DOMException).name).toBe('DataCloneError');
    expect((await db.getLocalTableMeta('members'))?.rowCount).toBe(3);
    expect(await db.getLocalRow('members', 9)).toBeNull();
    expect(await rawAll(factory, 'sync_queue')).toEqual([]);
  });

  it.each([
    {
      name: 'a later table holds a row that cannot be stored',
      tables: [{ name: 'members', columns: ['id'], rows: [{ id: 8 }] }, { name: 'bad', columns: ['f'], rows: [{ f: () => 1 }] }],
      inject: () => undefined,
    },
    {
      name: 'the metadata write fails after the old rows were cleared',
      tables: [{ name: 'members', columns: ['id'], rows: [{ id: 8 }] }],
      inject: () =>
        vi.spyOn(FakeObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
          if (this.name === 'local_table_meta') throw new DOMException('quota exceeded', 'QuotaExceededError');
          return original.call(this, ...args);
        }),
    },
    {
      name: 'the transaction aborts after the new rows were written',
      tables: [{ name: 'members', columns: ['id'], rows: [{ id: 8 }, { id: 9 }] }],
      inject: () => {
        let rowsWritten = 0;
        return vi.spyOn(FakeObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
          const request = original.call(this, ...args);
          if (this.name === 'local_table_rows' && ++rowsWritten === 2) this.transaction.abort();
          return request;
        });
      },
    },
  ])('an import that fails leaves the old table whole: $name', async ({ tables, inject }) => {
    const { db } = freshDb();
    await db.importSnapshot(snapshot([members], 'old.db'));
    const before = await db.getLocalTable('members');
    inject();
    await expect(db.importSnapshot(snapshot(tables as LocalSnapshot['tables'], 'new.db'))).rejects.toBeTruthy();
    vi.restoreAllMocks();
    expect(await db.getLocalTable('members')).toEqual(before);
    expect(await db.getLocalTableMeta('bad')).toBeNull();
  });
});

describe('listSyncQueue and markSyncOperation', () => {
  async function queued() {
    const made = freshDb();
    await made.db.importSnapshot(snapshot([members]));
    await made.db.upsertLocalRow('members', { name: 'a' }, 'a');
    await made.db.upsertLocalRow('members', { name: 'b' }, 'b');
    await made.db.deleteLocalRow('members', 1);
    return { ...made, ops: await made.db.listSyncQueue() };
  }

  it('marks an operation, lists by status, and keeps every operation', async () => {
    const { db, clock, ops, factory } = await queued();
    clock.ms += 60_000;
    const marked = await db.markSyncOperation(ops[1].id, 'synced');
    expect(marked).toEqual({ ...ops[1], status: 'synced', updatedAt: new Date(clock.ms).toISOString() });
    await db.markSyncOperation(ops[2].id, 'failed');
    expect((await db.listSyncQueue()).map((op) => op.id)).toEqual([ops[0].id]);
    expect((await db.listSyncQueue('synced')).map((op) => op.id)).toEqual([ops[1].id]);
    expect((await db.listSyncQueue('failed')).map((op) => op.id)).toEqual([ops[2].id]);
    expect(await rawAll<SyncOperation>(factory, 'sync_queue')).toHaveLength(3);
  });

  it.each([
    { first: 'synced', then: 'failed' },
    { first: 'failed', then: 'synced' },
    { first: 'synced', then: 'synced' },
  ] as const)('keeps a status once it left pending: $first, then $then, stays $first', async ({ first, then }) => {
    const { db, clock, ops } = await queued();
    clock.ms += 1000;
    const marked = await db.markSyncOperation(ops[0].id, first);
    clock.ms += 1000;
    expect(await db.markSyncOperation(ops[0].id, then)).toEqual(marked);
    expect(await db.listSyncQueue(first)).toEqual([marked]);
  });

  it('lets only the first of two markings at once change a pending operation', async () => {
    const { db, ops } = await queued();
    const [failed, synced] = await Promise.all([db.markSyncOperation(ops[0].id, 'failed'), db.markSyncOperation(ops[0].id, 'synced')]);
    expect(failed?.status).toBe('failed');
    expect(synced).toEqual(failed);
    expect((await db.listSyncQueue('failed')).map((op) => op.id)).toEqual([ops[0].id]);
    expect(await db.listSyncQueue('synced')).toEqual([]);
  });

  it('gives null and writes nothing for an id that is not queued', async () => {
    const { db, ops, factory } = await queued();
    expect(await db.markSyncOperation('1-0', 'synced')).toBeNull();
    expect(await rawAll<SyncOperation>(factory, 'sync_queue')).toEqual(ops);
  });

  it('refuses a status other than synced or failed', async () => {
    const { db, ops } = await queued();
    await expect(db.markSyncOperation(ops[0].id, 'pending' as 'synced')).rejects.toThrow(RangeError);
    await expect(db.markSyncOperation(ops[0].id, 'done' as 'synced')).rejects.toThrow(RangeError);
    expect((await db.listSyncQueue())[0]).toEqual(ops[0]);
  });
});
