// The table operations of the local-database screen: sample data, SQLite import, listing, pages
// of rows, and single-row writes and deletes (each queued for upload by the local database).
import { localDb, type LocalDb, type LocalRow, type LocalSnapshot, type LocalTableMeta, type LocalTablePage, type RowKey, type SyncOperation } from './localDb';
import { demoSnapshot } from './demoOrders';
import type { PickedFile, ReadSqliteOptions } from './sqliteFile';
import { readSqliteFileInWorker } from './sqliteInWorker';

/** What the screen lists for one local table. */
export interface LocalTableSummary {
  name: string;
  columns: string[];
  rowCount: number;
  sourceName: string;
  importedAt: string;
}

export type ImportFile = PickedFile & { name: string };

/** What an import wrote: its tables, and the file's tables it left out, by their shown names. */
export interface ImportedTables {
  tables: LocalTableSummary[];
  leftOut: string[];
}

export interface LocalDatabaseApiDeps {
  db?: LocalDb;
  /** Reads a picked file whole (by default on a worker of its own, `sqliteInWorker.ts`). */
  readFile?: (file: PickedFile, sourceName: string, options: Omit<ReadSqliteOptions, 'sqlJs'>) => Promise<LocalSnapshot>;
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
}

function summaryOf(meta: Partial<LocalTableMeta> & { name: string }, rowsRead?: number): LocalTableSummary {
  return {
    name: meta.name,
    columns: [...(meta.columns ?? [])],
    rowCount: typeof meta.rowCount === 'number' ? meta.rowCount : (rowsRead ?? 0),
    sourceName: meta.sourceName || 'unknown',
    importedAt: meta.importedAt ?? '',
  };
}

export type LocalDatabaseApi = ReturnType<typeof createLocalDatabaseApi>;

export function createLocalDatabaseApi(deps: LocalDatabaseApiDeps = {}) {
  const db = deps.db ?? localDb;
  const readFile = deps.readFile ?? readSqliteFileInWorker;
  const now = deps.now ?? Date.now;

  async function listTables(): Promise<LocalTableSummary[]> {
    return (await db.listLocalTables()).map((meta) => summaryOf(meta));
  }

  /** Writes both sample tables whole (nothing is queued) and lists every local table. */
  async function seedDemoData(): Promise<LocalTableSummary[]> {
    await db.importSnapshot({ ...demoSnapshot, importedAt: new Date(now()).toISOString() });
    return listTables();
  }

  /**
   * Reads the file whole, then replaces the local tables of the same names with its tables. The
   * file's tables that were left out (their names are no valid text) are named in `leftOut`.
   */
  async function importSqliteFile(file: ImportFile): Promise<ImportedTables> {
    const snapshot = await readFile(file, file.name, { now });
    await db.importSnapshot(snapshot);
    const tables = snapshot.tables.map((table) =>
      summaryOf({ name: table.name, columns: table.columns, sourceName: file.name, importedAt: snapshot.importedAt }, table.rows.length),
    );
    return { tables, leftOut: snapshot.leftOut ?? [] };
  }

  function getTable(tableName: string, offset = 0, limit = 100): Promise<LocalTablePage | null> {
    return db.getLocalTable(tableName, { offset, limit });
  }

  function saveRow(tableName: string, row: LocalRow, rowKey: RowKey): Promise<LocalTablePage | null> {
    return db.upsertLocalRow(tableName, row, rowKey);
  }

  function deleteRow(tableName: string, rowKey: RowKey): Promise<LocalTablePage | null> {
    return db.deleteLocalRow(tableName, rowKey);
  }

  function listPendingSync(): Promise<SyncOperation[]> {
    return db.listSyncQueue('pending');
  }

  return { seedDemoData, importSqliteFile, listTables, getTable, saveRow, deleteRow, listPendingSync };
}

export const localDatabaseApi = createLocalDatabaseApi();
