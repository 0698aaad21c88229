import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick, reactive } from 'vue';
import TableBoard from './TableBoard.vue';
import { toTableView, normalizeTableView, type TableRecord, type TableView } from '../tableView';
import type { FloorTab } from '../useFloor';

function view(record: TableRecord, extra: Partial<TableView> = {}): TableView {
  const v = toTableView(record, 'g');
  normalizeTableView(v);
  return reactive(Object.assign(v, extra)) as TableView;
}

const tabs: FloorTab[] = [
  { id: 'all', name: '全部', count: '3/12', active: true },
  { id: 'a', name: '中式', count: '1/4', active: false },
];

function board(tables: TableView[], selectedTableId?: string) {
  return mount(TableBoard, { props: { tabs, tables, selectedTableId }, attachTo: document.body });
}

describe('TableBoard', () => {
  it('shows tabs with their counts and emits the clicked tab', async () => {
    const w = board([]);
    expect(w.findAll('.table-tab').map((b) => b.text())).toEqual(['全部(3/12)', '中式(1/4)']);
    expect(w.findAll('.table-tab.is-active')).toHaveLength(1);
    await w.findAll('.table-tab')[1].trigger('click');
    expect(w.emitted('select-tab')![0][0]).toEqual(tabs[1]);
  });

  it.each([
    [
      'running with amount, billing block and clock',
      view(
        { id: 1, number: 8, status: 2, order_id: 3, billings: [{ id: 1, status: 1, amount: 1250, start_time: '2025-03-01 09:05:33', duration: 3660, stop_seconds: 0 }] },
        { time: '01:02:03', timeLabel: '' },
      ),
      ['is-active'],
      ['8', '¥12.50', '开台时间: 03-01 09:05', '计费时长: 1小时1分钟', '暂停时长: 0分钟', '01:02:03'],
    ],
    [
      'paused soon table with a countdown',
      view({ id: 2, number: 'A2', status: 4, order_id: 4, billing: { id: 5, status: 2 }, billings: [{ id: 5, amount: '800', stop_seconds: 30 }] }, { time: '00:29:59', timeLabel: '剩' }),
      ['is-paused', 'is-soon'],
      ['A2', '¥8.00', '暂停时长: 不足1分钟', '剩 00:29:59'],
    ],
    ['a negative amount keeps its sign', view({ id: 3, number: 3, status: 3, order_id: 5, billings: [{ id: 1, amount: -500 }] }), ['is-member'], ['3', '¥-5.00']],
    [
      'an idle table with a billing list shows the block, no amount',
      view({ id: 4, number: 4, status: 1, billings: [{ id: 9, start_time: '2025-03-01 08:00:00', end_time: '2025-03-01 09:00:00' }] }),
      ['is-idle'],
      ['4', '开台时间: 03-01 08:00', '关台时间: 03-01 09:00'],
    ],
    ['unavailable', view({ id: 5, number: 5, status: 6 }), ['is-unavailable'], ['5']],
  ])('%s', (_n, table, classes, lines) => {
    const w = board([table]);
    const tile = w.get('.table-tile');
    expect(tile.classes().filter((c) => c.startsWith('is-')).sort()).toEqual(classes);
    const texts = [tile.get('.table-no').text(), ...tile.findAll('.table-amount, .billing-times > div, .fotercar').map((e) => e.text())];
    expect(texts).toEqual(lines);
    w.unmount();
  });

  it('marks the selected table by id, not by its number, and emits the clicked view', async () => {
    const one = view({ id: 1, number: 1, status: 1 });
    const twin = view({ id: 2, number: 1, status: 1 });
    const w = board([one, twin], '2');
    expect(w.findAll('.table-tile').map((t) => t.classes().includes('is-selected'))).toEqual([false, true]);
    await w.findAll('.table-tile')[0].trigger('click');
    expect(w.emitted('select')![0][0]).toStrictEqual(one);
  });

  it('a new clock text changes only that tile’s clock line', async () => {
    const tables = Array.from({ length: 20 }, (_, i) =>
      view({ id: i + 1, number: i + 1, status: 2, order_id: 9, billings: [{ id: i, amount: 100 }] }, { time: '00:00:01', timeLabel: '' }),
    );
    const w = board(tables);
    const grid = w.get('.table-grid').element;
    const touched = new Set<Node>();
    const observer = new MutationObserver((records) => records.forEach((r) => touched.add(r.target)));
    observer.observe(grid, { subtree: true, childList: true, characterData: true, attributes: true });
    tables[7].time = '00:00:02';
    tables[7].timeLabel = '';
    await nextTick();
    await new Promise((r) => setTimeout(r, 0));
    observer.disconnect();
    const clock = w.findAll('.table-tile')[7].get('.fotercar').element;
    expect(touched.size).toBeGreaterThan(0);
    for (const node of touched) expect(clock.contains(node)).toBe(true);
    expect(w.findAll('.fotercar').map((e) => e.text())[7]).toBe('00:00:02');
    w.unmount();
  });
});
