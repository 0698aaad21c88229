// Paging of the demonstration lists (order list, member records): one page count rule and one
// slice rule, so a pager and the rows it shows can never disagree.

/** Pages for `total` rows: at least 1 (an empty list still shows one page), else ceil(total / size). */
export function pageCount(total: number, size: number): number {
  if (!Number.isSafeInteger(size) || size < 1) throw new RangeError(`page size must be a whole number above 0: ${size}`);
  const rows = Number.isFinite(total) && total > 0 ? Math.floor(total) : 0;
  return Math.max(1, Math.ceil(rows / size));
}

/** A page number within 1..count; anything unreadable is page 1. */
export function clampPage(page: number, count: number): number {
  if (!Number.isFinite(page) || page < 1) return 1;
  return Math.min(Math.floor(page), Math.max(1, count));
}

/** The rows of page `page` (1-based): positions (page − 1) × size up to page × size. */
export function pageRows<T>(rows: readonly T[], page: number, size: number): T[] {
  const current = clampPage(page, pageCount(rows.length, size));
  return rows.slice((current - 1) * size, current * size);
}
