// The statements of the SQLite import and the bound of their length. No statement carries a
// decoded name where the engine can be given a position or a row of sqlite_master instead.

/**
 * Every user table. The engine's own tables are those whose names begin with "sqlite_" exactly
 * (GLOB matches case and takes "_" as itself); "sqliteorders" or "SQLite_sync" are a venue's.
 */
export const TABLE_LIST_QUERY = "select name from sqlite_master where type = 'table' and name not glob 'sqlite_*' order by name";

/** The user tables by their stored bytes and their row of sqlite_master. */
export const TABLE_BYTES_QUERY = TABLE_LIST_QUERY.replace('select name', 'select CAST(name AS BLOB), rowid');

/** The stored bytes of a table's column names, by its row of sqlite_master, in the order of its rows. */
export const COLUMN_NAMES_QUERY =
  'select CAST(p.name AS BLOB) from sqlite_master m, pragma_table_xinfo(m.name) p where m.rowid = ? and p.hidden <> 1 order by p.cid';

/**
 * Longest statement the import prepares. sql.js copies a statement's text onto the engine's
 * stack of 5 MB, and a longer text overflows it and leaves the engine broken; only a table's
 * name makes a statement of the import long (the sqlite3 program takes any length).
 */
export const MAX_STATEMENT_BYTES = 4 * 1024 * 1024;

/** A name quoted as a SQLite identifier: in double quotes, each double quote inside doubled. */
export function quoteIdentifier(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

export const rowCountQuery = (name: string) => `select count(*) from ${quoteIdentifier(name)}`;
export const columnProbeQuery = (name: string) => `select * from ${quoteIdentifier(name)}`;

/** Name of the function the row query hands each value to. */
export const VALUE_MARK = 'qebo_value';

/**
 * The query of a table's rows, naming no column: the table's columns get names of our own, by
 * position, in a common table expression, so that neither a name the engine decoded into another
 * text (one that is not UTF-8 names no column, and SQLite reads a double-quoted word that names
 * no column as a string) nor a long name grows the statement. Each value is handed once, as the
 * engine computed it, to a function of ours (`engineRowReader`), which takes it out of the
 * engine as its stored bytes and selects nothing: each column is named once, so a generated
 * column (or a view's expression behind a virtual table) is computed once a row. One result
 * column per column of the table: a table of the engine's most columns is read too.
 */
export function rowQuery(name: string, width: number): string {
  const own = Array.from({ length: width }, (_, i) => `c${i}`);
  // The table is named with its schema, so that a table named like the common table expression
  // is read, not the expression itself.
  return `WITH qebo_rows(${own.join(', ')}) AS (SELECT * FROM main.${quoteIdentifier(name)}) SELECT ${own.map((c, i) => `${VALUE_MARK}(${i}, ${c})`).join(', ')} FROM qebo_rows`;
}

/** The parts of sql.js's module that reach the engine's own values (the C interface). */
interface EngineModule {
  HEAPU8: Uint8Array;
  HEAP32: Int32Array;
  addFunction(fn: (...args: number[]) => void, signature: string): number;
  removeFunction(pointer: number): void;
  cwrap(name: string, result: string, args: string[]): (...args: unknown[]) => number;
  _sqlite3_value_type(value: number): number;
  _sqlite3_value_bytes(value: number): number;
  _sqlite3_value_blob(value: number): number;
  _sqlite3_value_double(value: number): number;
  _sqlite3_value_text(value: number): number;
  _sqlite3_value_int(value: number): number;
  _sqlite3_result_null(context: number): void;
}

const SQLITE_INTEGER = 1;
const SQLITE_FLOAT = 2;
const SQLITE_TEXT = 3;
const SQLITE_BLOB = 4;
const SQLITE_UTF8 = 1;
const TWO_TO_53 = 2 ** 53;

/** The values of the row the engine just stepped to, as the call back took them. */
export interface EngineRow {
  /** Each column's value: a number, a BigInt beyond ±2^53, a byte array (a text's or a blob's bytes), or null. */
  values: unknown[];
  /** Which columns held a text (whose bytes are in `values`). */
  texts: boolean[];
  /** A value was larger than the bound and was left in the engine. */
  over: boolean;
}

/**
 * Installs the row query's function on `db` (a sql.js database) for a table of `width` columns:
 * each value goes into `row` as the engine holds it. A text is taken as its bytes in the file's
 * encoding (sql.js reads texts through a C string, which ends at the first U+0000 and changes
 * bytes that are not UTF-8); a value of more than `limit` bytes is not taken out at all (a
 * zero-filled blob is never filled), only marked. Integers keep every digit. Returns the undo.
 */
export function engineRowReader(engine: unknown, db: unknown, width: number, limit: number): { row: EngineRow; remove: () => void } {
  const SQL = engine as EngineModule;
  const handle = (db as { db: number }).db;
  const row: EngineRow = { values: new Array<unknown>(width).fill(null), texts: new Array<boolean>(width).fill(false), over: false };
  const bytesAt = (pointer: number, count: number) => (count === 0 ? new Uint8Array(0) : SQL.HEAPU8.slice(pointer, pointer + count));
  const take = (context: number, argc: number, argv: number) => {
    // Nothing here throws into the engine: what is taken is checked after the step.
    const index = SQL._sqlite3_value_int(SQL.HEAP32[argv >> 2]);
    const value = SQL.HEAP32[(argv >> 2) + 1];
    SQL._sqlite3_result_null(context);
    if (argc !== 2 || index < 0 || index >= width) return;
    row.texts[index] = false;
    switch (SQL._sqlite3_value_type(value)) {
      case SQLITE_INTEGER: {
        const number = SQL._sqlite3_value_double(value);
        if (Math.abs(number) < TWO_TO_53) row.values[index] = number;
        else {
          const text = SQL.HEAPU8.subarray(SQL._sqlite3_value_text(value));
          const end = text.indexOf(0);
          row.values[index] = BigInt(String.fromCharCode(...text.subarray(0, end)));
        }
        break;
      }
      case SQLITE_FLOAT:
        row.values[index] = SQL._sqlite3_value_double(value);
        break;
      case SQLITE_TEXT: {
        // The bytes first, then their count: so the count is of these bytes, in the file's encoding.
        const pointer = SQL._sqlite3_value_blob(value);
        const count = SQL._sqlite3_value_bytes(value);
        if (count > limit) {
          row.over = true;
          row.values[index] = null;
        } else {
          row.values[index] = bytesAt(pointer, count);
          row.texts[index] = true;
        }
        break;
      }
      case SQLITE_BLOB: {
        // The count first: a zero-filled blob counts its length without being filled.
        const count = SQL._sqlite3_value_bytes(value);
        if (count > limit) {
          row.over = true;
          row.values[index] = null;
        } else {
          row.values[index] = bytesAt(SQL._sqlite3_value_blob(value), count);
        }
        break;
      }
      default:
        row.values[index] = null;
    }
  };
  const pointer = SQL.addFunction(take, 'viii');
  const create = SQL.cwrap('sqlite3_create_function_v2', 'number', ['number', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number']);
  const code = create(handle, VALUE_MARK, 2, SQLITE_UTF8, 0, pointer, 0, 0, 0);
  if (code !== 0) {
    SQL.removeFunction(pointer);
    throw new Error(`the engine refused the row query's function (code ${code})`);
  }
  return {
    row,
    remove() {
      // An engine that broke (a trap) cannot be told; it is discarded anyway, and the read's own
      // failure stands.
      try {
        create(handle, VALUE_MARK, 2, SQLITE_UTF8, 0, 0, 0, 0, 0);
        SQL.removeFunction(pointer);
      } catch {
        // the engine is not used again
      }
    },
  };
}
