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

  it('any page number shows the rows of the page it clamps to', () => {
    fc.assert(
      fc.property(
        fc.array(fc.integer(), { maxLength: 40 }),
        fc.integer({ min: 1, max: 9 }),
        fc.oneof(fc.integer({ min: -5, max: 20 }), fc.double({ noNaN: false })),
        (rows, size, page) => {
          const count = pageCount(rows.length, size);
          const clamped = clampPage(page, count);
          expect(clamped).toBeGreaterThanOrEqual(1);
          expect(clamped).toBeLessThanOrEqual(count);
          expect(pageRows(rows, page, size)).toEqual(rows.slice((clamped - 1) * size, clamped * size));
        },
      ),
    );
  });
});
