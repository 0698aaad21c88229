// How the local-database screen shows and edits one stored value: the grids show it short
// (`previewText`), the row editor whole (`cellText`).
import { cutText } from '../core/displayText';

/** Bytes shown in a blob's preview before the ellipsis. */
const BLOB_PREVIEW_BYTES = 8;
/** Characters a grid cell shows of a text; a longer text is cut there. */
export const TEXT_PREVIEW_CHARS = 50;

export function isBlob(value: unknown): value is Uint8Array {
  return value instanceof Uint8Array;
}

/** A blob as its size and the hexadecimal digits of its first bytes. */
export function blobText(bytes: Uint8Array): string {
  const head = Array.from(bytes.subarray(0, BLOB_PREVIEW_BYTES), (b) => b.toString(16).padStart(2, '0')).join(' ');
  const more = bytes.length > BLOB_PREVIEW_BYTES ? ' …' : '';
  return `[BLOB ${bytes.length} 字节]${head ? ` ${head}${more}` : ''}`;
}

/** A value as the row editor shows it, whole: null and absent as an empty text. */
export function cellText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (isBlob(value)) return blobText(value);
  return String(value);
}

/**
 * A value as a grid cell shows it: as the row editor does, but a long text as its length and
 * its first characters, as a blob shows its size and first bytes. A cell laid out with a whole
 * text of a megabyte holds the screen for many seconds; a cut one costs what a short text does.
 */
export function previewText(value: unknown): string {
  if (typeof value !== 'string') return cellText(value);
  const { shown, cut, count } = cutText(value, TEXT_PREVIEW_CHARS);
  return cut ? `[文本 ${count} 字] ${shown}…` : value;
}

/** A column's value of a row, read as an own field (a column may be named "__proto__"). */
export function fieldOf(row: Record<string, unknown>, column: string): unknown {
  return Object.prototype.hasOwnProperty.call(row, column) ? row[column] : undefined;
}

/** Sets a field as an own property whatever its name. */
export function setField(row: Record<string, unknown>, column: string, value: unknown): void {
  Object.defineProperty(row, column, { value, writable: true, enumerable: true, configurable: true });
}
