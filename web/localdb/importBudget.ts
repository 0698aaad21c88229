// The import's budget: the bound of rows and of value bytes for one file, all tables together,
// and the byte counts of what the stored records hold, every copy included.
import type { LocalRow } from './schema';
import { tooManyBytes, tooManyRows } from './sqliteRefusals';
import { groupedNumber } from '../core/displayText';
import { utf8Length } from './sqliteText';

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

/** How many bytes of the bound a number takes: its size in memory. */
export const NUMBER_BYTES = 8;

/** What every value takes of the bound besides its own bytes: the record field that holds it. */
export const FIELD_BYTES = 16;

/** Fields of a stored row's record besides the row (id, table name, key, position, time), and of a table's metadata record. */
export const RECORD_FIELDS = 5;

/** The import's running count of rows and value bytes, refusing the file once it passes a bound. */
export class ImportBudget {
  rows = 0;
  bytes = 0;

  constructor(
    readonly maxRows: number,
    readonly maxBytes: number,
  ) {}

  /** Refuses a file whose tables hold `total` rows in all, before any is read. */
  checkRowTotal(total: number): void {
    if (total > this.maxRows) throw tooManyRows(`文件中的表合计 ${groupedNumber(total)} 行`, this.maxRows);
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

/**
 * What each stored record of a table holds besides its row's values and column names: the
 * table's name twice (in the record and in its id, with the separator) and the row's key twice
 * (as the record's key and in its id, as text), and its position in the file (a number), each in
 * its field. The key is the row's `id` (else `ID`), or its position where the table is keyed by
 * position, whichever takes more.
 */
export function recordBytes(nameBytes: number, row: LocalRow | null, position: number): number {
  const own = row === null ? undefined : Object.prototype.hasOwnProperty.call(row, 'id') ? row.id : Object.prototype.hasOwnProperty.call(row, 'ID') ? row.ID : undefined;
  const ownText = own === undefined ? 0 : own instanceof Uint8Array ? own.length * 4 : utf8Length(String(own));
  const ownValue = typeof own === 'string' ? utf8Length(own) : own instanceof Uint8Array ? own.length : NUMBER_BYTES;
  const keyText = Math.max(ownText, String(position).length);
  return 2 * nameBytes + 1 + keyText + Math.max(ownValue, NUMBER_BYTES) + NUMBER_BYTES + RECORD_FIELDS * FIELD_BYTES;
}
