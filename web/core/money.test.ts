import { describe, expect, it } from 'vitest';
import { fenOf, fenToYuan, formatYuan, plainYuanText, sumFen, yuanToFen } from './money';

describe('amounts read as whole fen', () => {
  // One table for both units: the same input read as yuan and as fen. Numeric text counts by its
  // number exactly as a number does; anything that is no number counts as nothing.
  it.each([
    // [input, as yuan → fen, as fen → fen]
    [12.5, 1250, 13],
    ['12.5', 1250, 13],
    [' 12.5 ', 1250, 13],
    [12.39, 1239, 12],
    ['12.39', 1239, 12],
    [0.1 + 0.2, 30, 0],
    [1.13, 113, 1],
    [19.99, 1999, 20],
    [26, 2600, 26],
    ['1234', 123400, 1234],
    [-5, -500, -5],
    ['-0.4', -40, 0],
    [0, 0, 0],
    ['0', 0, 0],
    ['', 0, 0],
    ['   ', 0, 0],
    ['abc', 0, 0],
    ['¥12.5', 0, 0],
    [null, 0, 0],
    [undefined, 0, 0],
    [NaN, 0, 0],
    [Infinity, 0, 0],
    [true, 0, 0],
    [[12.5], 0, 0],
  ] as Array<[unknown, number, number]>)('%j: %d fen as yuan, %d fen as fen', (input, asYuan, asFen) => {
    expect(yuanToFen(input)).toBe(asYuan);
    expect(fenOf(input)).toBe(asFen);
  });

  it('a sum of fen amounts is a sum of integers', () => {
    expect(sumFen([1234, '5', null, 'abc'])).toBe(1239);
    expect(sumFen(Array.from({ length: 100 }, () => 1))).toBe(100);
    expect(sumFen([])).toBe(0);
  });
});

describe('yuan from whole fen', () => {
  it.each([
    // [fen, yuan number, two-decimal text, plain text]
    [1239, 12.39, '12.39', '12.39'],
    [1250, 12.5, '12.50', '12.5'],
    [2600, 26, '26.00', '26'],
    [30, 0.3, '0.30', '0.3'],
    [5, 0.05, '0.05', '0.05'],
    [1005, 10.05, '10.05', '10.05'],
    [0, 0, '0.00', '0'],
    [-500, -5, '-5.00', '-5'],
    [-1239, -12.39, '-12.39', '-12.39'],
    [NaN, 0, '0.00', '0'],
  ])('%d fen → %d yuan, "%s", "%s"', (fen, yuan, text, plain) => {
    expect(fenToYuan(fen)).toBe(yuan);
    expect(formatYuan(fen)).toBe(text);
    expect(plainYuanText(fen)).toBe(plain);
  });

  it('a yuan number written from fen reads back as the same fen', () => {
    for (let fen = -2000; fen <= 20000; fen += 7) expect(yuanToFen(fenToYuan(fen))).toBe(fen);
  });
});
