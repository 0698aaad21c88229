import { describe, expect, it } from 'vitest';
import { checkoutMoneyText, feeLinesOf } from './checkout';

describe('checkout money format', () => {
  it.each<[unknown, string]>([
    [undefined, '0.00'],
    [null, '0.00'],
    ['', '0.00'],
    [0, '0.00'],
    ['0', '0.00'],
    [12.5, '12.50'],
    [158.7, '158.70'],
    [0.1 + 0.2, '0.30'],
    [1888, '1888.00'],
    ['12.5', '12.50'],
    [' 66.06 ', '66.06'],
    ['abc', '0.00'],
    [NaN, '0.00'],
    [-3.5, '-3.50'],
  ])('%j shows %s', (value, text) => {
    expect(checkoutMoneyText(value)).toBe(text);
  });
});

describe('checkout fee lines', () => {
  it('without lines: the eight default lines, the goods line carrying the amount', () => {
    const lines = feeLinesOf([], 12.5);
    expect(lines.map((l) => `${l.label} ${checkoutMoneyText(l.amount)}`)).toEqual([
      '商品消费 12.50',
      '助理教练费用 0.00',
      '自营券费用 0.00',
      '商品减免 0.00',
      '优惠减免 0.00',
      '会员优惠 0.00',
      '平台代金券抵扣 0.00',
      '预付金额 0.00',
    ]);
  });

  it('given lines are shown exactly, in their order', () => {
    const given = [{ label: '台费', amount: 30 }, { label: '商品', amount: '8.5' }];
    expect(feeLinesOf(given, 99)).toEqual(given);
  });
});
