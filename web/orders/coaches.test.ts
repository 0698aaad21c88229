import { describe, expect, it, vi } from 'vitest';
import {
  coachCardsOf,
  coachPriceText,
  coachStatusOf,
  coachTabs,
  coverOf,
  cssString,
  DEFAULT_COVER,
  shownCoaches,
  toCoachCard,
  type CoachCard,
} from './coaches';
import { COACH_LIST_FAILED, createCoachPicker } from './coachPicker';

describe('coach rows to cards', () => {
  it.each([
    {
      name: 'flat row',
      row: { id: 7, name: '小王', number: 'A7', price: 88, hours: 12.5, avatar: 'https://cdn.test/7.png' },
      card: { id: '7', name: '小王', no: 'A7', price: 88, hours: '12.5', cover: 'url("https://cdn.test/7.png")' },
    },
    {
      name: 'nested identity wins over the row',
      row: { id: 1, name: '外层', number: 'X', coach: { id: 9, name: '内层', number: 'N9', avatar: '/a.png' }, avatar: '/b.png' },
      card: { id: '9', name: '内层', no: 'N9', cover: 'url("/a.png")' },
    },
    {
      name: 'a nested id of 0 is present, an empty nested name is passed over',
      row: { id: 5, name: '行名', coach: { id: 0, name: '' } },
      card: { id: '0', name: '行名', no: '0' },
    },
    {
      name: 'fields with no text (a "toString" that is no function) read as empty, a status with no value as none',
      row: { id: { toString: 1 }, name: { toString: [] }, number: { toString: 1 }, hours: { toString: 1 }, status: { toString: 1 }, avatar: { toString: 1 } },
      card: { id: '', name: '未命名助教', no: '', hours: '', status: '空闲', cover: 'url("")' },
    },
    {
      name: 'nested null id falls through to the row',
      row: { id: 'c-3', coach: { id: null } },
      card: { id: 'c-3', name: '未命名助教', no: 'c-3' },
    },
    {
      name: 'an empty number is present; user_num is the last resort',
      row: { id: 2, number: '', user_num: 'U2' },
      card: { no: '' },
    },
    { name: 'user_num after number', row: { id: 2, user_num: 'U2' }, card: { no: 'U2' } },
    { name: 'nested number 0 is present', row: { id: 2, coach: { number: 0 }, number: 'B' }, card: { no: '0' } },
    { name: 'no name anywhere', row: { id: 3, name: null, coach: { name: '' } }, card: { name: '未命名助教' } },
    { name: 'coach that is no object counts as empty', row: { id: 4, name: 'R', coach: 'x' }, card: { id: '4', name: 'R' } },
    { name: 'price 0 is present, hour_price is not read', row: { id: 1, price: 0, hour_price: 120 }, card: { price: 0 } },
    { name: 'price "" is present and reads 0', row: { id: 1, price: '', hour_price: 120 }, card: { price: 0 } },
    { name: 'null price falls to hour_price text', row: { id: 1, price: null, hour_price: '98.00' }, card: { price: 98 } },
    { name: 'coach_price last', row: { id: 1, coach_price: 12.5 }, card: { price: 12.5 } },
    { name: 'a price text that is no number stays the text', row: { id: 1, price: '面议' }, card: { price: '面议' } },
    { name: 'a price text beyond every number stays the text', row: { id: 1, price: '1e400' }, card: { price: '1e400' } },
    { name: 'a price that is neither number nor text shows its JSON text', row: { id: 1, price: { amount: 5 } }, card: { price: '{"amount":5}' } },
    { name: 'a price of blanks reads 0', row: { id: 1, price: '  ' }, card: { price: 0 } },
    { name: 'no price at all', row: { id: 1 }, card: { price: 0, hours: '0.0' } },
    { name: 'hours 0 is present', row: { id: 1, hours: 0, service_minutes: 30 }, card: { hours: '0' } },
    { name: 'service_minutes after a null hours', row: { id: 1, hours: null, service_minutes: 45 }, card: { hours: '45' } },
    { name: 'empty avatar is passed over for the row avatar', row: { id: 1, coach: { avatar: '' }, avatar: 'b.png' }, card: { cover: 'url("b.png")' } },
    { name: 'no avatar gives the gradient', row: { id: 1, avatar: '' }, card: { cover: DEFAULT_COVER } },
  ])('$name', ({ row, card }) => {
    expect(toCoachCard(row)).toMatchObject(card);
  });

  it.each([
    { row: {}, status: '空闲' },
    { row: { disable: 1, busy: true }, status: '不在店' },
    { row: { disable: true }, status: '不在店' },
    { row: { disable: '1' }, status: '不在店' },
    { row: { disable: 0, status: 1 }, status: '空闲' },
    { row: { status: 0, work_status: 2 }, status: '不在店' },
    { row: { status: '0' }, status: '不在店' },
    { row: { status: null }, status: '不在店' },
    { row: { status: '' }, status: '不在店' },
    { row: { status: 1, work_status: 2 }, status: '忙碌' },
    { row: { work_status: '2' }, status: '忙碌' },
    { row: { work_status: 1, busy: true }, status: '忙碌' },
    { row: { work_status: null, service_status: 2 }, status: '忙碌' },
    { row: { work_status: 1, service_status: 2 }, status: '空闲' },
    { row: { busy: 2 }, status: '忙碌' },
    { row: { busy: 'true' }, status: '空闲' },
    { row: { busy: false }, status: '空闲' },
  ])('status of $row is $status', ({ row, status }) => {
    expect(coachStatusOf(row)).toBe(status);
  });

  it('takes a bare list or a list under `list`, keeps the order and the first of an id', () => {
    const rows = [
      { coach: { id: 1, name: '甲' } },
      { id: 2, name: '乙' },
      { id: 1, name: '甲的重复' },
      { coach: { id: '2' }, name: '乙的重复' },
      { id: 3, name: '丙' },
    ];
    const names = (cards: CoachCard[]) => cards.map((c) => `${c.id}:${c.name}`);
    expect(names(coachCardsOf(rows))).toEqual(['1:甲', '2:乙', '3:丙']);
    expect(coachCardsOf({ list: rows, total: 5 })).toEqual(coachCardsOf(rows));
  });

  it.each([
    { name: 'null', data: null },
    { name: 'an object without a list', data: { rows: [] } },
    { name: 'a list that is no list', data: { list: 'x' } },
    { name: 'a row that is no record', data: [{ id: 1 }, null] },
  ])('an unreadable answer ($name) fails without a message of its own', ({ data }) => {
    expect(() => coachCardsOf(data)).toThrow(expect.objectContaining({ message: '' }));
  });

  it.each([
    [88, '88'],
    [12.5, '12.5'],
    [Number('88.00'), '88'],
    [0, '0'],
    [NaN, '0'],
    ['面议', '面议'],
    [' 议价 ', ' 议价 '],
  ])('price %s prints as %s', (price, text) => {
    expect(coachPriceText(price)).toBe(text);
  });
});

describe('avatar addresses reach CSS as one quoted string', () => {
  it.each([
    { name: 'plain', address: 'https://cdn.test/a.png', css: '"https://cdn.test/a.png"' },
    { name: 'double quote', address: 'a"b', css: '"a\\"b"' },
    { name: 'backslash', address: 'a\\b', css: '"a\\\\b"' },
    { name: 'parentheses', address: 'a(1).png', css: '"a(1).png"' },
    { name: 'newline', address: 'a\nb', css: '"a\\a b"' },
    { name: 'carriage return and tab', address: 'a\r\tb', css: '"a\\d \\9 b"' },
    { name: 'NUL', address: 'a\0b', css: '"a\uFFFDb"' },
    { name: 'single quote', address: "a'b", css: '"a\'b"' },
  ])('$name', ({ address, css }) => {
    expect(cssString(address)).toBe(css);
  });

  it.each([
    'x"); background: red; --a: url("http://evil.test/',
    'x\\"), url(http://evil.test/',
    'x\n}body{color:red}',
  ])('a hostile address %j stays inside the one string', (address) => {
    const cover = coverOf(address);
    // Undo the escapes the way a CSS tokenizer reads a string: what comes out is the address.
    const inner = cover.slice('url("'.length, -'")'.length);
    const read = inner.replace(/\\([0-9a-f]{1,6}) ?|\\(.)/gi, (_, hex, ch) => (hex ? String.fromCodePoint(parseInt(hex, 16)) : ch));
    expect(read).toBe(address);
    // No unescaped quote or newline inside.
    expect(inner.replace(/\\./g, '')).not.toMatch(/["\n]/);
    const el = document.createElement('div');
    el.style.backgroundImage = cover;
    expect(el.style.color).toBe('');
  });
});

describe('tabs and search', () => {
  const card = (id: string, name: string, status: CoachCard['status'], no = id): CoachCard => ({ id, name, no, status, price: 0, hours: '0.0', cover: DEFAULT_COVER });
  const cards = [card('1', 'Amy 王', '空闲', 'A01'), card('2', '李雷', '忙碌', '102'), card('3', 'amanda', '不在店', 'B7'), card('4', '韩梅', '空闲', '1a')];

  it('counts every card under 全部 and each status apart, whatever the search', () => {
    expect(coachTabs(cards).map((t) => `${t.name}(${t.count})`)).toEqual(['全部(4)', '空闲(2)', '忙碌(1)', '不在店(1)']);
    expect(coachTabs([]).map((t) => t.count)).toEqual([0, 0, 0, 0]);
  });

  it.each([
    { tab: '全部', search: '', ids: ['1', '2', '3', '4'] },
    { tab: '全部', search: '   ', ids: ['1', '2', '3', '4'] },
    { tab: '空闲', search: '', ids: ['1', '4'] },
    { tab: '全部', search: '  AM ', ids: ['1', '3'] },
    { tab: '空闲', search: 'am', ids: ['1'] },
    { tab: '全部', search: '10', ids: ['2'] },
    // The number is compared as it is, not lower-cased, while the search text is.
    { tab: '全部', search: 'b7', ids: [] },
    { tab: '全部', search: 'B7', ids: [] },
    { tab: '全部', search: '1A', ids: ['4'] },
    { tab: '不在店', search: '李', ids: [] },
  ] as const)('tab $tab, search "$search"', ({ tab, search, ids }) => {
    expect(shownCoaches(cards, tab, search).map((c) => c.id)).toEqual(ids);
  });
});

describe('coach picker loading', () => {
  const rows = [{ id: 1, name: '甲', status: 1 }, { id: 2, name: '乙', work_status: 2 }, { id: 3, name: '丙', disable: 1 }];

  function picker(list: () => Promise<unknown>, stadiumId = '101') {
    const toasts: string[] = [];
    const api = vi.fn(list);
    const p = createCoachPicker({ list: api, stadiumId: () => stadiumId, toastError: (t) => toasts.push(t) });
    return { p, toasts, api };
  }

  it('asks once with the venue id, also an empty one, and fills the tabs', async () => {
    for (const venue of ['101', '']) {
      const { p, toasts, api } = picker(async () => rows, venue);
      await p.load();
      expect(api.mock.calls).toEqual([[{ stadium_id: venue }]]);
      expect(p.tabs.value.map((t) => t.count)).toEqual([3, 1, 1, 1]);
      expect(toasts).toEqual([]);
    }
  });

  it('search changes the shown cards, not the counts; a tab click makes it active', async () => {
    const { p } = picker(async () => ({ list: rows }));
    await p.load();
    p.search.value = '乙';
    expect(p.shown.value.map((c) => c.id)).toEqual(['2']);
    expect(p.tabs.value.map((t) => t.count)).toEqual([3, 1, 1, 1]);
    p.selectTab('不在店');
    expect(p.shown.value).toEqual([]);
    expect(p.tabs.value.filter((t) => t.active).map((t) => t.name)).toEqual(['不在店']);
  });

  it.each([
    { name: 'envelope refusal', fail: () => Promise.reject(new Error('无权查看助教')), toast: '无权查看助教' },
    { name: 'no message', fail: () => Promise.reject(new Error('')), toast: COACH_LIST_FAILED },
    { name: 'not an error', fail: () => Promise.reject({ code: 0 }), toast: COACH_LIST_FAILED },
    { name: 'unreadable data', fail: async () => ({ rows }), toast: COACH_LIST_FAILED },
  ])('a failed load ($name) shows one toast and every count 0', async ({ fail, toast }) => {
    const { p, toasts } = picker(fail);
    await p.load();
    expect(toasts).toEqual([toast]);
    expect(p.tabs.value.map((t) => t.count)).toEqual([0, 0, 0, 0]);
    expect(p.shown.value).toEqual([]);
  });
});
