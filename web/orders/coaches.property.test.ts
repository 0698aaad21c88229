// Coach rows of any shape to cards: a list answer gives cards with text fields, a known status,
// a finite price or the text of one that is no number, and a photo background that is one
// quoted CSS string; any other answer is the one format error. Search of any text shows a
// subset, never a throw.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { COACH_TABS, CoachListFormatError, DEFAULT_COVER, coachCardsOf, coachTabs, shownCoaches } from './coaches';

const trap = fc.constantFrom({ toString: 1 }, { toString: [] }, { valueOf: 0, toString: null }, '__proto__');
const loose: fc.Arbitrary<unknown> = fc.oneof(fc.jsonValue(), trap, fc.constantFrom('', '0', ' 88 ', '1e400', 'NaN', 'u"); x: url(y'));
const identity = { id: loose, name: loose, number: loose, avatar: fc.oneof(fc.string(), loose) };
const row = fc.record(
  {
    ...identity,
    coach: fc.oneof(fc.record(identity, { requiredKeys: [] }), loose),
    user_num: loose,
    status: fc.oneof(fc.constantFrom(0, 1, '0', null), loose),
    disable: fc.oneof(fc.constantFrom(1, '1', 0), loose),
    work_status: fc.oneof(fc.constantFrom(2, '2', 1), loose),
    service_status: loose,
    busy: loose,
    price: fc.oneof(fc.double(), loose),
    hour_price: loose,
    hours: loose,
    service_minutes: loose,
  },
  { requiredKeys: [] },
);
const answer = fc.oneof(fc.array(row, { maxLength: 6 }), fc.record({ list: fc.array(fc.oneof(row, loose), { maxLength: 6 }) }), loose);

/** The inside of one CSS string: every quote and backslash escaped. */
const ONE_CSS_STRING = /^url\("(?:[^"\\\n]|\\.)*"\)$/su;

describe('coach answers of any shape', () => {
  it('give cards or the format error, never another throw', () => {
    fc.assert(
      fc.property(answer, fc.string(), (data, search) => {
        let cards;
        try {
          cards = coachCardsOf(data);
        } catch (e) {
          expect(e).toBeInstanceOf(CoachListFormatError);
          return;
        }
        const ids = new Set<string>();
        for (const c of cards) {
          for (const field of [c.id, c.name, c.no, c.hours]) expect(typeof field).toBe('string');
          expect(c.name).not.toBe('');
          expect(ids.has(c.id)).toBe(false);
          ids.add(c.id);
          expect(['空闲', '忙碌', '不在店']).toContain(c.status);
          // A finite number, or the received text of a price that is none (never a made-up 0).
          if (typeof c.price === 'number') expect(Number.isFinite(c.price)).toBe(true);
          else expect(c.price !== '' && !Number.isFinite(Number(c.price.trim() || 0))).toBe(true);
          if (c.cover !== DEFAULT_COVER) expect(c.cover).toMatch(ONE_CSS_STRING);
        }
        const tabs = coachTabs(cards);
        expect(tabs[0].count).toBe(cards.length);
        expect(tabs.slice(1).reduce((s, t) => s + t.count, 0)).toBe(cards.length);
        for (const tab of COACH_TABS) {
          const shown = shownCoaches(cards, tab, search);
          expect(shown.every((c) => cards.includes(c))).toBe(true);
        }
      }),
      { numRuns: 200 },
    );
  }, 60_000);
});
