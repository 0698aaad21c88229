import { describe, expect, it } from 'vitest';
import { ref } from 'vue';
import { createOrderList, ORDER_PAGE_SIZE, rowsOfTab } from './orderList';
import { checkedAmountFen } from '@/floor/panel/sampleOrders';
import { createSamplePanel } from './samplePanel';
import { sampleOrderRows, samplePanelOrders, type OrderListRow, type OrderTab } from './samples';

const row = (id: string, status: OrderTab): OrderListRow => ({
  id,
  table: '中式八球 1',
  type: '台桌单',
  quantity: 1,
  createdAt: '2026-05-01 10:00:00',
  duration: '1天0小时',
  reason: '撤销结账',
  operator: '收银员01',
  amountFen: 100,
  status,
});
const rows = (n: number, status: OrderTab = 'open', prefix = status) => Array.from({ length: n }, (_, i) => row(`${prefix}-${i + 1}`, status));
const ids = (list: readonly OrderListRow[]) => list.map((r) => r.id);

describe('rows of a tab', () => {
  it.each([
    { tab: 'open' as const, rows: ['open-1', 'open-2'] },
    { tab: 'hang' as const, rows: ['hang-1', 'hang-2', 'hang-3', 'hang-4', 'hang-5'] },
    { tab: 'settled' as const, rows: ['settled-1'] },
  ])('the built-in $tab tab holds $rows', ({ tab, rows: expected }) => {
    expect(ids(rowsOfTab(sampleOrderRows, tab))).toEqual(expected);
  });
});

describe('order list', () => {
  it('opens on the open tab, page 1 of 1, the first row selected', () => {
    const list = createOrderList();
    expect(list.state).toEqual({ tab: 'open', page: 1, selectedId: 'open-1' });
    expect(list.pages.value).toBe(1);
    expect(ids(list.pagedRows.value)).toEqual(['open-1', 'open-2']);
    expect(ORDER_PAGE_SIZE).toBe(7);
  });

  it.each([
    { name: 'an empty tab', n: 0, pages: 1, page1: 0, page2: 0, last: 0 },
    { name: 'one row', n: 1, pages: 1, page1: 1, page2: 1, last: 1 },
    { name: 'seven rows', n: 7, pages: 1, page1: 7, page2: 7, last: 7 },
    { name: 'eight rows', n: 8, pages: 2, page1: 7, page2: 1, last: 8 },
    { name: 'fifteen rows', n: 15, pages: 3, page1: 7, page2: 7, last: 14 },
  ])('$name: $pages page(s)', ({ n, pages, page1, page2, last }) => {
    const list = createOrderList(() => rows(n));
    expect(list.pages.value).toBe(pages);
    expect(list.pagedRows.value).toHaveLength(page1);
    list.setPage(2);
    expect(list.state.page).toBe(Math.min(2, pages));
    expect(list.pagedRows.value).toHaveLength(page2);
    if (last) expect(list.pagedRows.value.at(-1)!.id).toBe(`open-${last}`);
  });

  it('a page beyond the count, or below 1, is clamped', () => {
    const list = createOrderList(() => rows(8));
    list.setPage(9);
    expect(list.state.page).toBe(2);
    list.setPage(-3);
    expect(list.state.page).toBe(1);
  });

  it.each([
    { name: 'eight to seven rows', from: 8, to: 7, page: 1 },
    { name: 'eight to none', from: 8, to: 0, page: 1 },
    { name: 'fifteen to nine rows', from: 15, to: 9, page: 2 },
    { name: 'eight to fifteen rows keeps the page', from: 8, to: 15, page: 2 },
  ])('a tab changing size while page 2 is shown: $name', ({ from, to, page }) => {
    const data = ref(rows(from));
    const list = createOrderList(() => data.value);
    list.setPage(2);
    data.value = rows(to);
    expect(list.state.page).toBe(page);
    expect(list.pagedRows.value).toHaveLength(Math.max(0, Math.min(7, to - (page - 1) * 7)));
  });

  it('choosing a tab starts at page 1, also when coming back', () => {
    const list = createOrderList(() => [...rows(8, 'open'), ...rows(9, 'hang')]);
    list.setPage(2);
    list.selectTab('hang');
    expect(list.state.page).toBe(1);
    list.setPage(2);
    list.selectTab('open');
    expect(list.state.page).toBe(1);
    list.selectTab('settled');
    expect(list.state).toMatchObject({ tab: 'settled', page: 1 });
    expect(list.pagedRows.value).toEqual([]);
    expect(list.pages.value).toBe(1);
  });

  it('the selection stays with its id across tabs and pages', () => {
    const list = createOrderList(() => [...rows(8, 'open'), ...rows(2, 'hang')]);
    list.setPage(2);
    list.select('open-8');
    list.selectTab('hang');
    expect(list.state.selectedId).toBe('open-8');
    expect(ids(list.pagedRows.value)).not.toContain('open-8');
    list.selectTab('open');
    list.setPage(2);
    expect(ids(list.pagedRows.value)).toEqual(['open-8']);
    expect(list.state.selectedId).toBe('open-8');
    list.select('open-2');
    expect(list.state).toMatchObject({ tab: 'open', page: 2, selectedId: 'open-2' });
  });

  it('without rows nothing is selected', () => {
    expect(createOrderList(() => []).state.selectedId).toBeNull();
  });
});

describe('ticked amount', () => {
  const order = (id: string, amount: number) => ({ id, name: id, amount, items: [] });

  it.each([
    { name: 'nothing ticked', ticked: [], fen: 0 },
    { name: 'the main order (0)', ticked: ['main'], fen: 0 },
    { name: '单子2', ticked: ['main', 'extra-1'], fen: 17_600 },
    { name: '单子2 and 单子3', ticked: ['main', 'extra-1', 'extra-2'], fen: 23_400 },
    { name: 'an id without an order', ticked: ['gone'], fen: 0 },
  ])('$name: $fen fen', ({ ticked, fen }) => {
    expect(checkedAmountFen(samplePanelOrders, ticked)).toBe(fen);
  });

  it('sums cents exactly where yuan numbers would drift', () => {
    const orders = [order('a', 0.1), order('b', 0.2), order('d', 19.99)];
    expect(checkedAmountFen(orders, ['a', 'b'])).toBe(30);
    expect(checkedAmountFen(orders, ['a', 'b', 'd'])).toBe(2_029);
  });
});

describe('sample panel', () => {
  it('starts with the sample table, 主单 ticked and every order expanded', () => {
    const panel = createSamplePanel();
    expect(panel.state.selectedTable).toMatchObject({ no: '12', status: 'member' });
    expect(panel.state.checkedIds).toEqual(['main']);
    expect(panel.state.expandedIds).toEqual(['main', 'extra-1', 'extra-2']);
    expect(panel.checkedAmountFen.value).toBe(0);
  });

  it('ticking follows what the panel sends', () => {
    const panel = createSamplePanel();
    panel.setChecked(['main', 'extra-1']);
    expect(panel.checkedAmountFen.value).toBe(17_600);
    panel.setChecked(['main', 'extra-1', 'extra-2']);
    expect(panel.checkedAmountFen.value).toBe(23_400);
    panel.setChecked(['extra-2']);
    expect(panel.checkedAmountFen.value).toBe(5_800);
  });

  it('collapsing and expanding an order leaves its tick alone', () => {
    const panel = createSamplePanel();
    panel.toggleOrder('main');
    expect(panel.state.expandedIds).toEqual(['extra-1', 'extra-2']);
    panel.toggleOrder('main');
    expect(panel.state.expandedIds).toEqual(['extra-1', 'extra-2', 'main']);
    expect(panel.state.checkedIds).toEqual(['main']);
  });

  it('the back arrow leaves no table until the screen is opened again', () => {
    const panel = createSamplePanel();
    panel.setTable(null);
    expect(panel.state.selectedTable).toBeNull();
    expect(createSamplePanel().state.selectedTable).not.toBeNull();
  });
});
