import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { ref } from 'vue';
import ElementPlus from 'element-plus';
import OrderListPanel from './OrderListPanel.vue';
import { createOrderList } from './orderList';
import type { OrderListRow, OrderTab } from './samples';

const row = (id: string, status: OrderTab = 'open'): OrderListRow => ({
  id,
  table: `台 ${id}`,
  type: '台桌单',
  quantity: 1,
  createdAt: '2026-05-01 10:00:00',
  duration: '1天0小时',
  reason: '撤销结账',
  operator: '收银员01',
  amountFen: 18_350,
  status,
});

let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
});

function panel(rows: () => readonly OrderListRow[]) {
  const list = createOrderList(rows);
  wrapper = mount(OrderListPanel, { props: { list }, global: { plugins: [ElementPlus] }, attachTo: document.body });
  return { list, w: wrapper };
}

const shownTables = (w: VueWrapper) => w.findAll('.el-table__body tr').map((tr) => tr.find('td').text());
const pagerNumbers = (w: VueWrapper) => w.findAll('.el-pager li').map((li) => li.text());

describe('order list panel', () => {
  it.each([
    { name: 'a tab without rows', rows: [] as OrderListRow[] },
    { name: 'rows of other tabs only', rows: [row('h1', 'hang'), row('s1', 'settled')] },
  ])('$name shows the empty text and one page', async ({ rows }) => {
    const { w } = panel(() => rows);
    await flushPromises();
    expect(w.find('.order-list-empty').text()).toBe('当前状态暂无订单');
    expect(shownTables(w)).toEqual([]);
    expect(pagerNumbers(w)).toEqual(['1']);
  });

  it('eight rows page as seven and one; shrinking to seven brings page 1 back', async () => {
    const data = ref(Array.from({ length: 8 }, (_, i) => row(`r${i + 1}`)));
    const { list, w } = panel(() => data.value);
    await flushPromises();
    expect(pagerNumbers(w)).toEqual(['1', '2']);
    expect(shownTables(w)).toHaveLength(7);
    await w.findAll('.el-pager li')[1].trigger('click');
    await flushPromises();
    expect(list.state.page).toBe(2);
    expect(shownTables(w)).toEqual(['台 r8']);
    data.value = data.value.slice(0, 7);
    await flushPromises();
    expect(list.state.page).toBe(1);
    expect(pagerNumbers(w)).toEqual(['1']);
    expect(shownTables(w)).toHaveLength(7);
  });

  it('a click on a row selects that row once', async () => {
    const { list, w } = panel(() => [row('a'), row('b')]);
    await flushPromises();
    const select = vi.spyOn(list, 'select');
    await w.findAll('.el-table__body tr')[1].find('td').trigger('click');
    await flushPromises();
    expect(select.mock.calls).toEqual([['b']]);
    expect(list.state.selectedId).toBe('b');
  });

  it('the button selects its row once, not also as a click on the row, and marks it; the amount shows two decimals', async () => {
    const { list, w } = panel(() => [row('a'), row('b')]);
    await flushPromises();
    const select = vi.spyOn(list, 'select');
    await w.findAll('.order-list-open')[1].trigger('click');
    await flushPromises();
    expect(select.mock.calls).toEqual([['b']]);
    expect(list.state.selectedId).toBe('b');
    const marked = w.findAll('.el-table__body tr').map((tr) => tr.classes('is-selected'));
    expect(marked).toEqual([false, true]);
    expect(w.findAll('.el-table__body tr')[0].findAll('td')[7].text()).toBe('183.50');
  });
});
