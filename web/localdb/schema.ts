// The layout of the page's IndexedDB database "dade-local-db": its name and version, its stores,
// and the records they hold.

export const DB_NAME = 'dade-local-db';
export const DB_VERSION = 6;
/** The last version whose tables lived whole in "local_tables"; only an upgrade from it converts them. */
export const LAST_LEGACY_LAYOUT_VERSION = 4;
/**
 * The last version whose rows had no stored position and whose operation ids wrote the
 * millisecond in no fixed width; an upgrade from it gives the rows their positions and the ids
 * their fixed width.
 */
export const LAST_UNORDERED_VERSION = 5;

export const STORE_LEGACY_TABLES = 'local_tables';
export const STORE_META = 'local_table_meta';
export const STORE_ROWS = 'local_table_rows';
export const STORE_QUEUE = 'sync_queue';
export const INDEX_TABLE_NAME = 'tableName';
/** The rows of a table in their stored order: [table name, position]. */
export const INDEX_TABLE_POSITION = 'tablePosition';
/** A store of an older release, dropped by the upgrade. */
export const STORE_OLD_HTTP_CACHE = 'http_cache';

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
  /** Where the row stands in its table: its place in the file it came from, later rows after. */
  position: number;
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
  /** Tables of the file that were not read (their names are no valid text), as shown to the user. */
  leftOut?: string[];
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
export const DEFAULT_OFFSET = 0;
export const DEFAULT_LIMIT = 100;
