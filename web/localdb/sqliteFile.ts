// Reading a SQLite file that the user picked into a `LocalSnapshot`, with SQLite compiled to
// WebAssembly (sql.js). The file is only read: its bytes are copied into an in-memory database
// of the engine's own, which is closed again whatever happens, and every table is read whole
// before anything is written, so a file that cannot be read changes nothing. Beside this reader:
// `sqliteQueries.ts` (the statements and their bound), `importBudget.ts` (the bound of rows and
// bytes), `sqliteText.ts` (the strict text decoders) and `sqliteRefusals.ts` (the refusals).
import type { Database, SqlJsStatic, Statement } from 'sql.js';
import type { LocalRow, LocalSnapshot, LocalSnapshotTable } from './localDb';
import { FIELD_BYTES, ImportBudget, MAX_IMPORT_ROWS, MAX_IMPORT_VALUE_BYTES, NUMBER_BYTES, RECORD_FIELDS, recordBytes } from './importBudget';
import { COLUMN_NAMES_QUERY, columnProbeQuery, engineRowReader, MAX_STATEMENT_BYTES, rowCountQuery, rowQuery, TABLE_BYTES_QUERY } from './sqliteQueries';
import { decoderLabel, nameTexts, strictDecoder, utf8Length, type NameTexts, type TextOf } from './sqliteText';
import { nameTooLong, notSqlite, refusalOf, SqliteFileError, tooLargeFile } from './sqliteRefusals';

export { MAX_IMPORT_ROWS, MAX_IMPORT_VALUE_BYTES } from './importBudget';
export { quoteIdentifier, TABLE_LIST_QUERY } from './sqliteQueries';
export { nameForMessage, SqliteFileError, type SqliteFileProblem } from './sqliteRefusals';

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
 * Largest memory the engine may take while it reads a file (its own allocations: pages, values,
 * sorts). A table can make the engine build far more than the file holds before its first row
 * comes out, such as a full-text table whose content is a view that the engine reads and sorts
 * whole; past this the engine fails the read with "out of memory" and the file is refused. It
 * leaves room for the largest value the bytes bound takes, twice (as stored and as handed over).
 */
export const MAX_ENGINE_HEAP_BYTES = 512 * 1024 * 1024;

/**
 * Longest the reader works without a word to its sink: a read that makes progress says so at
 * least this often, between rows, so that a stall bound stops only a statement that truly does
 * not move (a single step that runs on).
 */
export const PROGRESS_EVERY_MS = 1000;

const SAFE_INTEGER_LIMIT = 2n ** 53n;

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
  /** A clock of the work, in milliseconds (`performance.now` when absent): times the progress words. */
  clock?: () => number;
  maxBytes?: number;
  /** The bound of the import's rows, all tables together. */
  maxRows?: number;
  /** The bound of the bytes of the import's values, all tables together. */
  maxValueBytes?: number;
  /** The bound of the engine's own memory while it reads. */
  maxEngineHeapBytes?: number;
}

/** Refuses, from its size and its first 100 bytes alone, a file that cannot be a SQLite database. */
async function checkFile(file: PickedFile, maxBytes: number): Promise<void> {
  if (file.size > maxBytes) throw tooLargeFile(file.size, maxBytes);
  const header = new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer());
  const magic = String.fromCharCode(...header.subarray(0, SQLITE_MAGIC.length));
  if (header.length < HEADER_BYTES || magic !== SQLITE_MAGIC) throw notSqlite();
}

function fileEncoding(db: Database): string {
  const statement = db.prepare('pragma encoding');
  try {
    return statement.step() ? String(statement.get()[0]) : 'UTF-8';
  } finally {
    statement.free();
  }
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
  /** Every table is counted, before the first row is read: how many tables and rows the read takes. */
  counted?(tables: number, rows: number): void;
  /** The read goes on: `rows` rows of the file read so far (told when nothing else was for a while). */
  progress?(rows: number): void;
}

/**
 * Rows handed on together: bounded in count and in counted bytes, so one hand-over stays small
 * (the page takes each batch on its own thread, between its timers and input).
 */
export const BATCH_ROWS = 1000;
export const BATCH_BYTES = 8 * 1024 * 1024;

/** A table of the file as the import reads it: its name as text and as the engine holds it. */
interface FileTable {
  name: string;
  /** Its row in sqlite_master, which names it exactly whatever its bytes. */
  schemaRow: number;
}

/**
 * A sink that is told something at least every `PROGRESS_EVERY_MS` of work while rows are read:
 * what it is told anyway, else how many rows are read so far.
 */
function heardOften(sink: TableSink, clock: () => number) {
  let said = clock();
  const heard = <A extends unknown[]>(tell: ((...args: A) => void) | undefined) =>
    tell &&
    ((...args: A) => {
      tell.apply(sink, args);
      said = clock();
    });
  return {
    sink: {
      at: heard(sink.at),
      begin: heard(sink.begin)!,
      rows: heard(sink.rows)!,
      end: heard(sink.end)!,
      counted: heard(sink.counted),
    } satisfies TableSink,
    /** Between rows: tells the rows read so far when the sink has heard nothing for a while. */
    between(rows: number) {
      if (sink.progress && clock() - said >= PROGRESS_EVERY_MS) {
        sink.progress(rows);
        said = clock();
      }
    },
  };
}

type HeardSink = ReturnType<typeof heardOften>;

/** The engine's statements, each freed after use, and its errors as the import reports them. */
class Reader {
  /** The table being read, named in every failure. */
  table: string | null = null;

  constructor(
    readonly engine: SqlJsStatic,
    readonly db: Database,
    readonly names: NameTexts,
  ) {}

  prepare(sql: string): Statement {
    if (utf8Length(sql) > MAX_STATEMENT_BYTES) throw nameTooLong(this.table ?? '');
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
    for (const [bytes, schemaRow] of this.all(TABLE_BYTES_QUERY)) {
      const raw = bytes instanceof Uint8Array ? bytes : new Uint8Array(0);
      const name = this.names.exact(raw);
      if (name === null) leftOut.push(this.names.shown(raw));
      else tables.push({ name, schemaRow: Number(schemaRow) });
    }
    return { tables, leftOut };
  }

  rowCount(table: FileTable): number {
    const [[count]] = this.all(rowCountQuery(table.name));
    return Number(count);
  }

  /**
   * The table's column names in the order of its rows, as texts that key a record: each name
   * from its stored bytes (the engine's own text of a name that is no UTF-8 is a changed one), a
   * name that comes twice made distinct. The engine names them from the table's row in
   * sqlite_master, never from a text of ours.
   */
  columns(table: FileTable, width: number, fallback: string[]): string[] {
    const stored = this.all(COLUMN_NAMES_QUERY, [table.schemaRow]).map(([bytes]) => (bytes instanceof Uint8Array ? this.names.shown(bytes) : String(bytes ?? '')));
    const names = stored.length === width ? stored : fallback;
    const used = new Set<string>();
    return names.map((name) => {
      let unique = name;
      for (let n = 2; used.has(unique); n += 1) unique = `${name}_${n}`;
      used.add(unique);
      return unique;
    });
  }

  read(table: FileTable, textOf: TextOf, budget: ImportBudget, heard: HeardSink): void {
    const { sink } = heard;
    const probe = this.prepare(columnProbeQuery(table.name));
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
    // The query names the function, so it is there before the query is prepared.
    const reader = engineRowReader(this.engine, this.db, columns.length, budget.maxBytes);
    const { row: taken } = reader;
    let statement: Statement | null = null;
    try {
      statement = this.prepare(rowQuery(table.name, columns.length));
      let batch: LocalRow[] = [];
      let batchBytes = budget.bytes;
      let position = 0;
      let read = 0;
      while (statement.step()) {
        if (taken.over) budget.refuseValue();
        budget.addRow();
        budget.addBytes(columnBytes);
        const row = recordOf(columns, taken.texts, taken.values, textOf, budget);
        taken.values.fill(null);
        taken.texts.fill(false);
        budget.addBytes(recordBytes(nameBytes, row, position));
        position += 1;
        read += 1;
        batch.push(row);
        if (batch.length >= BATCH_ROWS || budget.bytes - batchBytes >= BATCH_BYTES) {
          sink.rows(batch);
          batch = [];
          batchBytes = budget.bytes;
        } else {
          heard.between(budget.rows);
        }
      }
      if (batch.length > 0) sink.rows(batch);
      // A table without rows comes without columns too.
      sink.end(read > 0 ? columns : []);
    } finally {
      statement?.free();
      reader.remove();
    }
  }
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
    const open = new Reader(SQL, db, nameTexts(label, textOf));
    reader = open;
    const { tables, leftOut } = open.tables();
    const heard = heardOften(sink, options.clock ?? (() => performance.now()));
    const budget = new ImportBudget(options.maxRows ?? MAX_IMPORT_ROWS, options.maxValueBytes ?? MAX_IMPORT_VALUE_BYTES);
    // Counting is cheap for a stored table (no value is read): a file of too many rows, or of rows
    // whose records alone (their table's name twice each) pass the bytes bound, is refused before
    // its first row.
    let rowTotal = 0;
    let recordTotal = 0;
    for (const table of tables) {
      open.table = table.name;
      heard.sink.at?.(table.name);
      const count = open.rowCount(table);
      rowTotal += count;
      recordTotal += count * recordBytes(utf8Length(table.name), null, 0);
    }
    open.table = null;
    budget.checkRowTotal(rowTotal);
    budget.checkByteTotal(recordTotal);
    heard.sink.counted?.(tables.length, rowTotal);
    for (const table of tables) {
      open.table = table.name;
      heard.sink.begin(table.name);
      open.read(table, textOf, budget, heard);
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
