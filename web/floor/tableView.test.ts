// Local times are read in the venue's zone here, so a UTC reading would show.
process.env.TZ = 'Asia/Shanghai';

import { describe, expect, it } from 'vitest';
import {
  applyBillings,
  findTableRecord,
  formatBillingDuration,
  formatBillingTime,
  formatClock,
  hasOrder,
  normalizeTableView,
  parseDateTime,
  sortBySort,
  tablePushTarget,
  tableStatusOf,
  tileBillingTimes,
  toTableView,
  typeKey,
  typeName,
  type BillingRecord,
  type TableRecord,
  type TableView,
} from './tableView';
import { fenToYuan, formatYuan, yuanToFen } from '@/core/money';

const at = (iso: string) => Date.parse(iso);

describe('parseDateTime reads back-end times as local time', () => {
  it.each([
    ['2025-03-01 09:05:33', at('2025-03-01T01:05:33Z')],
    ['2025-03-01T09:05:33', at('2025-03-01T01:05:33Z')],
    ['2025-03-01 09:05', at('2025-03-01T01:05:00Z')],
    ['2025-03-01 00:00:00', at('2025-02-28T16:00:00Z')],
    ['2025-03-01 09:05:33.250', at('2025-03-01T01:05:33.250Z')],
    ['2025-03-01', at('2025-02-28T16:00:00Z')],
    ['2025-03-01T09:05:33Z', at('2025-03-01T09:05:33Z')],
    ['2025-03-01 09:05:33+01:00', at('2025-03-01T08:05:33Z')],
    ['', undefined],
    [undefined, undefined],
    [null, undefined],
    [1740791133000, undefined],
    ['2025/03/01 09:05:33', undefined],
    ['2025-02-30 10:00:00', undefined],
    ['2025-03-01 24:00:00', undefined],
    ['2025-03-01  09:05:33', undefined],
    ['not a time', undefined],
  ])('%j', (text, expected) => {
    expect(parseDateTime(text)).toBe(expected);
  });
});

describe('tableStatusOf', () => {
  it.each([
    [1, 'idle'],
    [2, 'active'],
    ['2', 'active'],
    [3, 'member'],
    [4, 'soon'],
    [5, 'unavailable'],
    ['6', 'unavailable'],
    [7, 'idle'],
    [undefined, 'idle'],
    [null, 'idle'],
    ['x', 'idle'],
  ])('%j → %s', (code, status) => expect(tableStatusOf(code)).toBe(status));
});

describe('toTableView maps back-end records', () => {
  const cases: Array<[string, TableRecord, Partial<TableView>]> = [
    [
      'numbers stay numbers, ids become text',
      { id: 11, number: 8, status: 2, type_code: 3, dimmer_id: 40, order_id: 15, billing_id: 9, open_time: '2025-03-01 09:00:00' },
      { id: '11', no: 8, status: 'active', rawStatus: 2, typeId: '3', dimmerId: '40', orderId: '15', billingId: '9', openedAt: at('2025-03-01T01:00:00Z') },
    ],
    [
      'texts stay texts',
      { id: 'T1', number: '08', status: '4', type_code: 'snooker', order_id: '0', billing_id: 'b-1' },
      { id: 'T1', no: '08', status: 'soon', rawStatus: 4, typeId: 'snooker', orderId: '0', billingId: 'b-1' },
    ],
    ['number 0 falls back to name', { id: 1, number: 0, name: 'A1' }, { no: 'A1' }],
    ['empty number falls back to name', { id: 1, number: '', name: 'A2' }, { no: 'A2' }],
    ['absent number falls back to name', { id: 1, name: 'A3' }, { no: 'A3' }],
    [
      'missing fields',
      {},
      { id: '', no: '', status: 'idle', typeId: '', dimmerId: '', orderId: undefined, billingId: undefined, billingPaused: false, billings: undefined, openedAt: undefined },
    ],
    [
      'billing stands in for billing_id and tells the pause',
      { id: 2, number: 2, billing_id: null, billing: { id: 7, status: '2' } },
      { billingId: '7', billingPaused: true },
    ],
    ['billing_id wins over billing.id', { id: 2, number: 2, billing_id: 3, billing: { id: 7, status: 1 } }, { billingId: '3', billingPaused: false }],
    ['empty open_time uses start_time', { id: 2, number: 2, open_time: '', start_time: '2025-03-01 10:00:00' }, { openedAt: at('2025-03-01T02:00:00Z') }],
    ['unreadable open_time gives no opening', { id: 2, number: 2, open_time: 'soon', start_time: '2025-03-01 10:00:00' }, { openedAt: undefined }],
    ['billings kept only when a list', { id: 2, number: 2, billings: { id: 1 } as unknown as BillingRecord[] }, { billings: undefined }],
    [
      'fields with no text (a "toString" that is no function) read as empty',
      { id: { toString: 1 }, number: 2, type_code: { toString: [] }, order_id: { toString: 1 }, billing_id: { toString: 1 } } as unknown as TableRecord,
      { id: '', typeId: '', orderId: '', billingId: '' },
    ],
    [
      'carried fields as sent',
      { id: 2, number: 2, clean_status: 1, clean_switch: '0', dimmer_channel: 3, dimmer_status: 'on' },
      { cleanStatus: 1, cleanSwitch: '0', dimmerChannel: 3, dimmerStatus: 'on' },
    ],
  ];
  it.each(cases)('%s', (_name, record, expected) => {
    const view = toTableView(record, '中式八球');
    expect(view).toMatchObject({ group: '中式八球', amount: 0, ...expected });
    for (const [field, value] of Object.entries(expected)) expect(view[field as keyof TableView]).toEqual(value);
  });

  it('an absent status is not a number', () => {
    expect(Number.isNaN(toTableView({ id: 1 }, 'g').rawStatus)).toBe(true);
  });
});

describe('hasOrder', () => {
  it.each([
    [undefined, false],
    ['', false],
    ['0', false],
    [' 0 ', false],
    ['   ', false],
    ['15', true],
    [' 15 ', true],
  ])('%j → %s', (orderId, expected) => expect(hasOrder({ orderId })).toBe(expected));
  it.each([
    [0, false],
    [null, false],
    [15, true],
  ])('record order_id %j → %s', (orderId, expected) =>
    expect(hasOrder(toTableView({ id: 1, number: 1, order_id: orderId }, 'g'))).toBe(expected));
});

describe('money is summed in whole fen', () => {
  const withOrder = (billings: BillingRecord[]) => {
    const view = toTableView({ id: 1, number: 1, order_id: 5, billings }, 'g');
    normalizeTableView(view);
    return view;
  };
  it.each([
    // [fen amounts, yuan text] — summing these as yuan would drift (0.1 + 0.2 = 0.30000000000000004)
    [[10, 20], '0.30'],
    [[1234, '5', null, 'abc'], '12.39'],
    [Array.from({ length: 100 }, () => 1), '1.00'],
    [[33, 33, 34], '1.00'],
    [['1005'], '10.05'],
    [[-500], '-5.00'],
    [[0], '0.00'],
  ] as Array<[unknown[], string]>)('%j fen → ¥%s', (amounts, text) => {
    const view = withOrder(amounts.map((amount, i) => ({ id: i + 1, amount }) as BillingRecord));
    expect(formatYuan(yuanToFen(view.amount))).toBe(text);
  });

  it('the yuan number of a fen sum equals the exact value', () => {
    const view = withOrder([{ id: 1, amount: 10 }, { id: 2, amount: 20 }]);
    expect(view.amount).toBe(0.3);
    expect(0.1 + 0.2).not.toBe(0.3);
  });

  it('sums of views go through fen', () => {
    const a = { amount: 0 };
    const b = { amount: 0 };
    a.amount = fenToYuan(10);
    b.amount = fenToYuan(20);
    const merged = { amount: fenToYuan(yuanToFen(a.amount) + yuanToFen(b.amount)) };
    expect(merged.amount).toBe(0.3);
    expect(formatYuan(yuanToFen(merged.amount))).toBe('0.30');
  });
});

describe('applyBillings and normalizeTableView', () => {
  const base = (extra: TableRecord = {}) => toTableView({ id: 1, number: 1, order_id: 5, open_time: '2025-03-01 09:00:00', ...extra }, 'g');

  it('without an order nothing changes', () => {
    const view = toTableView({ id: 1, number: 1, billing: { id: 1, status: 2 } }, 'g');
    view.stopAt = 123;
    applyBillings(view, [{ id: 1, amount: 500, status: 1 }]);
    expect([view.amount, view.billingPaused, view.stopAt]).toEqual([0, true, 123]);
  });

  it('an empty list zeroes the amount and clears pause and end, keeping the clock text', () => {
    const view = base({ billings: [], billing: { id: 1, status: 2 } });
    view.time = '00:10:00';
    view.stopAt = 99;
    normalizeTableView(view);
    expect([view.amount, view.billingPaused, view.stopAt, view.time]).toEqual([0, false, undefined, '00:10:00']);
  });

  it('no order, or no billing list, loses amount, pause, end and clock text', () => {
    for (const view of [toTableView({ id: 1, number: 1, billings: [{ id: 1, amount: 100 }] }, 'g'), base()]) {
      view.time = '00:01:00';
      view.timeLabel = '';
      view.billingPaused = true;
      normalizeTableView(view);
      expect([view.amount, view.billingPaused, view.stopAt, view.time, view.timeLabel]).toEqual([0, false, undefined, undefined, undefined]);
    }
  });

  it.each([
    ['status 2 as text pauses', { billing: { id: 1, status: 1 } }, { id: 1, status: '2' }, true],
    ['status 1 resumes', { billing: { id: 1, status: 2 } }, { id: 1, status: 1 }, false],
    ['no status keeps the built flag', { billing: { id: 1, status: 2 } }, { id: 1 }, true],
    ['null status keeps the built flag', { billing: { id: 1, status: 1 } }, { id: 1, status: null }, false],
  ] as Array<[string, TableRecord, BillingRecord, boolean]>)('%s', (_n, extra, first, paused) => {
    const view = base(extra);
    applyBillings(view, [first]);
    expect(view.billingPaused).toBe(paused);
  });

  it('the first billing sets the end and the opening time', () => {
    const view = base();
    applyBillings(view, [{ id: 1, start_time: '2025-03-01 09:30:00', stop_time: '2025-03-01 10:30:00' }, { id: 2, start_time: '2025-03-01 08:00:00' }]);
    expect(view.openedAt).toBe(at('2025-03-01T01:30:00Z'));
    expect(view.stopAt).toBe(at('2025-03-01T02:30:00Z'));
  });

  it('a first billing without stop_time clears an end; without start_time keeps the opening', () => {
    const view = base();
    view.stopAt = 12345;
    applyBillings(view, [{ id: 1, start_time: 'garbage' }]);
    expect(view.stopAt).toBeUndefined();
    expect(view.openedAt).toBe(at('2025-03-01T01:00:00Z'));
  });
});

describe('findTableRecord', () => {
  const rec = { id: 4, number: 4 };
  it.each([
    ['at the top', rec, true],
    ['under table', { table: rec }, true],
    ['under table_info', { table_info: rec }, true],
    ['under data', { data: rec }, true],
    ['under result', { result: rec }, true],
    ['in a list', [rec], true],
    ['three steps down', { data: { result: [rec] } }, true],
    ['four steps down', { data: { result: { table: [rec] } } }, false],
    ['id without type_code, number or name', { id: 4, status: 2 }, false],
    ['name alone qualifies', { data: { id: 4, name: 'A1' } }, true],
    ['type_code alone qualifies', { id: 4, type_code: 1 }, true],
    ['null', null, false],
    ['a text', 'table', false],
  ])('%s', (_n, answer, found) => {
    const out = findTableRecord(answer);
    expect(out !== undefined).toBe(found);
    if (found) expect(out!.id).toBe(4);
  });

  it('the first record found wins, members in their order', () => {
    expect(findTableRecord({ data: { id: 2, number: 2 }, table: { id: 1, number: 1 } })!.id).toBe(1);
    expect(findTableRecord([{ nothing: true }, { id: 3, name: 'c' }, { id: 4, name: 'd' }])!.id).toBe(3);
  });
});

describe('push filtering', () => {
  it.each([
    [{ type: 'table_update', data: { table_id: 7 } }, '7'],
    [{ type: 'TABLE', data: { table_id: '8' } }, '8'],
    [{ type: 'billing.Table.changed', data: { table_id: 0 } }, '0'],
    [{ type: 'dimmer', data: { table_id: 7 } }, undefined],
    [{ type: 'table', data: [{ table_id: 7 }] }, undefined],
    [{ type: 'table', data: { id: 7 } }, undefined],
    [{ type: 'table', data: null }, undefined],
    [{ type: 'table' }, undefined],
    [{ type: 5, data: { table_id: 7 } }, undefined],
    [{ type: 'raw', data: 'table 7' }, undefined],
    [{ type: 'table', data: { table_id: { toString: 1 } } }, ''],
  ])('%j → %j', (message, target) => expect(tablePushTarget(message)).toBe(target));
});

describe('types', () => {
  it.each([
    [{ code: 0, id: 9 }, '0'],
    [{ code: null, id: 9 }, '9'],
    [{ id: 'x' }, 'x'],
    [{}, ''],
  ])('typeKey %j → %j', (type, key) => expect(typeKey(type)).toBe(key));
  it('typeName falls back', () => {
    expect([typeName({ name: '斯诺克' }), typeName({ name: '' }), typeName({})]).toEqual(['斯诺克', '未命名类型', '未命名类型']);
  });
  it('sortBySort is ascending and stable, absent counting as 0', () => {
    const list = [{ k: 'a', sort: 2 }, { k: 'b' }, { k: 'c', sort: null }, { k: 'd', sort: -1 }, { k: 'e', sort: '1' }];
    expect(sortBySort(list).map((x) => x.k)).toEqual(['d', 'b', 'c', 'e', 'a']);
  });
});

describe('tile texts', () => {
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [3599.2, '00:59:59'],
    [3600, '01:00:00'],
    [360000, '100:00:00'],
    [-5, '00:00:00'],
  ])('formatClock %s → %s', (s, text) => expect(formatClock(s)).toBe(text));

  it.each([
    [0, '0分钟'],
    [30, '不足1分钟'],
    [60, '1分钟'],
    [3599, '59分钟'],
    [3600, '1小时'],
    [3660, '1小时1分钟'],
    [90000, '25小时'],
    ['120', '2分钟'],
    [null, '0分钟'],
    ['', '0分钟'],
    [-1, undefined],
    ['abc', undefined],
    [undefined, undefined],
  ])('formatBillingDuration %j → %j', (n, text) => expect(formatBillingDuration(n)).toBe(text));

  it.each([
    ['2025-03-01 09:05:33', '03-01 09:05'],
    ['2025-03-01T09:05', '03-01 09:05'],
    ['03-01 09:05', '03-01 09:05'],
    ['2025/03/01 09:05', '2025/03/01 09:05'],
    ['', ''],
    [undefined, ''],
  ])('formatBillingTime %j → %j', (t, text) => expect(formatBillingTime(t)).toBe(text));

  it.each([
    [undefined, undefined],
    [[], undefined],
    [[{ id: 1, start_time: '' }], undefined],
    [[{ id: 1, duration: 125 }], { start: '', end: '', seconds: '2分钟', stopSeconds: undefined }],
    [
      [{ id: 1, start_time: '2025-03-01 09:05:33', end_time: '2025-03-01 11:00:00', duration: 3660, stop_seconds: 30 }],
      { start: '03-01 09:05', end: '03-01 11:00', seconds: '1小时1分钟', stopSeconds: '不足1分钟' },
    ],
  ] as Array<[BillingRecord[] | undefined, unknown]>)('tileBillingTimes %j', (list, block) =>
    expect(tileBillingTimes(list)).toEqual(block));
});
