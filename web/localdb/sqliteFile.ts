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

/**
 * Largest import: the rows of every table together, and the bytes of their values (a text's or
 * blob's bytes, 8 for a number, and for every value, null included, the field that holds it;
 * with each row the names of its columns, which every record holds again). A file can hold far
 * more than its size suggests (a generated column is computed as it is read), and every row read
 * stays in memory as a record until the whole snapshot is written, so both are bounded. Set from
 * `bash bench/sqlite-import.sh bound`, so that the largest import accepted keeps the program's
 * web process under 2 GiB: a value costs the web engine far more than its bytes, most in rows of
 * many small values.
 */
export const MAX_IMPORT_ROWS = 150_000;
export const MAX_IMPORT_VALUE_BYTES = 128 * 1024 * 1024;

const SAFE_INTEGER_LIMIT = 2n ** 53n;

export type SqliteFileProblem = 'too-large' | 'too-many-rows' | 'too-many-bytes' | 'not-sqlite' | 'unreadable';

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
  /** The bound of the import's rows, all tables together. */
  maxRows?: number;
  /** The bound of the bytes of the import's values, all tables together. */
  maxValueBytes?: number;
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

/** How many bytes of the bound a number takes: its size in memory. */
const NUMBER_BYTES = 8;

/** What every value takes of the bound besides its own bytes: the record field that holds it. */
const FIELD_BYTES = 16;

/** Columns whose kinds one text of the row query tells, so that no expression grows too deep. */
const KIND_GROUP = 100;

/**
 * What the row query tells of each value, one letter a column: its bytes are a text's, it is
 * larger than the bytes bound (and was left out), or neither.
 */
const KIND_TEXT = 't';
const KIND_OVER = 'x';

/**
 * The query of a table's rows. sql.js reads a text through a C string, which ends at the first
 * U+0000 and turns bytes that are not UTF-8 into other characters: so every text is selected as
 * its bytes (CAST ... AS BLOB keeps them as stored) and told apart from a blob by a kind letter.
 * A value larger than the whole bytes bound is not selected at all, so that it is refused without
 * being copied out of the engine.
 */
function rowQuery(name: string, columns: string[], maxValueBytes: number): string {
  const limit = Math.floor(maxValueBytes);
  const quoted = columns.map(quoteIdentifier);
  const over = (c: string) => `octet_length(${c}) > ${limit}`;
  const kind = (c: string) => `(CASE WHEN ${over(c)} THEN '${KIND_OVER}' WHEN typeof(${c}) = 'text' THEN '${KIND_TEXT}' ELSE '-' END)`;
  const value = (c: string) => `CASE WHEN ${over(c)} THEN NULL WHEN typeof(${c}) = 'text' THEN CAST(${c} AS BLOB) ELSE ${c} END`;
  const kinds: string[] = [];
  for (let i = 0; i < quoted.length; i += KIND_GROUP) kinds.push(quoted.slice(i, i + KIND_GROUP).map(kind).join(' || '));
  return `select ${[...kinds, ...quoted.map(value)].join(', ')} from ${quoteIdentifier(name)}`;
}

/** A text's bytes as the text they encode, when they are valid in the file's encoding. */
type TextOf = (bytes: Uint8Array) => string | null;

/**
 * Decodes texts of the file's encoding strictly: bytes that are not a valid text stay bytes.
 * A byte order mark at the start is kept as a character, since it is part of the stored value.
 */
function textDecoderOf(encoding: string): TextOf {
  const label = /^utf-16le$/i.test(encoding) ? 'utf-16le' : /^utf-16be$/i.test(encoding) ? 'utf-16be' : 'utf-8';
  const decoder = new TextDecoder(label, { fatal: true, ignoreBOM: true });
  return (bytes) => {
    try {
      return decoder.decode(bytes);
    } catch {
      return null;
    }
  };
}

function fileEncoding(db: Database): string {
  const statement = db.prepare('pragma encoding');
  try {
    return statement.step() ? String(statement.get()[0]) : 'UTF-8';
  } finally {
    statement.free();
  }
}

/** The import's running count of rows and value bytes, refusing the file once it passes a bound. */
class ImportBudget {
  rows = 0;
  bytes = 0;

  constructor(
    readonly maxRows: number,
    readonly maxBytes: number,
  ) {}

  /** Refuses a file whose tables hold `total` rows in all, before any is read. */
  checkRowTotal(total: number): void {
    if (total > this.maxRows) throw tooManyRows(`文件中的表合计 ${BYTE_GROUPS.format(total)} 行`, this.maxRows);
  }

  addRow(): void {
    this.rows += 1;
    if (this.rows > this.maxRows) throw tooManyRows('文件中的表合计超过上限', this.maxRows);
  }

  addBytes(count: number): void {
    this.bytes += count;
    if (this.bytes > this.maxBytes) throw tooManyBytes(this.maxBytes);
  }

  /** A value that alone is larger than the bound (the engine did not hand it over). */
  refuseValue(): never {
    throw tooManyBytes(this.maxBytes);
  }
}

function tooManyRows(what: string, maxRows: number): SqliteFileError {
  return new SqliteFileError('too-many-rows', `${what}，最多可导入 ${BYTE_GROUPS.format(maxRows)} 行`);
}

/** The bound in MB when it is a whole number of them (up to three decimals), else in bytes. */
function boundText(bytes: number): string {
  for (let decimals = 0; decimals <= 3; decimals += 1) {
    const shown = megabytesCut(bytes, decimals);
    if (shown * MIB === bytes) return `${shown} MB`;
  }
  return `${BYTE_GROUPS.format(bytes)} 字节`;
}

function tooManyBytes(maxBytes: number): SqliteFileError {
  const bound = boundText(maxBytes);
  return new SqliteFileError('too-many-bytes', `文件中的值合计超过 ${bound}，最多可导入 ${bound}`);
}

/**
 * A value as the local database keeps it: integers beyond ±2^53 as their exact decimal text
 * (a number would round them), a text as its characters, or as its exact bytes (kept like a
 * blob) when they are no valid text, blobs as byte arrays, everything else as sql.js gives it.
 * Counts the value's bytes against the bound.
 */
function localValue(value: unknown, kind: string, textOf: TextOf, budget: ImportBudget): unknown {
  if (kind === KIND_OVER) budget.refuseValue();
  budget.addBytes(FIELD_BYTES);
  if (value instanceof Uint8Array) {
    budget.addBytes(value.length);
    return kind === KIND_TEXT ? (textOf(value) ?? value) : value;
  }
  if (typeof value === 'bigint') {
    budget.addBytes(NUMBER_BYTES);
    return value >= -SAFE_INTEGER_LIMIT && value <= SAFE_INTEGER_LIMIT ? Number(value) : value.toString();
  }
  if (typeof value === 'number') budget.addBytes(NUMBER_BYTES);
  return value;
}

/**
 * One record per row with one own property per column, in column order. A column named
 * "__proto__" is defined rather than assigned, so it stays an ordinary field.
 */
function recordOf(columns: string[], kinds: string, values: unknown[], textOf: TextOf, budget: ImportBudget): LocalRow {
  const row: LocalRow = {};
  for (let i = 0; i < columns.length; i += 1) {
    const column = columns[i];
    const value = localValue(values[i], kinds[i], textOf, budget);
    if (column === '__proto__') {
      Object.defineProperty(row, column, { value, writable: true, enumerable: true, configurable: true });
    } else {
      row[column] = value;
    }
  }
  return row;
}

function columnsOf(db: Database, name: string): string[] {
  const statement = db.prepare(`select * from ${quoteIdentifier(name)}`);
  try {
    return statement.getColumnNames();
  } finally {
    statement.free();
  }
}

function rowCount(db: Database, name: string): number {
  const statement = db.prepare(`select count(*) from ${quoteIdentifier(name)}`);
  try {
    return statement.step() ? Number(statement.get()[0]) : 0;
  } finally {
    statement.free();
  }
}

const UTF8 = new TextEncoder();

function readTable(db: Database, name: string, textOf: TextOf, budget: ImportBudget): LocalSnapshotTable {
  const columns = columnsOf(db, name);
  const groups = Math.ceil(columns.length / KIND_GROUP);
  const namesBytes = columns.reduce((sum, column) => sum + UTF8.encode(column).length, 0);
  let statement: Statement | null = null;
  try {
    statement = db.prepare(rowQuery(name, columns, budget.maxBytes));
    const rows: LocalRow[] = [];
    // Integers come as BigInt so that the ones beyond ±2^53 keep every digit.
    const get = statement.get as (params: null, config: { useBigInt: boolean }) => unknown[];
    while (statement.step()) {
      budget.addRow();
      budget.addBytes(namesBytes);
      const values = get.call(statement, null, { useBigInt: true });
      const kinds = values.slice(0, groups).join('');
      rows.push(recordOf(columns, kinds, values.slice(groups), textOf, budget));
    }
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
    const open = db;
    const names = tableNames(open);
    const budget = new ImportBudget(options.maxRows ?? MAX_IMPORT_ROWS, options.maxValueBytes ?? MAX_IMPORT_VALUE_BYTES);
    // Counting is cheap (no value is read): a file of too many rows is refused before its first row.
    budget.checkRowTotal(names.reduce((total, name) => total + rowCount(open, name), 0));
    const textOf = textDecoderOf(fileEncoding(open));
    const tables = names.map((name) => readTable(open, name, textOf, budget));
    return { sourceName, importedAt: new Date(now()).toISOString(), tables };
  } catch (error) {
    if (error instanceof SqliteFileError) throw error;
    throw new SqliteFileError('unreadable', `无法读取 SQLite 文件：${engineMessage(error)}`, error);
  } finally {
    db?.close();
  }
}
