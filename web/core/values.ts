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

/** The text a failure carries (an Error, a text, or an object with a message), else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    const text = (error as { message: string }).message;
    if (text) return text;
  }
  return fallback;
}
