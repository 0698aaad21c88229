// Reading a SQLite file that the user picked into a `LocalSnapshot`, with SQLite compiled to
// WebAssembly (sql.js). The file is only read: its bytes are copied into an in-memory database
// of the engine's own, which is closed again whatever happens, and every table is read whole
// before anything is written, so a file that cannot be read changes nothing.
import initSqlJs, { type Database, type SqlJsStatic, type Statement } from 'sql.js';
import type { LocalRow, LocalSnapshot, LocalSnapshotTable } from './localDb';
import { sqlWasmUrl } from './sqlWasm';

/** Every user table: names starting with "sqlite" plus at least one character are the engine's. */
export const TABLE_LIST_QUERY = "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name";

/** The 16 bytes every SQLite 3 database file starts with. */
const SQLITE_MAGIC = 'SQLite format 3\u0000';
/** The database header is the first 100 bytes of the file. */
const HEADER_BYTES = 100;

/**
 * Largest file the import takes. The file, the engine's copy of it and every row as a record
 * are in memory at once before the rows are written to the local database: the records alone
 * take several times the file's size (see bench/sqlite-import.mjs), and every row is one record
 * written to IndexedDB.
 */
export const MAX_SQLITE_FILE_BYTES = 64 * 1024 * 1024;

const SAFE_INTEGER_LIMIT = 2n ** 53n;

export type SqliteFileProblem = 'too-large' | 'not-sqlite' | 'unreadable';

/** A picked file that is refused or cannot be read; its message is for the user. */
export class SqliteFileError extends Error {
  constructor(
    readonly problem: SqliteFileProblem,
    message: string,
    readonly detail?: unknown,
  ) {
    super(message);
    this.name = 'SqliteFileError';
  }
}

/** A name quoted as a SQLite identifier: in double quotes, each double quote inside doubled. */
export function quoteIdentifier(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

/** Loads sql.js once: every call gets the first call's promise, a failed one included. */
export function createSqlJsLoader(init: () => Promise<SqlJsStatic>): () => Promise<SqlJsStatic> {
  let loading: Promise<SqlJsStatic> | null = null;
  return () => {
    if (!loading) {
      try {
        loading = init();
      } catch (error) {
        loading = Promise.reject(error);
      }
    }
    return loading;
  };
}

/** sql.js with the build's own WebAssembly file from the page's origin, loaded at first use. */
export const loadSqlJs = createSqlJsLoader(() => initSqlJs({ locateFile: () => sqlWasmUrl }));

/** A file as the import sees it: its size and its bytes (a `File` is one). */
export type PickedFile = Pick<Blob, 'size' | 'slice' | 'arrayBuffer'>;

export interface ReadSqliteOptions {
  sqlJs?: () => Promise<SqlJsStatic>;
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  maxBytes?: number;
}

const MIB = 1024 * 1024;
const BYTE_GROUPS = new Intl.NumberFormat('en-US');

/** `bytes` in MB (of 1024 × 1024 bytes) cut to `decimals` places, never rounded up. */
function megabytesCut(bytes: number, decimals: number): number {
  return Math.floor((bytes * 10 ** decimals) / MIB) / 10 ** decimals;
}

/**
 * The texts of a refused file's size and of the limit, told apart: in MB with the fewest
 * decimals (one to three) at which the size, cut and never rounded up, reads above the limit
 * and the limit reads exactly; in bytes where no such figure exists (a file a few hundred bytes
 * over the limit, or a limit that is no round number of MB).
 */
export function sizeTexts(size: number, limit: number): { size: string; limit: string } {
  for (let decimals = 1; decimals <= 3; decimals += 1) {
    const shownLimit = megabytesCut(limit, decimals);
    const shownSize = megabytesCut(size, decimals);
    if (shownLimit * MIB === limit && shownSize > shownLimit) return { size: `${shownSize} MB`, limit: `${shownLimit} MB` };
  }
  return { size: `${BYTE_GROUPS.format(size)} 字节`, limit: `${BYTE_GROUPS.format(limit)} 字节` };
}

function engineMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** Refuses, from its size and its first 100 bytes alone, a file that cannot be a SQLite database. */
async function checkFile(file: PickedFile, maxBytes: number): Promise<void> {
  if (file.size > maxBytes) {
    const texts = sizeTexts(file.size, maxBytes);
    throw new SqliteFileError('too-large', `文件过大（${texts.size}），最大可导入 ${texts.limit}`);
  }
  const header = new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer());
  const magic = String.fromCharCode(...header.subarray(0, SQLITE_MAGIC.length));
  if (header.length < HEADER_BYTES || magic !== SQLITE_MAGIC) {
    throw new SqliteFileError('not-sqlite', '所选文件不是 SQLite 数据库文件');
  }
}

/**
 * A value as the local database keeps it: integers beyond ±2^53 as their exact decimal text
 * (a number would round them), blobs as byte arrays, everything else as sql.js gives it.
 */
function localValue(value: unknown): unknown {
  if (typeof value === 'bigint') {
    return value >= -SAFE_INTEGER_LIMIT && value <= SAFE_INTEGER_LIMIT ? Number(value) : value.toString();
  }
  return value;
}

/**
 * One record per row with one own property per column, in column order. A column named
 * "__proto__" is defined rather than assigned, so it stays an ordinary field.
 */
function recordOf(columns: string[], values: unknown[]): LocalRow {
  const row: LocalRow = {};
  for (let i = 0; i < columns.length; i += 1) {
    const column = columns[i];
    const value = localValue(values[i]);
    if (column === '__proto__') {
      Object.defineProperty(row, column, { value, writable: true, enumerable: true, configurable: true });
    } else {
      row[column] = value;
    }
  }
  return row;
}

function readTable(db: Database, name: string): LocalSnapshotTable {
  let statement: Statement | null = null;
  try {
    statement = db.prepare(`select * from ${quoteIdentifier(name)}`);
    const columns = statement.getColumnNames();
    const rows: LocalRow[] = [];
    // Integers come as BigInt so that the ones beyond ±2^53 keep every digit.
    const get = statement.get as (params: null, config: { useBigInt: boolean }) => unknown[];
    while (statement.step()) rows.push(recordOf(columns, get.call(statement, null, { useBigInt: true })));
    // A table without rows comes without columns too.
    return { name, columns: rows.length > 0 ? columns : [], rows };
  } finally {
    statement?.free();
  }
}

function tableNames(db: Database): string[] {
  const names: string[] = [];
  const statement = db.prepare(TABLE_LIST_QUERY);
  try {
    while (statement.step()) names.push(String(statement.get()[0]));
  } finally {
    statement.free();
  }
  return names;
}

/**
 * Every user table of the file, read whole, as a snapshot named `sourceName`. Views, indexes and
 * triggers are not read. A file that is too large or not SQLite is refused before it is read
 * whole; a damaged file, or one with a table the engine cannot read (such as a virtual table of a
 * module this build lacks), fails as a whole.
 */
export async function readSqliteFile(file: PickedFile, sourceName: string, options: ReadSqliteOptions = {}): Promise<LocalSnapshot> {
  const now = options.now ?? Date.now;
  await checkFile(file, options.maxBytes ?? MAX_SQLITE_FILE_BYTES);
  const SQL = await (options.sqlJs ?? loadSqlJs)();
  const bytes = new Uint8Array(await file.arrayBuffer());
  let db: Database | null = null;
  try {
    db = new SQL.Database(bytes);
    const tables = tableNames(db).map((name) => readTable(db as Database, name));
    return { sourceName, importedAt: new Date(now()).toISOString(), tables };
  } catch (error) {
    throw new SqliteFileError('unreadable', `无法读取 SQLite 文件：${engineMessage(error)}`, error);
  } finally {
    db?.close();
  }
}
