// Row keys: which key each row of a table is stored under, and the row record's id made from it.
import type { LocalRow, RowKey } from './schema';

export const absent = (value: unknown) => value === undefined || value === null;

function hasOwn(value: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, key);
}

export function isPlainRow(value: unknown): value is LocalRow {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A row's own key: its `id`, else its `ID` (any value but undefined); undefined when it has none. */
export function ownKeyOf(row: unknown): RowKey | undefined {
  if (isPlainRow(row)) {
    if (hasOwn(row, 'id') && row.id !== undefined) return row.id;
    if (hasOwn(row, 'ID') && row.ID !== undefined) return row.ID;
  }
  return undefined;
}

/** Key of a row of a snapshot or a legacy record: its `id`, else its `ID`, else its position. */
export function rowKeyOf(row: unknown, position: number): RowKey {
  const own = ownKeyOf(row);
  return own === undefined ? position : own;
}

/** The keys as given while no two of them share a text (as row ids compare), else the positions. */
function distinctOrPositions(keys: readonly RowKey[]): RowKey[] {
  const texts = new Set(keys.map(rowKeyText));
  return texts.size === keys.length ? [...keys] : keys.map((_, position) => position);
}

/**
 * Keys of the rows of one imported table. Each row is keyed by its own `id` (else `ID`) while
 * every row has one that is not null and no two share one (by their text, as row ids compare);
 * otherwise every row of the table is keyed by its position, so that no row replaces another.
 */
export function importKeysOf(rows: readonly unknown[]): RowKey[] {
  const own = rows.map(ownKeyOf);
  if (own.some((key) => key === undefined || key === null)) return rows.map((_, position) => position);
  return distinctOrPositions(own);
}

/**
 * Keys of the rows of one table of the older "local_tables" layout: each row's own key, else
 * its position, as that layout keyed them, while no two rows of the table share a key (a
 * repeated id, or a position equal to another row's id); otherwise every row of the table is
 * keyed by its position, so that no row replaces another.
 */
export function legacyKeysOf(rows: readonly unknown[]): RowKey[] {
  return distinctOrPositions(rows.map(rowKeyOf));
}

/** Text of a row key: numbers in their shortest decimal form, null as "null". */
export function rowKeyText(key: RowKey): string {
  return String(key);
}

/** Id of a row record: table name, U+0000, the key as text (so 5 and "5" address one row). */
export function rowIdOf(tableName: string, key: RowKey): string {
  return `${tableName}\u0000${rowKeyText(key)}`;
}

/** Rank of a key's kind in the stored order: numbers, then texts, then anything else. */
const kindRank = (key: RowKey) => (typeof key === 'number' ? 0 : typeof key === 'string' ? 1 : 2);

/** The order of rows that have no position of their own: numbers by value, then texts, then the rest by their text. */
export function storedOrder(a: RowKey, b: RowKey): number {
  const kinds = kindRank(a) - kindRank(b);
  if (kinds !== 0) return kinds;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  const [x, y] = [rowKeyText(a), rowKeyText(b)];
  return x < y ? -1 : x > y ? 1 : 0;
}
