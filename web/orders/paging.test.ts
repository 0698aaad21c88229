import { describe, expect, it } from 'vitest';
import { clampPage, pageCount, pageRows } from './paging';

const rows = (n: number) => Array.from({ length: n }, (_, i) => i + 1);

describe('page count', () => {
  it.each([
    { total: 0, size: 7, pages: 1 },
    { total: 1, size: 7, pages: 1 },
    { total: 6, size: 7, pages: 1 },
    { total: 7, size: 7, pages: 1 },
    { total: 8, size: 7, pages: 2 },
    { total: 14, size: 7, pages: 2 },
    { total: 15, size: 7, pages: 3 },
    { total: 6, size: 6, pages: 1 },
    { total: 7, size: 6, pages: 2 },
    { total: -3, size: 6, pages: 1 },
    { total: Number.NaN, size: 6, pages: 1 },
  ])('$total rows of $size a page make $pages', ({ total, size, pages }) => {
    expect(pageCount(total, size)).toBe(pages);
  });

  it.each([0, -1, 2.5, Number.NaN])('refuses a page size of %s', (size) => {
    expect(() => pageCount(3, size)).toThrow(RangeError);
  });
});

describe('page clamping', () => {
  it.each([
    { page: 1, count: 1, result: 1 },
    { page: 2, count: 1, result: 1 },
    { page: 3, count: 2, result: 2 },
    { page: 0, count: 2, result: 1 },
    { page: -4, count: 2, result: 1 },
    { page: 2.7, count: 3, result: 2 },
    { page: Number.NaN, count: 3, result: 1 },
    { page: 5, count: 0, result: 1 },
  ])('page $page of $count pages is $result', ({ page, count, result }) => {
    expect(clampPage(page, count)).toBe(result);
  });
});

describe('rows of a page', () => {
  it.each([
    { name: 'no rows', n: 0, page: 1, shown: [] },
    { name: 'one row', n: 1, page: 1, shown: [1] },
    { name: 'seven rows fill page 1', n: 7, page: 1, shown: rows(7) },
    { name: 'eight rows: seven on page 1', n: 8, page: 1, shown: rows(7) },
    { name: 'eight rows: the eighth alone on page 2', n: 8, page: 2, shown: [8] },
    { name: 'a page past the end shows the last page', n: 8, page: 5, shown: [8] },
    { name: 'page 0 shows page 1', n: 8, page: 0, shown: rows(7) },
  ])('$name', ({ n, page, shown }) => {
    expect(pageRows(rows(n), page, 7)).toEqual(shown);
  });

  it('pages of six slice at six', () => {
    expect(pageRows(rows(13), 2, 6)).toEqual([7, 8, 9, 10, 11, 12]);
    expect(pageRows(rows(13), 3, 6)).toEqual([13]);
  });
});
