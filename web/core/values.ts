// How the page reads the back end's loosely typed fields: a number may arrive as a number or as
// numeric text ("2" is 2), and an identity may be a number or text but is always used as text.

/** Number of a number or numeric text; anything else (blank text, null, booleans, lists) is NaN. */
export function numberOf(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/**
 * Text of a value; absent and null give the empty text, and so does an object that has no text
 * (JSON can send one whose "toString" is no function, on which String() throws).
 */
export function textOf(value: unknown): string {
  if (value === undefined || value === null) return '';
  try {
    return String(value);
  } catch {
    return '';
  }
}
