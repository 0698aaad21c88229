// The page's own persistent store: IndexedDB "dade-local-db" with copies of local tables, their
// rows and the queue of local changes waiting for upload.
//
// Every row change and the operation it queues are written in one read-write transaction, and
// an import replaces its tables in one transaction, so a failure leaves everything as it was.

import { windowTimers, type Timers } from './flushScheduler';

export const DB_NAME = 'dade-local-db';
export const DB_VERSION = 5;
/** The last version whose tables lived whole in "local_tables"; only an upgrade from it converts them. */
export const LAST_LEGACY_LAYOUT_VERSION = 4;

export const STORE_LEGACY_TABLES = 'local_tables';
export const STORE_META = 'local_table_meta';
export const STORE_ROWS = 'local_table_rows';
export const STORE_QUEUE = 'sync_queue';
export const INDEX_TABLE_NAME = 'tableName';
const STORE_OLD_HTTP_CACHE = 'http_cache';

export type LocalRow = Record<string, unknown>;
/** Row key with its own type: a number, a text or null (any other value is kept as given). */
export type RowKey = unknown;

export interface LocalTableMeta {
  name: string;
  columns: string[];
  rowCount: number;
  sourceName: string;
  importedAt: string;
  updatedAt: number;
}

export interface LocalRowRecord {
  id: string;
  tableName: string;
  rowKey: RowKey;
  row: LocalRow;
  updatedAt: number;
}

export interface LocalSnapshotTable {
  name: string;
  columns: string[];
  rows: LocalRow[];
}

export interface LocalSnapshot {
  sourceName: string;
  importedAt: string;
  tables: LocalSnapshotTable[];
}

export interface LocalTablePage extends LocalTableMeta {
  rows: LocalRow[];
  /** The stored key of each row of `rows`, at the same position: what addresses the row. */
  rowKeys: RowKey[];
  offset: number;
  limit: number;
}

/** A row with the key it is stored under. */
export interface StoredRow {
  rowKey: RowKey;
  row: LocalRow;
}

export type SyncAction = 'create' | 'update' | 'delete';
export type SyncStatus = 'pending' | 'synced' | 'failed';

export interface SyncOperation {
  id: string;
  tableName: string;
  action: SyncAction;
  rowKey: RowKey;
  row: LocalRow | null;
  status: SyncStatus;
  createdAt: string;
  updatedAt: string;
}

export interface PageOptions {
  offset?: number;
  limit?: number;
}

export interface LocalDbOptions {
  /** Where the database lives; the page's own IndexedDB when absent. */
  factory?: () => IDBFactory | undefined;
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  /** A random fraction in [0, 1). */
  random?: () => number;
  /** The version to open: `DB_VERSION`, or a later one where a test stands in for a later release. */
  version?: number;
  /** Timers of the wait for the engine's first answer to the opening; the window's when absent. */
  timers?: Timers;
}

/**
 * How long the opening waits for the engine's first answer (an upgrade, a block, success or
 * failure) before it fails. WebKit, on a fresh profile and a busy machine, now and then leaves
 * the first opening of the database unanswered for good, and every later opening of it queues
 * behind that one: without a bound every read of the page would wait forever, silently.
 */
export const OPEN_ANSWER_WAIT_MS = 15_000;
export const OPEN_UNANSWERED_TEXT = '本地库打开失败：浏览器没有响应 IndexedDB 的打开请求，请重新启动程序后再试';

export const DEFAULT_OFFSET = 0;
export const DEFAULT_LIMIT = 100;

export class LocalTableMissingError extends Error {
  constructor(readonly tableName: string) {
    super(`Local table does not exist: ${tableName}`);
    this.name = 'LocalTableMissingError';
  }
}

function hasOwn(value: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, key);
}

function isPlainRow(value: unknown): value is LocalRow {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A row's own key: its `id`, else its `ID` (any value but undefined); undefined when it has none. */
function ownKeyOf(row: unknown): RowKey | undefined {
  if (isPlainRow(row)) {
    if (hasOwn(row, 'id') && row.id !== undefined) return row.id;
    if (hasOwn(row, 'ID') && row.ID !== undefined) return row.ID;
  }
  return undefined;
}

/** Key of a row of a snapshot or a legacy record: its `id`, else its `ID`, else its position. */
export function rowKeyOf(row: unknown, position: number): RowKey {
  const own = ownKeyOf(row);
  return own === undefined ? position : own;
}

/** The keys as given while no two of them share a text (as row ids compare), else the positions. */
function distinctOrPositions(keys: readonly RowKey[]): RowKey[] {
  const texts = new Set(keys.map(rowKeyText));
  return texts.size === keys.length ? [...keys] : keys.map((_, position) => position);
}

/**
 * Keys of the rows of one imported table. Each row is keyed by its own `id` (else `ID`) while
 * every row has one that is not null and no two share one (by their text, as row ids compare);
 * otherwise every row of the table is keyed by its position, so that no row replaces another.
 */
export function importKeysOf(rows: readonly unknown[]): RowKey[] {
  const own = rows.map(ownKeyOf);
  if (own.some((key) => key === undefined || key === null)) return rows.map((_, position) => position);
  return distinctOrPositions(own);
}

/**
 * Keys of the rows of one table of the older "local_tables" layout: each row's own key, else
 * its position, as that layout keyed them, while no two rows of the table share a key (a
 * repeated id, or a position equal to another row's id); otherwise every row of the table is
 * keyed by its position, so that no row replaces another.
 */
export function legacyKeysOf(rows: readonly unknown[]): RowKey[] {
  return distinctOrPositions(rows.map(rowKeyOf));
}

/** Text of a row key: numbers in their shortest decimal form, null as "null". */
export function rowKeyText(key: RowKey): string {
  return String(key);
}

/** Id of a row record: table name, U+0000, the key as text (so 5 and "5" address one row). */
export function rowIdOf(tableName: string, key: RowKey): string {
  return `${tableName}\u0000${rowKeyText(key)}`;
}

const COUNTER_WIDTH = 4;
const COUNTER_LIMIT = 16 ** COUNTER_WIDTH;

/**
 * Maker of operation ids: decimal milliseconds, a hyphen, then hexadecimal digits. The digits
 * start with a fixed-width counter of the ids made in that millisecond, so ids sort as text in
 * the order they were made, also within one millisecond; random digits follow so that two pages
 * writing in the same millisecond do not collide. The millisecond never goes back within a page.
 */
export function createIdMaker(now: () => number = Date.now, random: () => number = Math.random) {
  let lastMs = 0;
  let counter = 0;
  return function newId(): string {
    let ms = Math.max(Math.floor(now()), lastMs);
    if (ms === lastMs) {
      counter += 1;
      if (counter >= COUNTER_LIMIT) {
        ms += 1;
        counter = 0;
      }
    } else {
      counter = 0;
    }
    lastMs = ms;
    const randomDigits = random().toString(16).split('.')[1] ?? '';
    const tail = (randomDigits + '00000000').slice(0, 8);
    return `${ms}-${counter.toString(16).padStart(COUNTER_WIDTH, '0')}${tail}`;
  };
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/**
 * Runs `body` in one transaction and resolves with its result once the transaction has
 * completed. `fail` aborts the transaction; the promise then rejects with the given error (else
 * with the transaction's own error).
 */
function inTransaction<T>(
  db: IDBDatabase,
  stores: string[],
  mode: IDBTransactionMode,
  body: (tx: IDBTransaction, fail: (error: unknown) => void, done: (value: T) => void) => void,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let failure: unknown;
    let failed = false;
    let result: T;
    let tx: IDBTransaction;
    try {
      tx = db.transaction(stores, mode);
    } catch (error) {
      reject(error);
      return;
    }
    const fail = (error: unknown) => {
      if (failed) return;
      failed = true;
      failure = error;
      try {
        tx.abort();
      } catch {
        // already finished or aborting
      }
    };
    tx.oncomplete = () => (failed ? reject(failure) : resolve(result));
    tx.onabort = () => reject(failed ? failure : tx.error ?? new DOMException('transaction aborted', 'AbortError'));
    tx.onerror = (event) => {
      // A failed request aborts the transaction; keep its error as the reason.
      if (!failed) {
        failed = true;
        failure = (event.target as IDBRequest | null)?.error ?? tx.error;
      }
    };
    try {
      body(tx, fail, (value) => {
        result = value;
      });
    } catch (error) {
      fail(error);
    }
  });
}

/**
 * Lets the transaction commit as soon as the store has done the requests already made, instead
 * of first sending the last request's answer back to the page: one round trip to the store less
 * for a transaction that knows it asks for nothing more. A transaction that is already ending (a
 * request failed and aborted it) is left alone: its abort event tells the outcome.
 */
function commitNow(tx: IDBTransaction): void {
  try {
    tx.commit?.();
  } catch {
    // aborted or finishing already
  }
}

/** Calls `fn` and turns a synchronous throw (a row that cannot be stored) into a failure. */
function guarded(fail: (error: unknown) => void, fn: () => void): void {
  try {
    fn();
  } catch (error) {
    fail(error);
  }
}

function upgradeDatabase(db: IDBDatabase, tx: IDBTransaction, oldVersion: number, now: () => number): void {
  if (!db.objectStoreNames.contains(STORE_LEGACY_TABLES)) db.createObjectStore(STORE_LEGACY_TABLES, { keyPath: 'name' });
  if (!db.objectStoreNames.contains(STORE_META)) db.createObjectStore(STORE_META, { keyPath: 'name' });
  const rows = db.objectStoreNames.contains(STORE_ROWS)
    ? tx.objectStore(STORE_ROWS)
    : db.createObjectStore(STORE_ROWS, { keyPath: 'id' });
  if (!rows.indexNames.contains(INDEX_TABLE_NAME)) rows.createIndex(INDEX_TABLE_NAME, 'tableName', { unique: false });
  if (!db.objectStoreNames.contains(STORE_QUEUE)) db.createObjectStore(STORE_QUEUE, { keyPath: 'id' });
  // Only a database of the older layout holds tables to convert: a later upgrade running the
  // conversion again would put the old rows back over every change made since.
  if (oldVersion <= LAST_LEGACY_LAYOUT_VERSION) convertLegacyTables(tx, now);
  if (db.objectStoreNames.contains(STORE_OLD_HTTP_CACHE)) db.deleteObjectStore(STORE_OLD_HTTP_CACHE);
}

const absent = (value: unknown) => value === undefined || value === null;

/** Copies every record of the older "local_tables" layout into metadata and row records. */
function convertLegacyTables(tx: IDBTransaction, now: () => number): void {
  const legacy = tx.objectStore(STORE_LEGACY_TABLES);
  const meta = tx.objectStore(STORE_META);
  const rows = tx.objectStore(STORE_ROWS);
  const cursorRequest = legacy.openCursor();
  cursorRequest.onsuccess = () => {
    const cursor = cursorRequest.result;
    if (!cursor) return;
    const record = cursor.value as Record<string, unknown>;
    const name = String(record.name);
    const tableRows = Array.isArray(record.rows) ? (record.rows as unknown[]) : [];
    const time = typeof record.updatedAt === 'number' ? record.updatedAt : now();
    const entry: LocalTableMeta = {
      name,
      columns: Array.isArray(record.columns) ? (record.columns as unknown[]).map(String) : [],
      rowCount: tableRows.length,
      sourceName: absent(record.sourceName) ? 'unknown' : String(record.sourceName),
      importedAt: absent(record.importedAt) ? '' : String(record.importedAt),
      updatedAt: time,
    };
    meta.put(entry);
    const keys = legacyKeysOf(tableRows);
    tableRows.forEach((row, position) => {
      const rowKey = keys[position];
      const stored: LocalRowRecord = {
        id: rowIdOf(name, rowKey),
        tableName: name,
        rowKey,
        row: row as LocalRow,
        updatedAt: time,
      };
      rows.put(stored);
    });
    cursor.continue();
  };
}

function openDatabase(factory: IDBFactory | undefined, version: number, now: () => number, timers: Timers): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (!factory) {
      reject(new Error('IndexedDB is not available'));
      return;
    }
    let upgradeError: unknown;
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(DB_NAME, version);
    } catch (error) {
      reject(error);
      return;
    }
    let unanswered = false;
    let waiting: unknown = timers.setTimeout(() => {
      unanswered = true;
      reject(new Error(OPEN_UNANSWERED_TEXT));
    }, OPEN_ANSWER_WAIT_MS);
    // Any answer of the engine ends the wait: an upgrade then runs as long as it needs.
    const answered = () => {
      if (waiting !== null) timers.clearTimeout(waiting);
      waiting = null;
    };
    request.onupgradeneeded = (event) => {
      answered();
      if (unanswered) {
        request.transaction?.abort();
        return;
      }
      const tx = request.transaction;
      if (!tx) return;
      try {
        upgradeDatabase(request.result, tx, event.oldVersion, now);
      } catch (error) {
        upgradeError = error;
        tx.abort();
      }
    };
    request.onsuccess = () => {
      answered();
      // Too late: the opening has failed already, so nobody uses this connection.
      if (unanswered) request.result.close();
      else resolve(request.result);
    };
    request.onerror = () => {
      answered();
      reject(upgradeError ?? request.error);
    };
    // Another page still holds an older version open; the opening waits for it to close.
    request.onblocked = answered;
  });
}

function checkTableName(tableName: unknown): asserts tableName is string {
  if (typeof tableName !== 'string') throw new TypeError('table name must be a text');
}

function checkRowKey(rowKey: unknown): void {
  if (rowKey === undefined) throw new TypeError('row key is required');
}

function checkCount(value: unknown, label: string, fallback: number): number {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) {
    throw new RangeError(`${label} must be a whole number of 0 or more`);
  }
  return value;
}

function checkSnapshot(snapshot: unknown): asserts snapshot is LocalSnapshot {
  if (!isPlainRow(snapshot) || !Array.isArray(snapshot.tables)) throw new TypeError('snapshot must hold a list of tables');
  for (const table of snapshot.tables as unknown[]) {
    if (!isPlainRow(table) || typeof table.name !== 'string') throw new TypeError('every snapshot table needs a name');
    if (table.rows !== undefined && !Array.isArray(table.rows)) throw new TypeError(`rows of ${table.name} must be a list`);
    if (table.columns !== undefined && !Array.isArray(table.columns)) throw new TypeError(`columns of ${table.name} must be a list`);
  }
}

export type LocalDb = ReturnType<typeof createLocalDb>;

export function createLocalDb(options: LocalDbOptions = {}) {
  const factory = options.factory ?? (() => (typeof indexedDB === 'undefined' ? undefined : indexedDB));
  const now = options.now ?? Date.now;
  const version = options.version ?? DB_VERSION;
  const timers = options.timers ?? windowTimers;
  const newId = createIdMaker(now, options.random ?? Math.random);
  let opening: Promise<IDBDatabase> | null = null;
  const queuedListeners = new Set<() => void>();

  /** Tells the listeners that an operation was queued (its transaction has completed). */
  function announceQueued() {
    for (const listener of [...queuedListeners]) {
      try {
        listener();
      } catch (error) {
        console.warn('[LocalDb] queue listener failed', error);
      }
    }
  }

  /** Calls `listener` after each operation queued through this database; returns the undo. */
  function onOperationQueued(listener: () => void): () => void {
    queuedListeners.add(listener);
    return () => void queuedListeners.delete(listener);
  }

  /** Opened once, by the first operation; a failed opening stays failed for the page's life. */
  function database(): Promise<IDBDatabase> {
    if (!opening) {
      let chosen: IDBFactory | undefined;
      try {
        chosen = factory();
      } catch (error) {
        opening = Promise.reject(error);
        return opening;
      }
      opening = openDatabase(chosen, version, now, timers);
    }
    return opening;
  }

  async function readOnly<T>(store: string, read: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
    const db = await database();
    return requestResult(read(db.transaction(store, 'readonly').objectStore(store)));
  }

  async function importSnapshot(snapshot: LocalSnapshot): Promise<void> {
    checkSnapshot(snapshot);
    const db = await database();
    const time = now();
    const names = [...new Set(snapshot.tables.map((table) => table.name))];
    await inTransaction<void>(db, [STORE_META, STORE_ROWS], 'readwrite', (tx, fail) => {
      const meta = tx.objectStore(STORE_META);
      const rows = tx.objectStore(STORE_ROWS);
      const byName = rows.index(INDEX_TABLE_NAME);
      // Clear every named table first, then write: requests run in the order they are made,
      // so the new rows are written after all the old ones are gone.
      const writeAll = () =>
        guarded(fail, () => {
          for (const table of snapshot.tables) {
            const tableRows = table.rows ?? [];
            const entry: LocalTableMeta = {
              name: table.name,
              columns: [...(table.columns ?? [])],
              rowCount: tableRows.length,
              sourceName: snapshot.sourceName,
              importedAt: snapshot.importedAt,
              updatedAt: time,
            };
            meta.put(entry);
            const keys = importKeysOf(tableRows);
            tableRows.forEach((row, position) => {
              const rowKey = keys[position];
              const record: LocalRowRecord = { id: rowIdOf(table.name, rowKey), tableName: table.name, rowKey, row, updatedAt: time };
              rows.put(record);
            });
          }
        });
      if (names.length === 0) return;
      const existing = meta.getAllKeys();
      existing.onsuccess = () =>
        guarded(fail, () => {
          const everyName = [...(existing.result as IDBValidKey[]).map(String), ...names];
          // A row id is the table name, U+0000, then the key: while no table name holds U+0000
          // itself, one key range holds only that table's rows, deleted in one request. Rows
          // stored under ids of another form (an older layout's) lie outside it, so the index
          // then finds whatever of the table is left.
          const byRange = !everyName.some((name) => name.includes('\u0000'));
          let left = names.length;
          for (const name of names) {
            if (byRange) rows.delete(IDBKeyRange.bound(`${name}\u0000`, `${name}\u0001`, false, true));
            const keys = byName.getAllKeys(IDBKeyRange.only(name));
            keys.onsuccess = () =>
              guarded(fail, () => {
                for (const key of keys.result) rows.delete(key);
                left -= 1;
                if (left === 0) writeAll();
              });
          }
        });
    });
  }

  async function getLocalTableMeta(tableName: string): Promise<LocalTableMeta | null> {
    checkTableName(tableName);
    const found = await readOnly(STORE_META, (store) => store.get(tableName) as IDBRequest<LocalTableMeta | undefined>);
    return found ?? null;
  }

  async function listLocalTables(): Promise<LocalTableMeta[]> {
    return readOnly(STORE_META, (store) => store.getAll() as IDBRequest<LocalTableMeta[]>);
  }

  /** A page of a table's rows in the order of their keys' text, with the table's metadata. */
  async function getLocalTable(tableName: string, pageOptions: PageOptions = {}): Promise<LocalTablePage | null> {
    checkTableName(tableName);
    const offset = checkCount(pageOptions.offset, 'offset', DEFAULT_OFFSET);
    const limit = checkCount(pageOptions.limit, 'limit', DEFAULT_LIMIT);
    const db = await database();
    return inTransaction<LocalTablePage | null>(db, [STORE_META, STORE_ROWS], 'readonly', (tx, fail, done) => {
      done(null);
      const metaRequest = tx.objectStore(STORE_META).get(tableName);
      metaRequest.onsuccess = () => {
        const meta = metaRequest.result as LocalTableMeta | undefined;
        if (!meta) return;
        const collected: LocalRow[] = [];
        const keys: RowKey[] = [];
        done({ ...meta, rows: collected, rowKeys: keys, offset, limit });
        if (limit === 0) return;
        // A walk of the index in row-id order: one advance skips the offset without reading the
        // rows it passes, then the walk stops at the limit.
        const cursorRequest = tx.objectStore(STORE_ROWS).index(INDEX_TABLE_NAME).openCursor(IDBKeyRange.only(tableName));
        let skipped = offset === 0;
        cursorRequest.onsuccess = () =>
          guarded(fail, () => {
            const cursor = cursorRequest.result;
            if (!cursor) return;
            if (!skipped) {
              skipped = true;
              cursor.advance(offset);
              return;
            }
            const record = cursor.value as LocalRowRecord;
            collected.push(record.row);
            keys.push(record.rowKey);
            if (collected.length < limit) cursor.continue();
          });
      };
    });
  }

  async function getLocalRow(tableName: string, rowKey: RowKey): Promise<LocalRow | null> {
    checkTableName(tableName);
    checkRowKey(rowKey);
    const found = await readOnly(STORE_ROWS, (store) => store.get(rowIdOf(tableName, rowKey)) as IDBRequest<LocalRowRecord | undefined>);
    return found ? found.row : null;
  }

  /** The rows of the given keys, by the text of each found row's key; missing keys are absent. */
  async function getLocalRowsByKeys(tableName: string, rowKeys: RowKey[]): Promise<Map<string, LocalRow>> {
    checkTableName(tableName);
    if (!Array.isArray(rowKeys)) throw new TypeError('row keys must be a list');
    const ids = [...new Set(rowKeys.map((key) => rowIdOf(tableName, key)))];
    const db = await database();
    return inTransaction<Map<string, LocalRow>>(db, [STORE_ROWS], 'readonly', (tx, _fail, done) => {
      const found = new Map<string, LocalRow>();
      done(found);
      const store = tx.objectStore(STORE_ROWS);
      for (const id of ids) {
        const request = store.get(id);
        request.onsuccess = () => {
          const record = request.result as LocalRowRecord | undefined;
          if (record) found.set(rowKeyText(record.rowKey), record.row);
        };
      }
    });
  }

  /**
   * The rows whose own key (`id`, else `ID`; null names no row) has one of the given texts, each
   * with the key it is stored under, by that text; texts without such a row are absent. A table
   * keyed by its own ids holds each row under its own key, found with one read; in a table keyed
   * by position (its ids repeat or are missing) the rest are looked for in the table's order and
   * the first row with the text is taken. One read-only transaction.
   */
  async function findLocalRowsByOwnKeys(tableName: string, ownKeys: RowKey[]): Promise<Map<string, StoredRow>> {
    checkTableName(tableName);
    if (!Array.isArray(ownKeys)) throw new TypeError('own keys must be a list');
    const wanted = new Set(ownKeys.map(rowKeyText));
    const db = await database();
    return inTransaction<Map<string, StoredRow>>(db, [STORE_ROWS], 'readonly', (tx, fail, done) => {
      const found = new Map<string, StoredRow>();
      done(found);
      if (wanted.size === 0) return;
      const store = tx.objectStore(STORE_ROWS);
      const ownText = (record: LocalRowRecord) => {
        const own = ownKeyOf(record.row);
        return own === undefined || own === null ? undefined : rowKeyText(own);
      };
      const walkForTheRest = () => {
        const cursorRequest = store.index(INDEX_TABLE_NAME).openCursor(IDBKeyRange.only(tableName));
        cursorRequest.onsuccess = () =>
          guarded(fail, () => {
            const cursor = cursorRequest.result;
            if (!cursor) return;
            const record = cursor.value as LocalRowRecord;
            const text = ownText(record);
            if (text !== undefined && wanted.has(text) && !found.has(text)) found.set(text, { rowKey: record.rowKey, row: record.row });
            if (found.size < wanted.size) cursor.continue();
          });
      };
      let left = wanted.size;
      for (const text of wanted) {
        const request = store.get(rowIdOf(tableName, text));
        request.onsuccess = () =>
          guarded(fail, () => {
            const record = request.result as LocalRowRecord | undefined;
            if (record && ownText(record) === text) found.set(text, { rowKey: record.rowKey, row: record.row });
            left -= 1;
            if (left === 0 && found.size < wanted.size) walkForTheRest();
          });
      }
    });
  }

  function newOperation(tableName: string, action: SyncAction, rowKey: RowKey, row: LocalRow | null, time: number): SyncOperation {
    const stamp = new Date(time).toISOString();
    return { id: newId(), tableName, action, rowKey, row, status: 'pending', createdAt: stamp, updatedAt: stamp };
  }

  interface RowChange {
    meta: IDBObjectStore;
    rows: IDBObjectStore;
    queue: IDBObjectStore;
    old: LocalTableMeta;
    existed: boolean;
    time: number;
  }

  /**
   * One row change in one transaction: the table's metadata is read (a missing table fails the
   * whole change), the row's existence is checked, then `apply` writes the row, the metadata and
   * the queued operation, which succeed or fail together.
   */
  async function changeRow(tableName: string, rowId: string, apply: (change: RowChange) => void): Promise<void> {
    const db = await database();
    await inTransaction<void>(db, [STORE_META, STORE_ROWS, STORE_QUEUE], 'readwrite', (tx, fail) => {
      const meta = tx.objectStore(STORE_META);
      const rows = tx.objectStore(STORE_ROWS);
      const metaRequest = meta.get(tableName);
      metaRequest.onsuccess = () => {
        const old = metaRequest.result as LocalTableMeta | undefined;
        if (!old) return fail(new LocalTableMissingError(tableName));
        const existing = rows.count(rowId);
        existing.onsuccess = () =>
          guarded(fail, () => {
            apply({ meta, rows, queue: tx.objectStore(STORE_QUEUE), old, existed: existing.result > 0, time: now() });
            commitNow(tx);
          });
      };
    });
    announceQueued();
  }

  /** Writes one row and queues its operation ("create" or "update") in one transaction. */
  async function upsertLocalRow(tableName: string, row: LocalRow, rowKey: RowKey): Promise<LocalTablePage | null> {
    checkTableName(tableName);
    checkRowKey(rowKey);
    if (!isPlainRow(row)) throw new TypeError('row must be an object');
    const stored: LocalRow = { ...row, id: absent(row.id) ? rowKey : row.id };
    const rowId = rowIdOf(tableName, rowKey);
    await changeRow(tableName, rowId, ({ meta, rows, queue, old, existed, time }) => {
      const columns = [...old.columns];
      for (const column of Object.keys(stored)) if (!columns.includes(column)) columns.push(column);
      const next: LocalTableMeta = { ...old, columns, rowCount: existed ? old.rowCount : old.rowCount + 1, updatedAt: time };
      const record: LocalRowRecord = { id: rowId, tableName, rowKey, row: stored, updatedAt: time };
      meta.put(next);
      rows.put(record);
      queue.put(newOperation(tableName, existed ? 'update' : 'create', rowKey, stored, time));
    });
    return getLocalTable(tableName);
  }

  /** Deletes one row and queues "delete" in one transaction; a key without a row still queues. */
  async function deleteLocalRow(tableName: string, rowKey: RowKey): Promise<LocalTablePage | null> {
    checkTableName(tableName);
    checkRowKey(rowKey);
    const rowId = rowIdOf(tableName, rowKey);
    await changeRow(tableName, rowId, ({ meta, rows, queue, old, existed, time }) => {
      const rowCount = existed ? Math.max(0, old.rowCount - 1) : old.rowCount;
      meta.put({ ...old, rowCount, updatedAt: time });
      rows.delete(rowId);
      queue.put(newOperation(tableName, 'delete', rowKey, null, time));
    });
    return getLocalTable(tableName);
  }

  /** Queued operations of one status, in queue order (the text order of their ids). */
  async function listSyncQueue(status: SyncStatus = 'pending'): Promise<SyncOperation[]> {
    const all = await readOnly(STORE_QUEUE, (store) => store.getAll() as IDBRequest<SyncOperation[]>);
    return all.filter((operation) => operation.status === status);
  }

  /**
   * Gives a pending operation its final status, checked and written in one transaction, so that
   * of two markings (two pages flushing one queue) only the first changes it: an operation that
   * is no longer pending is given back as it stands, unchanged. Null, and nothing written, when
   * no operation has the id.
   */
  async function markSyncOperation(id: string, status: Exclude<SyncStatus, 'pending'>): Promise<SyncOperation | null> {
    if (typeof id !== 'string') throw new TypeError('operation id must be a text');
    if (status !== 'synced' && status !== 'failed') throw new RangeError(`an operation can only be marked synced or failed, not ${String(status)}`);
    const db = await database();
    return inTransaction<SyncOperation | null>(db, [STORE_QUEUE], 'readwrite', (tx, fail, done) => {
      done(null);
      const store = tx.objectStore(STORE_QUEUE);
      const request = store.get(id);
      request.onsuccess = () =>
        guarded(fail, () => {
          const operation = request.result as SyncOperation | undefined;
          if (operation && operation.status !== 'pending') {
            done(operation);
          } else if (operation) {
            const updated: SyncOperation = { ...operation, status, updatedAt: new Date(now()).toISOString() };
            store.put(updated);
            done(updated);
          }
          // The flush waits for this marking before its next upload.
          commitNow(tx);
        });
    });
  }

  return {
    importSnapshot,
    getLocalTable,
    getLocalTableMeta,
    listLocalTables,
    getLocalRow,
    getLocalRowsByKeys,
    findLocalRowsByOwnKeys,
    upsertLocalRow,
    deleteLocalRow,
    listSyncQueue,
    markSyncOperation,
    onOperationQueued,
  };
}

/** The page's local database. */
export const localDb = createLocalDb();
