// Texts the page shows about names and sizes it did not choose: a table's or a file's name cut to
// a length a toast can hold, and a size or a bound in MB or bytes. Names are cut by characters
// (code points), never between the two halves of a pair, so a cut name is still a valid text.

/** Bytes of a MB as the page writes sizes (1024 × 1024). */
export const MIB = 1024 * 1024;

const GROUPS = new Intl.NumberFormat('en-US');

/** A whole number with its thousands grouped: 1,234,567. */
export function groupedNumber(value: number): string {
  return GROUPS.format(value);
}

const isHigh = (unit: number) => unit >= 0xd800 && unit < 0xdc00;
const isLow = (unit: number) => unit >= 0xdc00 && unit < 0xe000;

/** Characters of a text (code points: a character outside the BMP counts once, a lone half once). */
export function characterCount(text: string): number {
  let count = text.length;
  for (let i = 0; i < text.length - 1; i += 1) {
    if (isHigh(text.charCodeAt(i)) && isLow(text.charCodeAt(i + 1))) {
      count -= 1;
      i += 1;
    }
  }
  return count;
}

/** The first `count` characters of a text; the text itself when it has no more. */
export function leadingCharacters(text: string, count: number): string {
  let end = 0;
  for (let shown = 0; shown < count && end < text.length; shown += 1) {
    end += isHigh(text.charCodeAt(end)) && isLow(text.charCodeAt(end + 1)) ? 2 : 1;
  }
  return text.slice(0, end);
}

/**
 * A text whole when it has at most `max` characters, else its first `keep` characters: what is
 * shown, whether it was cut, and how many characters the whole text has. Only the part looked at
 * is walked, so a name of megabytes costs what a short one does until it is counted.
 */
export function cutText(text: string, max: number, keep = max): { shown: string; cut: boolean; count: number } {
  // A text of at most `max` units has at most `max` characters: nothing to count.
  if (text.length <= max) return { shown: text, cut: false, count: characterCount(text) };
  const count = characterCount(text);
  if (count <= max) return { shown: text, cut: false, count };
  return { shown: leadingCharacters(text, keep), cut: true, count };
}

/** A name for a toast: whole when short, else its first characters and an ellipsis. */
export function shortName(name: string, max = 40): string {
  const { shown, cut } = cutText(name, max);
  return cut ? `${shown}…` : shown;
}

/** A name in quotes for a message: whole when short, else its start and its length. */
export function quotedName(name: string): string {
  const { shown, cut, count } = cutText(name, 40, 32);
  return cut ? `“${shown}…”（名称共 ${groupedNumber(count)} 个字符）` : `“${name}”`;
}

/** `bytes` in MB cut to `decimals` places, never rounded up. */
function megabytesCut(bytes: number, decimals: number): number {
  return Math.floor((bytes * 10 ** decimals) / MIB) / 10 ** decimals;
}

/** A bound in MB when it is a whole number of them (up to three decimals), else in bytes. */
export function boundText(bytes: number): string {
  for (let decimals = 0; decimals <= 3; decimals += 1) {
    const shown = megabytesCut(bytes, decimals);
    if (shown * MIB === bytes) return `${shown} MB`;
  }
  return `${groupedNumber(bytes)} 字节`;
}

/**
 * The texts of a size over a limit and of the limit, told apart: in MB with the fewest decimals
 * (one to three) at which the size, cut and never rounded up, reads above the limit and the limit
 * reads exactly; in bytes where no such figure exists (a size a few hundred bytes over the limit,
 * or a limit that is no round number of MB).
 */
export function sizeTexts(size: number, limit: number): { size: string; limit: string } {
  for (let decimals = 1; decimals <= 3; decimals += 1) {
    const shownLimit = megabytesCut(limit, decimals);
    const shownSize = megabytesCut(size, decimals);
    if (shownLimit * MIB === limit && shownSize > shownLimit) return { size: `${shownSize} MB`, limit: `${shownLimit} MB` };
  }
  return { size: `${groupedNumber(size)} 字节`, limit: `${groupedNumber(limit)} 字节` };
}
