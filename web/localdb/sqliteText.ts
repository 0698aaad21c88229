// The strict text decoders of the SQLite import: a text's stored bytes become a text only when
// they are valid in the file's encoding; names that are not get a text to show them by.

/** A text's bytes as the text they encode, when they are valid in the file's encoding. */
export type TextOf = (bytes: Uint8Array) => string | null;

/** The decoder label of the file's encoding as `pragma encoding` names it. */
export function decoderLabel(encoding: string): string {
  return /^utf-16le$/i.test(encoding) ? 'utf-16le' : /^utf-16be$/i.test(encoding) ? 'utf-16be' : 'utf-8';
}

/**
 * Decodes texts of the file's encoding strictly: bytes that are not a valid text stay bytes.
 * A byte order mark at the start is kept as a character, since it is part of the stored value.
 */
export function strictDecoder(label: string): TextOf {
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
export interface NameTexts {
  /** A name as text: strictly in the file's encoding, else null. */
  exact: TextOf;
  /**
   * A name to show or to key a column by: the exact text, else the bytes read as GBK (the
   * encoding of older Chinese software), else with each byte that is no valid text replaced.
   */
  shown: (bytes: Uint8Array) => string;
}

export function nameTexts(label: string, exact: TextOf): NameTexts {
  const gbk = strictDecoder('gb18030');
  const loose = new TextDecoder(label, { ignoreBOM: true });
  return { exact, shown: (bytes) => exact(bytes) ?? gbk(bytes) ?? loose.decode(bytes) };
}

const UTF8 = new TextEncoder();

/** Bytes of a text in UTF-8. */
export const utf8Length = (text: string) => UTF8.encode(text).length;
