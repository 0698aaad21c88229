import { describe, expect, it } from 'vitest';
import { createMemberCentre, groupPhone, quarterRange, quarterText, recordsOfCard, RECORDS_PAGE_SIZE } from './memberCentre';
import { sampleMember, sampleRecords, type CardRecord } from './samples';

describe('quarter range', () => {
  it.each([
    { offset: 0, start: '2026-04-01', end: '2026-06-30' },
    { offset: 1, start: '2026-07-01', end: '2026-09-30' },
    { offset: 2, start: '2026-10-01', end: '2026-12-31' },
    { offset: 3, start: '2027-01-01', end: '2027-03-31' },
    { offset: -1, start: '2026-01-01', end: '2026-03-31' },
    { offset: -2, start: '2025-10-01', end: '2025-12-31' },
    { offset: -5, start: '2025-01-01', end: '2025-03-31' },
    { offset: -6, start: '2024-10-01', end: '2024-12-31' },
    { offset: 400, start: '2126-04-01', end: '2126-06-30' },
    { offset: -8105, start: '0000-01-01', end: '0000-03-31' },
    { offset: -8106, start: '-0001-10-01', end: '-0001-12-31' },
    { offset: 40_000, start: '12026-04-01', end: '12026-06-30' },
    { offset: 4_000_000_000_000, start: '1000000002026-04-01', end: '1000000002026-06-30' },
  ])('offset $offset runs from $start to $end', ({ offset, start, end }) => {
    expect(quarterRange(offset)).toEqual({ start, end });
  });

  it('reads start, 至 and end without blanks', () => expect(quarterText(0)).toBe('2026-04-01至2026-06-30'));

  it.each([0.5, Number.NaN, Number.POSITIVE_INFINITY])('refuses the offset %s', (offset) => {
    expect(() => quarterRange(offset)).toThrow(RangeError);
  });
});

describe('phone grouping', () => {
  it.each([
    { phone: '13812345678', text: '138 1234 5678' },
    { phone: '138 1234 5678', text: '138 1234 5678' },
    { phone: '138-1234-5678', text: '138 1234 5678' },
    { phone: '1381234', text: '138 1234' },
    { phone: '13', text: '13' },
    { phone: '', text: '' },
    { phone: '138123456789', text: '138 1234 5678 9' },
  ])('$phone reads $text', ({ phone, text }) => expect(groupPhone(phone)).toBe(text));
});

const rec = (id: number, cardId: string): CardRecord => ({ id, cardId, store: '店', time: '2026-05-01 10:00:00', type: '结账', amountFen: -id, operator: '收银员' });

describe('records of a card', () => {
  it.each([
    { card: 'super', ids: [1, 3, 5, 7, 9, 11] },
    { card: 'recharge', ids: [2] },
    { card: 'fee', ids: [4] },
    { card: 'discount', ids: [6] },
    { card: 'gift', ids: [8] },
    { card: 'pass', ids: [10] },
    { card: 'unknown', ids: [] },
  ])('$card holds $ids', ({ card, ids }) => {
    expect(recordsOfCard(sampleRecords, card).map((r) => r.id)).toEqual(ids);
  });
});

describe('member centre', () => {
  const samples = (records: CardRecord[]) => ({ member: sampleMember, cards: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }], records });

  it('starts with no profile, the first card, offset 0 and page 1', () => {
    const m = createMemberCentre();
    expect(m.state).toMatchObject({ searchText: '', searchMode: 'member', profileShown: false, activeCardId: 'super', quarterOffset: 0, page: 1 });
    expect(m.placeholder.value).toBe('请输入手机号或会员昵称');
    expect(m.quarter.value).toBe('2026-04-01至2026-06-30');
    expect(m.pagedRecords.value.map((r) => r.id)).toEqual([1, 3, 5, 7, 9, 11]);
    expect(m.cards).toEqual([
      { id: 'super', name: '超级全能卡' },
      { id: 'recharge', name: '充值会员' },
      { id: 'fee', name: '台费专享卡' },
      { id: 'discount', name: '折扣套餐卡' },
      { id: 'gift', name: '赠送卡' },
      { id: 'pass', name: '开一卡通测试' },
    ]);
  });

  it.each([
    { name: 'an empty search', text: '', mode: 'member' as const },
    { name: 'a name', text: '张三', mode: 'member' as const },
    { name: 'a card number in card mode', text: '00042', mode: 'card' as const },
  ])('$name shows the built-in member and page 1', ({ text, mode }) => {
    const m = createMemberCentre(samples(Array.from({ length: 8 }, (_, i) => rec(i + 1, 'a'))));
    m.setPage(2);
    m.setSearchMode(mode);
    m.setSearchText(text);
    m.search();
    expect(m.state.profileShown).toBe(true);
    expect(m.state.page).toBe(1);
    expect(m.member).toEqual({
      name: '林晓雨',
      phone: '13812345678',
      pointsHundredths: 13_257_074,
      growth: 0,
      totalBalanceFen: 16_339_113,
      cardBalanceFen: 1_428_835,
    });
  });

  it('the card mode changes the placeholder', () => {
    const m = createMemberCentre();
    m.setSearchMode('card');
    expect(m.placeholder.value).toBe('请输入实体卡号');
  });

  it.each([
    { name: 'no records', n: 0, pages: 1, page1: [], page2: [] },
    { name: 'one record', n: 1, pages: 1, page1: [1], page2: [1] },
    { name: 'six records', n: 6, pages: 1, page1: [1, 2, 3, 4, 5, 6], page2: [1, 2, 3, 4, 5, 6] },
    { name: 'seven records', n: 7, pages: 2, page1: [1, 2, 3, 4, 5, 6], page2: [7] },
    { name: 'eight records', n: 8, pages: 2, page1: [1, 2, 3, 4, 5, 6], page2: [7, 8] },
  ])('$name: pages of six', ({ n, pages, page1, page2 }) => {
    const m = createMemberCentre(samples([...Array.from({ length: n }, (_, i) => rec(i + 1, 'a')), rec(99, 'b')]));
    expect(m.pages.value).toBe(pages);
    expect(m.pagedRecords.value.map((r) => r.id)).toEqual(page1);
    m.setPage(2);
    expect(m.state.page).toBe(Math.min(2, pages));
    expect(m.pagedRecords.value.map((r) => r.id)).toEqual(page2);
    expect(RECORDS_PAGE_SIZE).toBe(6);
  });

  it('another card returns to page 1; the same card keeps the page', () => {
    const m = createMemberCentre(samples([...Array.from({ length: 7 }, (_, i) => rec(i + 1, 'a')), rec(8, 'b')]));
    m.setPage(2);
    m.chooseCard('a');
    expect(m.state.page).toBe(2);
    m.chooseCard('b');
    expect(m.state).toMatchObject({ activeCardId: 'b', page: 1 });
    expect(m.pagedRecords.value.map((r) => r.id)).toEqual([8]);
  });

  it('the quarter buttons move the offset without bounds and leave card and page alone', () => {
    const m = createMemberCentre(samples(Array.from({ length: 7 }, (_, i) => rec(i + 1, 'a'))));
    m.setPage(2);
    m.previousQuarter();
    expect(m.quarter.value).toBe('2026-01-01至2026-03-31');
    m.previousQuarter();
    expect(m.quarter.value).toBe('2025-10-01至2025-12-31');
    m.resetQuarter();
    for (let i = 0; i < 3; i++) m.nextQuarter();
    expect(m.quarter.value).toBe('2027-01-01至2027-03-31');
    for (let i = 0; i < 20; i++) m.previousQuarter();
    expect(m.state.quarterOffset).toBe(-17);
    expect(m.quarter.value).toBe('2022-01-01至2022-03-31');
    m.resetQuarter();
    expect(m.state.quarterOffset).toBe(0);
    expect(m.state).toMatchObject({ activeCardId: 'a', page: 2 });
  });
});
