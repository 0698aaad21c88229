// Paging of any list: the pages, read one after another, give every row once and in order; any
// page number shows one of those pages.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { clampPage, pageCount, pageRows } from './paging';

describe('paging of any list', () => {
  it('pages 1..count hold every row once, in order, none above the page size', () => {
    fc.assert(
      fc.property(fc.array(fc.integer(), { maxLength: 60 }), fc.integer({ min: 1, max: 12 }), (rows, size) => {
        const count = pageCount(rows.length, size);
        const pages = Array.from({ length: count }, (_, i) => pageRows(rows, i + 1, size));
        expect(pages.flat()).toEqual(rows);
        for (const page of pages) expect(page.length).toBeLessThanOrEqual(size);
        if (rows.length > 0) for (const page of pages) expect(page.length).toBeGreaterThan(0);
      }),
    );
  });

  it('any page number shows the rows of the last page it reaches, page 1 when it reaches none or is no number', () => {
    fc.assert(
      fc.property(
        fc.nat({ max: 40 }),
        fc.integer({ min: 1, max: 9 }),
        // Whole numbers, tenths among the pages, numbers that are none, and any double.
        fc.oneof(
          fc.integer({ min: -5, max: 20 }),
          fc.integer({ min: -20, max: 120 }).map((tenths) => tenths / 10),
          fc.constantFrom(Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY),
          fc.double({ noNaN: false }),
        ),
        (n, size, page) => {
          // Each row is its own position, so the rows shown tell which page came.
          const rows = Array.from({ length: n }, (_, i) => i);
          const count = pageCount(rows.length, size);
          const clamped = clampPage(page, count);
          expect(clamped).toBeGreaterThanOrEqual(1);
          expect(clamped).toBeLessThanOrEqual(count);
          // Counted up by hand: the highest page, up to the last one, that the number reaches;
          // a number that is none (NaN, an infinity) reaches page 1 alone.
          let expected = 1;
          while (Number.isFinite(page) && expected * size < n && expected + 1 <= page) expected++;
          expect(clamped).toBe(expected);
          // The rows on that page: those whose position, counted in pages of `size`, falls on it.
          const onPage = rows.filter((i) => Math.floor(i / size) + 1 === expected);
          expect(pageRows(rows, page, size)).toEqual(onPage);
        },
      ),
    );
  });
});
