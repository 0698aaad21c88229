import { describe, expect, it } from 'vitest';
import { CATALOGUE, PRODUCT_TABS, shownProducts } from './catalogue';
import { createGoodsOrder } from './goodsOrder';
import { DELETE_WIDTH } from './cartSwipe';

const product = (id: number, price: string, name = `P${id}`) => ({ id, name, price, cover: 'none' });
const touch = (x: number) => ({ x, button: 0, pointerType: 'touch' });

function lineTexts(order: ReturnType<typeof createGoodsOrder>) {
  return order.lines.value.map((l) => `${l.name}×${l.quantity}=${order.lineTotalText(l)}`);
}

describe('cart arithmetic in whole fen', () => {
  it.each([
    { name: '0.1 + 0.2', picks: [product(1, '0.1'), product(2, '0.2')], total: '0.30', yuan: 0.3 },
    { name: '52.9 three times', picks: [product(1, '52.9'), product(1, '52.9'), product(1, '52.9')], total: '158.70', yuan: 158.7 },
    { name: '1.15 and 2.2 and 0.07', picks: [product(1, '1.15'), product(2, '2.2'), product(3, '0.07')], total: '3.42', yuan: 3.42 },
    { name: 'a glove of price 0 adds nothing', picks: [product(1, '12'), product(7, '0')], total: '12.00', yuan: 12 },
    { name: 'a price that is no number counts 0', picks: [product(1, '面议'), product(2, '')], total: '0.00', yuan: 0 },
    { name: 'an empty cart', picks: [], total: '0.00', yuan: 0 },
  ])('$name', ({ picks, total, yuan }) => {
    const order = createGoodsOrder();
    for (const p of picks) order.addToCart(p);
    expect(order.totalText.value).toBe(total);
    expect(order.totalYuan.value).toBe(yuan);
    expect(Number.isInteger(order.totalFen.value)).toBe(true);
  });

  it('ten lines of 0.1 at quantity 3 each total 3.00', () => {
    const order = createGoodsOrder();
    for (let id = 1; id <= 10; id++) {
      order.addToCart(product(id, '0.1'));
      order.plus(id);
      order.plus(id);
    }
    expect(order.lineTotalText(order.lines.value[0])).toBe('0.30');
    expect(order.totalText.value).toBe('3.00');
  });
});

describe('cart lines', () => {
  it('one line per product in order of first addition; plus, minus and remove', () => {
    const order = createGoodsOrder();
    order.addToCart(product(12, '52.9', '果盘'));
    order.addToCart(product(1, '5', '可乐'));
    order.addToCart(product(12, '52.9', '果盘'));
    order.plus(12);
    expect(lineTexts(order)).toEqual(['果盘×3=158.70', '可乐×1=5.00']);
    order.minus(12);
    expect(lineTexts(order)).toEqual(['果盘×2=105.80', '可乐×1=5.00']);
    order.minus(1);
    expect(lineTexts(order)).toEqual(['果盘×2=105.80']);
    order.removeCartLine(12);
    expect(order.lines.value).toEqual([]);
    expect(order.totalText.value).toBe('0.00');
  });

  it('a quantity grows past the stock', () => {
    const glove = CATALOGUE.find((p) => p.name === '手套')!;
    const order = createGoodsOrder();
    for (let i = 0; i <= glove.stock; i++) order.addToCart(glove);
    expect(order.lines.value[0].quantity).toBe(glove.stock + 1);
  });

  it('picking a product closes the open line; removing the open line closes the swipe', () => {
    const order = createGoodsOrder();
    order.addToCart(product(1, '5'));
    order.addToCart(product(2, '6'));
    order.startSwipe(1, touch(200));
    order.moveSwipe(100);
    order.endSwipe();
    expect([order.isOpen(1), order.shiftOf(1)]).toEqual([true, -DELETE_WIDTH]);
    order.addToCart(product(2, '6'));
    expect([order.isOpen(1), order.shiftOf(1)]).toEqual([false, 0]);

    order.startSwipe(2, touch(200));
    order.moveSwipe(100);
    order.endSwipe();
    order.removeCartLine(2);
    expect(order.swipe.value).toEqual({ openId: null, draggedId: null, startX: 0, offset: 0 });
    expect(lineTexts(order)).toEqual(['P1×1=5.00']);
  });
});

describe('sample catalogue', () => {
  it('holds 14 entries in id order spread over the tabs as the screen expects', () => {
    expect(CATALOGUE.map((p) => p.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
    const count = (key: 'category' | 'unit', value: string) => CATALOGUE.filter((p) => p[key] === value).length;
    expect(PRODUCT_TABS.map((t) => count('category', t))).toEqual([1, 2, 6, 1, 1, 3, 0]);
    expect(['瓶', '盒', '包', '只', '支'].map((u) => count('unit', u))).toEqual([7, 3, 2, 1, 1]);
    expect(CATALOGUE.filter((p) => p.discount)).toHaveLength(9);
    expect(CATALOGUE.filter((p) => !/^\d+$/.test(p.price)).map((p) => p.price)).toEqual(['52.9']);
    const stocks = CATALOGUE.map((p) => p.stock);
    expect([Math.min(...stocks), Math.max(...stocks)]).toEqual([5, 68]);
  });

  it.each([
    { tab: '热门', search: '', count: 14 },
    { tab: 'LONG1', search: '', count: 0 },
    { tab: '饮料', search: '', count: 6 },
    { tab: '热门', search: ' rio ', count: 1 },
    { tab: '热门', search: 'RIO', count: 1 },
    { tab: '饮料', search: 'Rio', count: 1 },
    { tab: '零食', search: 'rio', count: 0 },
    { tab: '热门', search: '饮料', count: 0 },
  ])('tab $tab, search "$search": $count', ({ tab, search, count }) => {
    expect(shownProducts(CATALOGUE, tab, search)).toHaveLength(count);
  });
});
