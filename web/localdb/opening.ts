// Opening of the database: the bounded wait for the engine's first answer, the upgrade to the
// current layout, and the one-time conversion of the older "local_tables" layout.
import {
  DB_NAME,
  INDEX_TABLE_NAME,
  INDEX_TABLE_POSITION,
  LAST_LEGACY_LAYOUT_VERSION,
  LAST_UNORDERED_VERSION,
  STORE_LEGACY_TABLES,
  STORE_META,
  STORE_OLD_HTTP_CACHE,
  STORE_QUEUE,
  STORE_ROWS,
  type LocalRow,
  type LocalRowRecord,
  type LocalTableMeta,
} from './schema';
import { absent, legacyKeysOf, rowIdOf, storedOrder } from './rowKeys';
import { fixedWidthId } from './operationIds';
import type { Timers } from './timers';


/**
 * How long the opening waits for the engine's first answer (an upgrade, a block, success or
 * failure) before it fails. WebKit, on a fresh profile and a busy machine, now and then leaves
 * the first opening of the database unanswered for good, and every later opening of it queues
 * behind that one: without a bound every read of the page would wait forever, silently.
 */
export const OPEN_ANSWER_WAIT_MS = 15_000;
export const OPEN_UNANSWERED_TEXT = '本地库打开失败：浏览器没有响应 IndexedDB 的打开请求，请重新启动程序后再试';

function upgradeDatabase(db: IDBDatabase, tx: IDBTransaction, oldVersion: number, now: () => number): void {
  if (!db.objectStoreNames.contains(STORE_LEGACY_TABLES)) db.createObjectStore(STORE_LEGACY_TABLES, { keyPath: 'name' });
  if (!db.objectStoreNames.contains(STORE_META)) db.createObjectStore(STORE_META, { keyPath: 'name' });
  const rows = db.objectStoreNames.contains(STORE_ROWS)
    ? tx.objectStore(STORE_ROWS)
    : db.createObjectStore(STORE_ROWS, { keyPath: 'id' });
  if (!rows.indexNames.contains(INDEX_TABLE_NAME)) rows.createIndex(INDEX_TABLE_NAME, 'tableName', { unique: false });
  if (!rows.indexNames.contains(INDEX_TABLE_POSITION)) rows.createIndex(INDEX_TABLE_POSITION, ['tableName', 'position'], { unique: false });
  if (!db.objectStoreNames.contains(STORE_QUEUE)) db.createObjectStore(STORE_QUEUE, { keyPath: 'id' });
  if (db.objectStoreNames.contains(STORE_OLD_HTTP_CACHE)) db.deleteObjectStore(STORE_OLD_HTTP_CACHE);
  // The steps that walk records run one after another, each once the one before has ended.
  // Only a database of the older layout holds tables to convert: a later upgrade running the
  // conversion again would put the old rows back over every change made since.
  const steps: Array<(next: () => void) => void> = [];
  if (oldVersion <= LAST_LEGACY_LAYOUT_VERSION) steps.push((next) => convertLegacyTables(tx, now, next));
  if (oldVersion > 0 && oldVersion <= LAST_UNORDERED_VERSION) {
    steps.push((next) => positionRows(tx, next));
    steps.push((next) => widenOperationIds(tx, next));
  }
  const run = (index: number) => {
    if (index < steps.length) steps[index](() => run(index + 1));
  };
  run(0);
}

/** Copies every record of the older "local_tables" layout into metadata and row records. */
function convertLegacyTables(tx: IDBTransaction, now: () => number, done: () => void): void {
  const legacy = tx.objectStore(STORE_LEGACY_TABLES);
  const meta = tx.objectStore(STORE_META);
  const rows = tx.objectStore(STORE_ROWS);
  const cursorRequest = legacy.openCursor();
  cursorRequest.onsuccess = () => {
    const cursor = cursorRequest.result;
    if (!cursor) return done();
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
        position,
        row: row as LocalRow,
        updatedAt: time,
      };
      rows.put(stored);
    });
    cursor.continue();
  };
}

/**
 * Gives every row stored without a position one: the file's order of those rows is not known
 * any more, so each table's rows are put in the order of their keys, numbers by value before
 * texts (1, 2, 10, then "a"), after any row of the table that has a position already.
 */
function positionRows(tx: IDBTransaction, done: () => void): void {
  const rows = tx.objectStore(STORE_ROWS);
  const unplaced = new Map<string, Array<{ id: string; rowKey: unknown }>>();
  const lastPosition = new Map<string, number>();
  const walk = rows.openCursor();
  walk.onsuccess = () => {
    const cursor = walk.result;
    if (cursor) {
      const record = cursor.value as Partial<LocalRowRecord> & { id: string; tableName: string };
      if (typeof record.position === 'number') {
        lastPosition.set(record.tableName, Math.max(lastPosition.get(record.tableName) ?? -1, record.position));
      } else {
        const list = unplaced.get(record.tableName) ?? [];
        list.push({ id: record.id, rowKey: record.rowKey });
        unplaced.set(record.tableName, list);
      }
      cursor.continue();
      return;
    }
    const positions = new Map<string, number>();
    for (const [tableName, list] of unplaced) {
      let next = (lastPosition.get(tableName) ?? -1) + 1;
      for (const { id } of list.sort((a, b) => storedOrder(a.rowKey, b.rowKey))) positions.set(id, next++);
    }
    if (positions.size === 0) return done();
    const write = rows.openCursor();
    write.onsuccess = () => {
      const cursor = write.result;
      if (!cursor) return done();
      const position = positions.get(cursor.primaryKey as string);
      if (position !== undefined) cursor.update({ ...(cursor.value as LocalRowRecord), position });
      cursor.continue();
    };
  };
}

/**
 * Rewrites the ids of queued operations written in the older form (the millisecond in as many
 * digits as it had) in the fixed width (`fixedWidthId`), every other field as it was, so that
 * the queue sorts by time whatever year an id was made in.
 */
function widenOperationIds(tx: IDBTransaction, done: () => void): void {
  const queue = tx.objectStore(STORE_QUEUE);
  const walk = queue.openCursor();
  walk.onsuccess = () => {
    const cursor = walk.result;
    if (!cursor) return done();
    const operation = cursor.value as { id: unknown };
    if (typeof operation.id === 'string') {
      const id = fixedWidthId(operation.id);
      if (id !== operation.id) {
        cursor.delete();
        queue.put({ ...operation, id });
      }
    }
    cursor.continue();
  };
}

export function openDatabase(factory: IDBFactory | undefined, version: number, now: () => number, timers: Timers): Promise<IDBDatabase> {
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
