import { describe, expect, it } from 'vitest';
import { cellText, previewText, TEXT_PREVIEW_CHARS } from './cellText';

const long = '会员备注' + 'x'.repeat(1_048_576);

describe('a value in a grid cell and in the row editor', () => {
  it.each([
    { case: 'a short text', value: 'Ann', cell: 'Ann' },
    { case: 'a text of exactly the shown length', value: 'y'.repeat(TEXT_PREVIEW_CHARS), cell: 'y'.repeat(TEXT_PREVIEW_CHARS) },
    { case: 'a text of a megabyte', value: long, cell: `[文本 1048580 字] 会员备注${'x'.repeat(TEXT_PREVIEW_CHARS - 4)}…` },
    // 60 characters outside the BMP: counted once each, and none cut in half.
    { case: 'a text of characters outside the BMP', value: '😀'.repeat(60), cell: `[文本 60 字] ${'😀'.repeat(TEXT_PREVIEW_CHARS)}…` },
    { case: 'fewer characters than code units', value: '😀'.repeat(TEXT_PREVIEW_CHARS), cell: '😀'.repeat(TEXT_PREVIEW_CHARS) },
    { case: 'a blob', value: new Uint8Array(20).fill(255), cell: '[BLOB 20 字节] ff ff ff ff ff ff ff ff …' },
    { case: 'a number', value: 1.5, cell: '1.5' },
    { case: 'null', value: null, cell: '' },
  ])('shows $case cut in the grid and whole in the editor', ({ value, cell }) => {
    expect(previewText(value)).toBe(cell);
    expect(previewText(value).length).toBeLessThanOrEqual(2 * TEXT_PREVIEW_CHARS + 20);
    if (typeof value === 'string') expect(cellText(value)).toBe(value);
  });
});
