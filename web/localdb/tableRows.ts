// The local tables and their rows: an import that replaces tables, paged and keyed reads, and row
// changes, each written in one transaction with the operation it queues.
import {
  INDEX_TABLE_NAME,
  INDEX_TABLE_POSITION,
  STORE_META,
  STORE_QUEUE,
  STORE_ROWS,
  type LocalRow,
  type LocalRowRecord,
  type LocalSnapshot,
  type LocalTableMeta,
  type LocalTablePage,
  type PageOptions,
  type RowKey,
  type StoredRow,
} from './schema';
import { absent, importKeysOf, isPlainRow, ownKeyOf, rowIdOf, rowKeyText } from './rowKeys';
import { commitNow, guarded, inTransaction, readOnly } from './transactions';
import type { QueueStore } from './queueStore';

export const DEFAULT_OFFSET = 0;
export const DEFAULT_LIMIT = 100;

/**
 * Most puts of an import's write made in one go. Each put copies its record at once, on the
 * page's thread: a file's rows put in one loop held the page for seconds (its clocks stopped, its
 * taps waited). The write runs in slices inside its one transaction instead, each started when
 * the last put of the slice before has succeeded, so the page's timers and input run between
 * them. A slice also ends after `WRITE_SLICE_MS` of work, for rows that are large.
 */
export const WRITE_SLICE_PUTS = 1000;
export const WRITE_SLICE_MS = 25;

/** How far an import's write is: records put of the snapshot's. */
export interface WriteProgress {
  written: number;
  total: number;
}

/** The key range of a table's rows in the index of stored order. */
export const tableOrder = (tableName: string) => IDBKeyRange.bound([tableName, -Infinity], [tableName, Infinity]);

export class LocalTableMissingError extends Error {
  constructor(readonly tableName: string) {
    super(`Local table does not exist: ${tableName}`);
    this.name = 'LocalTableMissingError';
  }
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

export interface TableRowsDeps {
  database: () => Promise<IDBDatabase>;
  now: () => number;
  /** A clock of the work in milliseconds (`performance.now` when absent): ends a write's slices. */
  clock?: () => number;
  /** Where row changes queue their operations. */
  queue: Pick<QueueStore, 'afterLastOperation' | 'newOperation' | 'announceQueued'>;
}

export function createTableRows({ database, now, clock = () => performance.now(), queue: operations }: TableRowsDeps) {
  /**
   * Replaces the snapshot's tables in one transaction: their old rows are cleared, then the new
   * metadata and rows are put in slices (`WRITE_SLICE_PUTS`), `onProgress` told after each.
   */
  async function importSnapshot(snapshot: LocalSnapshot, onProgress?: (progress: WriteProgress) => void): Promise<void> {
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
      const total = snapshot.tables.reduce((sum, table) => sum + 1 + (table.rows ?? []).length, 0);
      let written = 0;
      let tableAt = 0;
      let rowAt = -1; // -1: the table's metadata is next
      let keys: RowKey[] = [];
      /** Puts the next record; null when every record is put. */
      const putNext = (): IDBRequest | null => {
        while (tableAt < snapshot.tables.length) {
          const table = snapshot.tables[tableAt];
          const tableRows = table.rows ?? [];
          if (rowAt === -1) {
            const entry: LocalTableMeta = {
              name: table.name,
              columns: [...(table.columns ?? [])],
              rowCount: tableRows.length,
              sourceName: snapshot.sourceName,
              importedAt: snapshot.importedAt,
              updatedAt: time,
            };
            keys = importKeysOf(tableRows);
            rowAt = 0;
            return meta.put(entry);
          }
          if (rowAt < tableRows.length) {
            const position = rowAt;
            rowAt += 1;
            const rowKey = keys[position];
            const record: LocalRowRecord = { id: rowIdOf(table.name, rowKey), tableName: table.name, rowKey, position, row: tableRows[position], updatedAt: time };
            return rows.put(record);
          }
          tableAt += 1;
          rowAt = -1;
        }
        return null;
      };
      const writeSlice = () =>
        guarded(fail, () => {
          const started = clock();
          let last: IDBRequest | null = null;
          for (let n = 0; n < WRITE_SLICE_PUTS; n += 1) {
            // The clock is read every few puts: reading it costs more than a small put.
            if (n > 0 && n % 16 === 0 && clock() - started >= WRITE_SLICE_MS) break;
            const request = putNext();
            if (!request) break;
            last = request;
            written += 1;
          }
          if (written > 0) onProgress?.({ written, total });
          // The next slice starts once the engine has put this one: the page runs meanwhile.
          if (last && written < total) last.onsuccess = writeSlice;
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
                if (left === 0) writeSlice();
              });
          }
        });
    });
  }

  async function getLocalTableMeta(tableName: string): Promise<LocalTableMeta | null> {
    checkTableName(tableName);
    const found = await readOnly(database, STORE_META, (store) => store.get(tableName) as IDBRequest<LocalTableMeta | undefined>);
    return found ?? null;
  }

  async function listLocalTables(): Promise<LocalTableMeta[]> {
    return readOnly(database, STORE_META, (store) => store.getAll() as IDBRequest<LocalTableMeta[]>);
  }

  /** A page of a table's rows in their stored order (the file's, later rows after), with the table's metadata. */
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
        // A walk of the index in stored order: one advance skips the offset without reading the
        // rows it passes, then the walk stops at the limit.
        const cursorRequest = tx.objectStore(STORE_ROWS).index(INDEX_TABLE_POSITION).openCursor(tableOrder(tableName));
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
    const found = await readOnly(database, STORE_ROWS, (store) => store.get(rowIdOf(tableName, rowKey)) as IDBRequest<LocalRowRecord | undefined>);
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
        const cursorRequest = store.index(INDEX_TABLE_POSITION).openCursor(tableOrder(tableName));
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

  interface RowChange {
    meta: IDBObjectStore;
    rows: IDBObjectStore;
    queue: IDBObjectStore;
    old: LocalTableMeta;
    existed: boolean;
    /** Where the row stands: its own place when it existed, else after the table's last row. */
    position: number;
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
        const queue = tx.objectStore(STORE_QUEUE);
        const found = rows.get(rowId);
        const last = rows.index(INDEX_TABLE_POSITION).openKeyCursor(tableOrder(tableName), 'prev');
        last.onsuccess = () =>
          guarded(fail, () => {
            const record = found.result as LocalRowRecord | undefined;
            const lastKey = last.result?.key as [string, number] | undefined;
            const position = record && typeof record.position === 'number' ? record.position : lastKey ? lastKey[1] + 1 : 0;
            operations.afterLastOperation(queue, fail, () => {
              apply({ meta, rows, queue, old, existed: record !== undefined, position, time: now() });
              commitNow(tx);
            });
          });
      };
    });
    operations.announceQueued();
  }

  /** Writes one row and queues its operation ("create" or "update") in one transaction. */
  async function upsertLocalRow(tableName: string, row: LocalRow, rowKey: RowKey): Promise<LocalTablePage | null> {
    checkTableName(tableName);
    checkRowKey(rowKey);
    if (!isPlainRow(row)) throw new TypeError('row must be an object');
    const stored: LocalRow = { ...row, id: absent(row.id) ? rowKey : row.id };
    const rowId = rowIdOf(tableName, rowKey);
    await changeRow(tableName, rowId, ({ meta, rows, queue, old, existed, position, time }) => {
      const columns = [...old.columns];
      for (const column of Object.keys(stored)) if (!columns.includes(column)) columns.push(column);
      const next: LocalTableMeta = { ...old, columns, rowCount: existed ? old.rowCount : old.rowCount + 1, updatedAt: time };
      const record: LocalRowRecord = { id: rowId, tableName, rowKey, position, row: stored, updatedAt: time };
      meta.put(next);
      rows.put(record);
      queue.put(operations.newOperation(tableName, existed ? 'update' : 'create', rowKey, stored, time));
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
      queue.put(operations.newOperation(tableName, 'delete', rowKey, null, time));
    });
    return getLocalTable(tableName);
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
  };
}
