// Money of the floor's local operations: yuan numbers are turned into whole fen before any sum,
// and printed back from whole fen.

/** Whole fen of a yuan amount (12.39 gives 1239); a value that is not a finite number gives 0. */
export function yuanToFen(yuan: unknown): number {
  const n = typeof yuan === 'number' ? yuan : Number(yuan);
  return Number.isFinite(n) ? Math.round(n * 100) : 0;
}

/** Yuan number of whole fen (1239 gives 12.39). */
export function fenToYuan(fen: number): number {
  return Number((fen / 100).toFixed(2));
}

/** Shortest plain yuan text of whole fen: 2600 gives 26, 1250 gives 12.5, 1239 gives 12.39. */
export function plainYuanText(fen: number): string {
  const sign = fen < 0 ? '-' : '';
  const abs = Math.abs(Math.trunc(fen));
  const whole = Math.floor(abs / 100);
  const cents = abs % 100;
  if (cents === 0) return `${sign}${whole}`;
  const text = String(cents).padStart(2, '0').replace(/0$/, '');
  return `${sign}${whole}.${text}`;
}
