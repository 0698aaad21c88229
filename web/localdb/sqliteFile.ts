// Reading a SQLite file that the user picked into a `LocalSnapshot`, with SQLite compiled to
// WebAssembly (sql.js). The file is only read: its bytes are copied into an in-memory database
// of the engine's own, which is closed again whatever happens, and every table is read whole
// before anything is written, so a file that cannot be read changes nothing.
import type { Database, SqlJsStatic, Statement } from 'sql.js';
import type { LocalRow, LocalSnapshot, LocalSnapshotTable } from './localDb';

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

export type SqliteFileProblem =
  | 'too-large'
  | 'too-many-rows'
  | 'too-many-bytes'
  | 'not-sqlite'
  | 'unreadable'
  /** The engine needed more memory than its bound, or more time than the read's. */
  | 'too-much-memory'
  | 'too-slow'
  /** The engine itself broke (a WebAssembly trap). */
  | 'engine-failed';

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

/** A file as the import sees it: its size and its bytes (a `File` is one). */
export type PickedFile = Pick<Blob, 'size' | 'slice' | 'arrayBuffer'>;

export interface ReadSqliteOptions {
  /**
   * The engine (in the page, `loadSqlJs` of `sqlWasm.ts`, loaded by the reading worker only);
   * told when one failed, so that it is not used again (`createSqlJsLoader`).
   */
  sqlJs: (() => Promise<SqlJsStatic>) & { discard?: (engine: SqlJsStatic) => void };
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  maxBytes?: number;
  /** The bound of the import's rows, all tables together. */
  maxRows?: number;
  /** The bound of the bytes of the import's values, all tables together. */
  maxValueBytes?: number;
  /** The bound of the engine's own memory while it reads. */
  maxEngineHeapBytes?: number;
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

/** Fields of a stored row's record besides the row (id, table name, key, time), and of a table's metadata record. */
const RECORD_FIELDS = 4;

/**
 * Largest memory the engine may take while it reads a file (its own allocations: pages, values,
 * sorts). A table can make the engine build far more than the file holds before its first row
 * comes out, such as a full-text table whose content is a view that the engine reads and sorts
 * whole; past this the engine fails the read with "out of memory" and the file is refused. It
 * leaves room for the largest value the bytes bound takes, twice (as stored and as handed over).
 */
export const MAX_ENGINE_HEAP_BYTES = 512 * 1024 * 1024;

/**
 * Longest statement the import prepares. sql.js copies a statement's text onto the engine's
 * stack of 5 MB, and a longer text overflows it and leaves the engine broken; only a table's
 * name makes a statement of the import long (the sqlite3 program takes any length).
 */
const MAX_STATEMENT_BYTES = 4 * 1024 * 1024;

/** Names of the functions the row query calls back: a text column, and a value over the bound. */
const TEXT_MARK = 'qebo_text_at';
const OVER_MARK = 'qebo_over';

/**
 * The query of a table's rows, naming no column: the table's columns get names of our own, by
 * position, in a common table expression, so that neither a name the engine decoded into another
 * text (one that is not UTF-8 names no column, and SQLite reads a double-quoted word that names
 * no column as a string) nor a long name grows the statement. sql.js reads a text through a C
 * string, which ends at the first U+0000 and turns bytes that are not UTF-8 into other
 * characters: so every text is selected as its bytes (CAST ... AS BLOB keeps them as stored) and
 * the query calls back which columns of the row held a text. A value larger than the whole bytes
 * bound is not selected at all (the call back says so), so that it is refused without being
 * copied out of the engine. One result column per column of the table: a table of the engine's
 * most columns is read too.
 */
function rowQuery(name: string, width: number, maxValueBytes: number): string {
  const limit = Math.floor(maxValueBytes);
  const own = Array.from({ length: width }, (_, i) => `c${i}`);
  const value = (c: string, i: number) =>
    `CASE typeof(${c}) WHEN 'text' THEN CASE WHEN octet_length(${c}) > ${limit} THEN ${OVER_MARK}() WHEN ${TEXT_MARK}(${i}) THEN CAST(${c} AS BLOB) END ` +
    `WHEN 'blob' THEN CASE WHEN octet_length(${c}) > ${limit} THEN ${OVER_MARK}() ELSE ${c} END ELSE ${c} END`;
  // The table is named with its schema, so that a table named like the common table expression
  // is read, not the expression itself.
  return `WITH qebo_rows(${own.join(', ')}) AS (SELECT * FROM main.${quoteIdentifier(name)}) SELECT ${own.map(value).join(', ')} FROM qebo_rows`;
}

/** A text's bytes as the text they encode, when they are valid in the file's encoding. */
type TextOf = (bytes: Uint8Array) => string | null;

function decoderLabel(encoding: string): string {
  return /^utf-16le$/i.test(encoding) ? 'utf-16le' : /^utf-16be$/i.test(encoding) ? 'utf-16be' : 'utf-8';
}

/**
 * Decodes texts of the file's encoding strictly: bytes that are not a valid text stay bytes.
 * A byte order mark at the start is kept as a character, since it is part of the stored value.
 */
function strictDecoder(label: string): TextOf {
  const decoder = new TextDecoder(label, { fatal: true, ignoreBOM: true });
  return (bytes) => {
    try {
      return decoder.decode(bytes);
    } catch {
      return null;
    }
  };
}

/** The names of the file's tables and columns as texts, when their bytes are one. */
interface NameTexts {
  /** A name as text: strictly in the file's encoding, else null. */
  exact: TextOf;
  /**
   * A name to show or to key a column by: the exact text, else the bytes read as GBK (the
   * encoding of older Chinese software), else with each byte that is no valid text replaced.
   */
  shown: (bytes: Uint8Array) => string;
}

function nameTexts(label: string, exact: TextOf): NameTexts {
  const gbk = strictDecoder('gb18030');
  const loose = new TextDecoder(label, { ignoreBOM: true });
  return { exact, shown: (bytes) => exact(bytes) ?? gbk(bytes) ?? loose.decode(bytes) };
}

function fileEncoding(db: Database): string {
  const statement = db.prepare('pragma encoding');
  try {
    return statement.step() ? String(statement.get()[0]) : 'UTF-8';
  } finally {
    statement.free();
  }
}

/** A name for a message: whole when short, else its start and its length. */
export function nameForMessage(name: string): string {
  const characters = [...name];
  return characters.length <= 40 ? `“${name}”` : `“${characters.slice(0, 32).join('')}…”（名称共 ${BYTE_GROUPS.format(characters.length)} 个字符）`;
}

const UTF8 = new TextEncoder();
const utf8Length = (text: string) => UTF8.encode(text).length;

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

  /** Refuses a file whose rows take more than the bound before a value is read (their table names alone, say). */
  checkByteTotal(total: number): void {
    if (total > this.maxBytes) throw tooManyBytes(this.maxBytes);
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
export function boundText(bytes: number): string {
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
 * What each stored record of a table holds besides its row's values and column names: the
 * table's name twice (in the record and in its id, with the separator) and the row's key twice
 * (as the record's key and in its id, as text), each in its field. The key is the row's `id`
 * (else `ID`), or its position where the table is keyed by position, whichever takes more.
 */
function recordBytes(nameBytes: number, row: LocalRow | null, position: number): number {
  const own = row === null ? undefined : Object.prototype.hasOwnProperty.call(row, 'id') ? row.id : Object.prototype.hasOwnProperty.call(row, 'ID') ? row.ID : undefined;
  const ownText = own === undefined ? 0 : own instanceof Uint8Array ? own.length * 4 : utf8Length(String(own));
  const ownValue = typeof own === 'string' ? utf8Length(own) : own instanceof Uint8Array ? own.length : NUMBER_BYTES;
  const keyText = Math.max(ownText, String(position).length);
  return 2 * nameBytes + 1 + keyText + Math.max(ownValue, NUMBER_BYTES) + RECORD_FIELDS * FIELD_BYTES;
}

/**
 * A value as the local database keeps it: integers beyond ±2^53 as their exact decimal text
 * (a number would round them), a text as its characters, or as its exact bytes (kept like a
 * blob) when they are no valid text, blobs as byte arrays, everything else as sql.js gives it.
 * Counts the value's bytes against the bound.
 */
function localValue(value: unknown, isText: boolean, textOf: TextOf, budget: ImportBudget): unknown {
  budget.addBytes(FIELD_BYTES);
  if (value instanceof Uint8Array) {
    budget.addBytes(value.length);
    return isText ? (textOf(value) ?? value) : value;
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
function recordOf(columns: string[], texts: boolean[], values: unknown[], textOf: TextOf, budget: ImportBudget): LocalRow {
  const row: LocalRow = {};
  for (let i = 0; i < columns.length; i += 1) {
    const column = columns[i];
    const value = localValue(values[i], texts[i], textOf, budget);
    if (column === '__proto__') {
      Object.defineProperty(row, column, { value, writable: true, enumerable: true, configurable: true });
    } else {
      row[column] = value;
    }
  }
  return row;
}

/** Where a read's tables go as they are read: whole into a snapshot, or on to another thread. */
export interface TableSink {
  /** The engine works on a table (counting its rows, say); what fails from here on fails in it. */
  at?(name: string): void;
  /** A table's rows begin; what fails from here on fails in it. */
  begin(name: string): void;
  /** Rows of the table begun, in order. */
  rows(rows: LocalRow[]): void;
  /** The table begun is read: its columns (none when it has no rows). */
  end(columns: string[]): void;
}

/** Rows handed on together: bounded in count and in counted bytes, so one hand-over stays small. */
const BATCH_ROWS = 2000;
const BATCH_BYTES = 8 * 1024 * 1024;

/** A table of the file as the import reads it: its name as text and as the engine holds it. */
interface FileTable {
  name: string;
  /** Its row in sqlite_master, which names it exactly whatever its bytes. */
  schemaRow: number;
}

/** The engine's statements, each freed after use, and its errors as the import reports them. */
class Reader {
  /** The table being read, named in every failure. */
  table: string | null = null;

  constructor(
    readonly db: Database,
    readonly names: NameTexts,
  ) {}

  prepare(sql: string): Statement {
    if (utf8Length(sql) > MAX_STATEMENT_BYTES) {
      throw new SqliteFileError('unreadable', `表${nameForMessage(this.table ?? '')}的名称过长，无法读取`);
    }
    return this.db.prepare(sql);
  }

  /** Every row of `sql` with `params`, as sql.js gives it. */
  all(sql: string, params: (string | number)[] = []): unknown[][] {
    const statement = this.prepare(sql);
    try {
      statement.bind(params);
      const rows: unknown[][] = [];
      while (statement.step()) rows.push(statement.get());
      return rows;
    } finally {
      statement.free();
    }
  }

  /** The user tables, by their bytes; those whose name is no valid text are left out, by their shown name. */
  tables(): { tables: FileTable[]; leftOut: string[] } {
    const tables: FileTable[] = [];
    const leftOut: string[] = [];
    for (const [bytes, schemaRow] of this.all(`${TABLE_LIST_QUERY.replace('select name', 'select CAST(name AS BLOB), rowid')}`)) {
      const raw = bytes instanceof Uint8Array ? bytes : new Uint8Array(0);
      const name = this.names.exact(raw);
      if (name === null) leftOut.push(this.names.shown(raw));
      else tables.push({ name, schemaRow: Number(schemaRow) });
    }
    return { tables, leftOut };
  }

  rowCount(table: FileTable): number {
    const [[count]] = this.all(`select count(*) from ${quoteIdentifier(table.name)}`);
    return Number(count);
  }

  /**
   * The table's column names in the order of its rows, as texts that key a record: each name
   * from its stored bytes (the engine's own text of a name that is no UTF-8 is a changed one), a
   * name that comes twice made distinct. The engine names them from the table's row in
   * sqlite_master, never from a text of ours.
   */
  columns(table: FileTable, width: number, fallback: string[]): string[] {
    const stored = this.all(
      'select CAST(p.name AS BLOB) from sqlite_master m, pragma_table_xinfo(m.name) p where m.rowid = ? and p.hidden <> 1 order by p.cid',
      [table.schemaRow],
    ).map(([bytes]) => (bytes instanceof Uint8Array ? this.names.shown(bytes) : String(bytes ?? '')));
    const names = stored.length === width ? stored : fallback;
    const used = new Set<string>();
    return names.map((name) => {
      let unique = name;
      for (let n = 2; used.has(unique); n += 1) unique = `${name}_${n}`;
      used.add(unique);
      return unique;
    });
  }

  read(table: FileTable, textOf: TextOf, budget: ImportBudget, sink: TableSink): void {
    const probe = this.prepare(`select * from ${quoteIdentifier(table.name)}`);
    let engineNames: string[];
    try {
      engineNames = probe.getColumnNames();
    } finally {
      probe.free();
    }
    const columns = this.columns(table, engineNames.length, engineNames);
    const nameBytes = utf8Length(table.name);
    const columnBytes = columns.reduce((sum, column) => sum + utf8Length(column), 0);
    // The table's metadata record: its name and its columns' names.
    budget.addBytes(nameBytes + columnBytes + RECORD_FIELDS * FIELD_BYTES);
    const textAt: boolean[] = new Array<boolean>(columns.length).fill(false);
    let over = false;
    this.db.create_function(TEXT_MARK, (i: number) => {
      textAt[i] = true;
      return 1;
    });
    this.db.create_function(OVER_MARK, () => {
      over = true;
      return null;
    });
    const statement = this.prepare(rowQuery(table.name, columns.length, budget.maxBytes));
    try {
      // Integers come as BigInt so that the ones beyond ±2^53 keep every digit.
      const get = statement.get as (params: null, config: { useBigInt: boolean }) => unknown[];
      let batch: LocalRow[] = [];
      let batchBytes = budget.bytes;
      let position = 0;
      let read = 0;
      while (statement.step()) {
        if (over) budget.refuseValue();
        budget.addRow();
        budget.addBytes(columnBytes);
        const values = get.call(statement, null, { useBigInt: true });
        const row = recordOf(columns, textAt, values, textOf, budget);
        textAt.fill(false);
        budget.addBytes(recordBytes(nameBytes, row, position));
        position += 1;
        read += 1;
        batch.push(row);
        if (batch.length >= BATCH_ROWS || budget.bytes - batchBytes >= BATCH_BYTES) {
          sink.rows(batch);
          batch = [];
          batchBytes = budget.bytes;
        }
      }
      if (batch.length > 0) sink.rows(batch);
      // A table without rows comes without columns too.
      sink.end(read > 0 ? columns : []);
    } finally {
      statement.free();
    }
  }
}

/** An error of a read as the import reports it: in Chinese, naming the table being read, the engine's words after it. */
function refusalOf(error: unknown, table: string | null, maxHeapBytes: number): SqliteFileError {
  if (error instanceof SqliteFileError) return error;
  const words = engineMessage(error);
  const what = table === null ? ' SQLite 文件' : `表${nameForMessage(table)}`;
  if (error instanceof WebAssembly.RuntimeError) {
    return new SqliteFileError('engine-failed', `读取${what}时，SQLite 引擎出错，已停止（${words}）`, error);
  }
  if (/^out of memory$/i.test(words)) {
    return new SqliteFileError('too-much-memory', `读取${what}时，SQLite 引擎所需内存超过上限 ${boundText(maxHeapBytes)}，已停止（${words}）`, error);
  }
  const known: Array<[RegExp, string]> = [
    [/malformed|not a database|encrypted/i, '文件已损坏或不是 SQLite 数据库'],
    [/^no such module/i, '它使用了本程序不支持的 SQLite 模块'],
  ];
  const reason = known.find(([pattern]) => pattern.test(words))?.[1] ?? 'SQLite 引擎报错';
  return new SqliteFileError('unreadable', `无法读取${what}：${reason}（${words}）`, error);
}

/** A sink that keeps every table whole: the snapshot's tables. */
export function collectTables(): TableSink & { tables: LocalSnapshotTable[] } {
  const tables: LocalSnapshotTable[] = [];
  let rows: LocalRow[] = [];
  let name = '';
  return {
    tables,
    begin(table) {
      name = table;
      rows = [];
    },
    rows(batch) {
      for (const row of batch) rows.push(row);
    },
    end(columns) {
      tables.push({ name, columns, rows });
    },
  };
}

/** What a read leaves besides its tables. */
export interface ReadOutcome {
  importedAt: string;
  leftOut: string[];
}

/**
 * Reads every user table of the file into `sink`, table by table. Views, indexes and triggers
 * are not read; a table whose name is no valid text (the engine cannot be given its name) is
 * left out and named in the outcome. A file that is too large or not SQLite is refused before
 * it is read whole; a damaged file, or one with a table the engine cannot read (such as a virtual
 * table of a module this build lacks, or one that takes the engine past its memory), fails as a
 * whole. An engine that failed is discarded, so the next read gets a fresh one.
 */
export async function streamSqliteFile(file: PickedFile, options: ReadSqliteOptions, sink: TableSink): Promise<ReadOutcome> {
  const now = options.now ?? Date.now;
  await checkFile(file, options.maxBytes ?? MAX_SQLITE_FILE_BYTES);
  const loader = options.sqlJs;
  const SQL = await loader();
  const bytes = new Uint8Array(await file.arrayBuffer());
  const maxHeapBytes = options.maxEngineHeapBytes ?? MAX_ENGINE_HEAP_BYTES;
  let db: Database | null = null;
  let reader: Reader | null = null;
  let failed = false;
  try {
    db = new SQL.Database(bytes);
    // Sorts and temporary tables in the engine's memory, under its bound, never in files of its own.
    db.run(`pragma hard_heap_limit = ${Math.floor(maxHeapBytes)}; pragma temp_store = memory`);
    const label = decoderLabel(fileEncoding(db));
    const textOf = strictDecoder(label);
    const open = new Reader(db, nameTexts(label, textOf));
    reader = open;
    const { tables, leftOut } = open.tables();
    const budget = new ImportBudget(options.maxRows ?? MAX_IMPORT_ROWS, options.maxValueBytes ?? MAX_IMPORT_VALUE_BYTES);
    // Counting is cheap for a stored table (no value is read): a file of too many rows, or of rows
    // whose records alone (their table's name twice each) pass the bytes bound, is refused before
    // its first row.
    let rowTotal = 0;
    let recordTotal = 0;
    for (const table of tables) {
      open.table = table.name;
      sink.at?.(table.name);
      const count = open.rowCount(table);
      rowTotal += count;
      recordTotal += count * recordBytes(utf8Length(table.name), null, 0);
    }
    open.table = null;
    budget.checkRowTotal(rowTotal);
    budget.checkByteTotal(recordTotal);
    for (const table of tables) {
      open.table = table.name;
      sink.begin(table.name);
      open.read(table, textOf, budget, sink);
    }
    open.table = null;
    return { importedAt: new Date(now()).toISOString(), leftOut };
  } catch (error) {
    // Whatever failed, the engine is not trusted again: a trap leaves it broken.
    failed = true;
    loader.discard?.(SQL);
    throw refusalOf(error, reader?.table ?? null, maxHeapBytes);
  } finally {
    try {
      db?.close();
    } catch (error) {
      // A broken engine cannot close its database: it is never used again, and the read's own
      // refusal stands.
      loader.discard?.(SQL);
      if (!failed) throw refusalOf(error, null, maxHeapBytes);
    }
  }
}

/**
 * Every user table of the file, read whole, as a snapshot named `sourceName` (see
 * `streamSqliteFile`).
 */
export async function readSqliteFile(file: PickedFile, sourceName: string, options: ReadSqliteOptions): Promise<LocalSnapshot> {
  const sink = collectTables();
  const { importedAt, leftOut } = await streamSqliteFile(file, options, sink);
  return { sourceName, importedAt, tables: sink.tables, ...(leftOut.length > 0 ? { leftOut } : {}) };
}
