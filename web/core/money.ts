// Money on the page. Sums are made in whole fen (integers), never in yuan, so no floating-point
// cents appear: 0.1 + 0.2 yuan is 10 + 20 fen, 0.30 yuan.
//
// Amounts come in two units and, like every number of the back end, as a number or as numeric
// text: billing amounts in fen ("1234" is 1234 fen), a record's `amount` in yuan ("12.5" is
// 1250 fen). A value that is no number (absent, blank, "abc", NaN) counts as 0 so a bad field
// never fails a screen. A yuan number kept on a record is always written from whole fen
// (`fenToYuan`), so `yuanToFen` gives the integer back without loss.
import { numberOf } from './values';

/** Whole fen of a yuan value (number or numeric text): 12.39 and "12.39" give 1239. */
export function yuanToFen(yuan: unknown): number {
  const n = numberOf(yuan);
  return Number.isFinite(n) ? Math.round(n * 100) || 0 : 0;
}

/** Whole fen of a fen amount as the back end sends it (number or numeric text). */
export function fenOf(amount: unknown): number {
  const n = numberOf(amount);
  return Number.isFinite(n) ? Math.round(n) || 0 : 0;
}

/** Sum in whole fen of fen amounts as the back end sends them; unreadable ones add nothing. */
export function sumFen(amounts: Iterable<unknown>): number {
  let total = 0;
  for (const amount of amounts) total += fenOf(amount);
  return total;
}

/** Yuan number of whole fen (1239 gives 12.39); a value that is no finite number gives 0. */
export function fenToYuan(fen: number): number {
  return Number.isFinite(fen) ? Math.round(fen) / 100 : 0;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Yuan text of whole fen with exactly two decimals, computed on integers: 1239 → "12.39". */
export function formatYuan(fen: number): string {
  const whole = Number.isFinite(fen) ? Math.round(fen) : 0;
  const abs = Math.abs(whole);
  return `${whole < 0 ? '-' : ''}${Math.floor(abs / 100)}.${pad2(abs % 100)}`;
}

/** Shortest plain yuan text of whole fen: 2600 gives "26", 1250 "12.5", 1239 "12.39". */
export function plainYuanText(fen: number): string {
  const whole = Number.isFinite(fen) ? Math.round(fen) : 0;
  const abs = Math.abs(whole);
  const cents = abs % 100;
  const sign = whole < 0 ? '-' : '';
  if (cents === 0) return `${sign}${Math.floor(abs / 100)}`;
  return `${sign}${Math.floor(abs / 100)}.${pad2(cents).replace(/0$/, '')}`;
}
